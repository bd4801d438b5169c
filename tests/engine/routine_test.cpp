/*
 * Checks routines, the coroutines a behaviour starts and the world resumes frame by frame: waits
 * for time, frames, conditions and tasks, failures, and clean-up. The routines of Script write
 * text with the current frame number into a log, so the expected entries show both what happened
 * and in which frame. StartRoutine runs a routine up to its first real wait at once; the rest
 * needs calls to Step.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/engine.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

// A behaviour whose routines write what happened into a shared log.
struct Script : Behaviour {
  std::vector<std::string>* log = nullptr;
  // Yields entries such as "flag@6". The frame number is read from the current world at the moment
  // of writing, so one must exist.
  void Note(const std::string& s) { log->push_back(s + "@" + std::to_string(World::Current()->frameCount())); }

  Routine WaitSeconds(double s) {
    Note("start");
    co_await Seconds(s);
    Note("done");
  }
  Routine Frames() {
    co_await NextFrame();
    Note("next");
    co_await EndOfFrame();
    Note("eof");
  }
  // The routine keeps just the pointer, so the flag has to outlive it.
  Routine WaitFlag(const bool* flag) {
    co_await Until([flag] { return *flag; });
    Note("flag");
  }
  // The task is taken by value and so lives in the coroutine's own frame across the wait.
  Routine WaitTask(Task<int> t) {
    int v = co_await t;
    Note("task " + std::to_string(v));
  }
  Routine Failing() {
    co_await NextFrame();
    throw std::runtime_error("child broke");
  }
  Routine Parent() {
    try {
      co_await Failing();
      Note("not reached");
    } catch (const std::exception& e) {
      Note(std::string("caught ") + e.what());
    }
  }
  // The co_return makes this a coroutine that finishes without waiting.
  Routine Immediate() { co_return; }
  Routine LongChain(int n) {
    for (int i = 0; i < n; ++i) co_await Immediate();
    Note("chain");
  }
  Routine Forever(std::shared_ptr<int> guard) {
    // The guard's count drops when this frame is destroyed.
    while (true) co_await NextFrame();
  }
  Routine Throws() {
    co_await NextFrame();
    throw std::runtime_error("top-level failure");
  }
  Routine TaskFailure(Task<int> t) {
    try {
      co_await t;
    } catch (const std::exception& e) {
      Note(std::string("task failed: ") + e.what());
    }
  }
};

class RoutineTest : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  std::vector<std::string> log;
  Script* script = nullptr;
  // Owned by the world, like the script, so both pointers are of no use once the object is
  // destroyed.
  Object* obj = nullptr;
  void SetUp() override {
    obj = &tw->CreateObject("Runner");
    script = &obj->AddBehaviour(std::make_unique<Script>());
    script->log = &log;
  }
};

TEST_F(RoutineTest, SecondsCountGameTimeAndStandStillWhilePaused) {
  script->StartRoutine(script->WaitSeconds(0.5));
  // Half a second is 30 frames of 1/60, so after 29 one is still due. The 600 paused frames raise
  // the frame count but not game time, and the last frame ends the wait at 29 + 600 + 1 = 630.
  tw.Step(29);
  EXPECT_EQ(log.size(), 1u);
  tw->SetTimeScale(0);
  tw.Step(600);
  EXPECT_EQ(log.size(), 1u) << "a paused game must not end waits";
  tw->SetTimeScale(1);
  tw.Step(1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "done@630");
}

TEST_F(RoutineTest, FrameWaitsResumeInTheirPhases) {
  // Started before frame 1: next frame is frame 1; the end-of-frame wait set there ends in frame 1 too.
  script->StartRoutine(script->Frames());
  tw.Step(1);
  EXPECT_EQ(log, (std::vector<std::string>{"next@1", "eof@1"}));
}

TEST_F(RoutineTest, UntilPollsOncePerFrame) {
  bool flag = false;
  // The condition is false in frames 1 to 5 and true when it is looked at in frame 6.
  script->StartRoutine(script->WaitFlag(&flag));
  tw.Step(5);
  EXPECT_TRUE(log.empty());
  flag = true;
  tw.Step(1);
  EXPECT_EQ(log, (std::vector<std::string>{"flag@6"}));
}

TEST_F(RoutineTest, TaskFinishedOnAnotherThreadResumesWithItsValue) {
  TaskSource<int> src;
  script->StartRoutine(script->WaitTask(src.GetTask()));
  tw.Step(3);
  // The copy of the source held by the thread completes the task taken from the original. The join
  // makes sure the value is there before the next frame, and the 4 in the log shows that the
  // routine went on in that frame rather than inside SetResult.
  std::thread([src]() mutable { src.SetResult(42); }).join();
  tw.Step(1);
  EXPECT_EQ(log, (std::vector<std::string>{"task 42@4"}));

  TaskSource<int> bad;
  script->StartRoutine(script->TaskFailure(bad.GetTask()));
  // The failure is set before the next frame and is raised at the co_await in frame 5, where the
  // routine can catch it.
  bad.SetException(std::make_exception_ptr(std::runtime_error("offline")));
  tw.Step(1);
  EXPECT_EQ(log.back(), "task failed: offline@5");
}

TEST_F(RoutineTest, ChildFailureIsRaisedInTheParent) {
  script->StartRoutine(script->Parent());
  tw.Step(2);
  // The child throws in frame 1 and the exception comes out of the parent's co_await, so "not
  // reached" is skipped.
  EXPECT_EQ(log, (std::vector<std::string>{"caught child broke@1"}));
}

TEST_F(RoutineTest, LongChainsOfFinishedChildrenDoNotGrowTheStack) {
  // If each finished child resumed its parent through a nested call, 200000 of them would exhaust
  // the stack. The whole chain completes inside StartRoutine, hence frame 0.
  script->StartRoutine(script->LongChain(200000));
  EXPECT_EQ(log, (std::vector<std::string>{"chain@0"}));
}

TEST_F(RoutineTest, RoutinesStopWhenTheirObjectIsDeactivatedOrDestroyed) {
  auto guard = std::make_shared<int>(0);
  script->StartRoutine(script->Forever(guard));
  tw.Step(2);
  // One count is the test's own pointer and the other is the copy in the routine's frame, so the
  // number tells whether that frame still exists.
  EXPECT_EQ(guard.use_count(), 2);
  obj->SetActive(false);
  tw.Step(1);
  EXPECT_EQ(guard.use_count(), 1) << "deactivation destroys the routine's frame";

  obj->SetActive(true);
  script->StartRoutine(script->Forever(guard));
  tw.Step(1);
  // Two and not three: activating the object again does not bring back the earlier routine.
  EXPECT_EQ(guard.use_count(), 2);
  obj->Destroy();
  tw.Step(1);
  EXPECT_EQ(guard.use_count(), 1);
  EXPECT_EQ(tw->routineCount(), 0u);
}

TEST_F(RoutineTest, ATopLevelFailureEndsOnlyThatRoutine) {
  auto guard = std::make_shared<int>(0);
  script->StartRoutine(script->Throws());
  script->StartRoutine(script->Forever(guard));
  // Capturing starts before the frames are run, as Throws waits for the next frame before it
  // fails.
  testing::internal::CaptureStderr();
  tw.Step(3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("top-level failure"), std::string::npos);
  // The report also has to name the object whose routine failed.
  EXPECT_NE(err.find("Runner"), std::string::npos);
  EXPECT_EQ(tw->routineCount(), 1u);
  EXPECT_EQ(guard.use_count(), 2);
}

}  // namespace
