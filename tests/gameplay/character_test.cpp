// The character on the flat fixture run: taps, the double jump, the first touch only, the
// speed rules, platform edges and tyre bounces.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "gameplay/character.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using gameplay::PlayerStatus;
using namespace gameplay_tests;

class CharacterTest : public FlatRunTest {
 protected:
  engine::Vec2 Velocity() { return Character().rb2d->Velocity(); }
  PlayerStatus Status() { return Character().CurrentStatus; }
  // Taps and steps until the tap has been read (the finger goes down in the next frame).
  void TapNow() {
    tw.Tap();
    tw.Step(1);
  }
  int Plays(const std::string& clip) { return tw.audio().Plays(clip); }
};

TEST_F(CharacterTest, ATapJumpsASecondDoubleJumpsAndAThirdWaitsForTheGround) {
  TapNow();
  EXPECT_EQ(Status(), PlayerStatus::Jumping);
  EXPECT_EQ(Character().anim->GetInteger("Status"), static_cast<int>(PlayerStatus::Jumping));
  tw.Step(1);
  EXPECT_GT(Velocity().y, 13) << "the jump's force acts in the next physics step";
  EXPECT_EQ(Plays("Jump"), 1);

  tw.Step(10);
  TapNow();
  EXPECT_EQ(Status(), PlayerStatus::DoubleJumping);
  tw.Step(1);
  EXPECT_GT(Velocity().y, 13) << "the double jump starts from a vertical speed of 0";
  EXPECT_EQ(Plays("DoubleJump"), 1);

  tw.Step(5);
  float vyBefore = Velocity().y;
  TapNow();
  tw.Step(1);
  EXPECT_EQ(Status(), PlayerStatus::DoubleJumping);
  EXPECT_LT(Velocity().y, vyBefore) << "a third tap in the air does nothing";
  EXPECT_EQ(Plays("Jump") + Plays("DoubleJump"), 2);

  ASSERT_TRUE(tw.StepUntil([&] { return Status() == PlayerStatus::Running; }, 120)) << "landing makes it run again";
  TapNow();
  EXPECT_EQ(Status(), PlayerStatus::Jumping) << "and the next tap is a jump again";
}

TEST_F(CharacterTest, ATapMeantForAPanelThatClosedIsNoJump) {
  tw.Step(30);
  ASSERT_EQ(Status(), PlayerStatus::Running);
  // The tap arrives while the pause panel shows, and the panel goes before the tap is read.
  Game().Pause();
  tw.Step(1);
  tw.Tap();
  Game().Resume();
  tw.Step(3);
  EXPECT_EQ(Status(), PlayerStatus::Running);
  TapNow();
  EXPECT_EQ(Status(), PlayerStatus::Jumping) << "the next tap jumps as ever";
}

TEST_F(CharacterTest, OnlyTheFirstTouchCounts) {
  auto* input = tw->scriptedInput();
  input->Down(0);
  tw.Step(1);
  ASSERT_EQ(Status(), PlayerStatus::Jumping);
  ASSERT_TRUE(tw.StepUntil([&] { return Status() == PlayerStatus::Running; }, 120));
  input->Down(1);  // a second finger while the first stays down
  tw.Step(3);
  EXPECT_EQ(Status(), PlayerStatus::Running);
  EXPECT_EQ(Plays("Jump"), 1);
}

TEST_F(CharacterTest, AnyOtherForwardSpeedIsSetBackToTheRunningSpeedAndCountsAsRunning) {
  TapNow();
  tw.Step(5);
  ASSERT_EQ(Status(), PlayerStatus::Jumping);
  Character().rb2d->SetVelocity({3, 6});
  tw.Step(1);
  EXPECT_EQ(Velocity().x, 8);
  EXPECT_EQ(Velocity().y, 0) << "the speed is set whole, so the rise stops";
  EXPECT_EQ(Status(), PlayerStatus::Running) << "even in the air";
}

TEST_F(CharacterTest, UpwardSpeedAboveTheCapIsCut) {
  Character().BigBounceForce = 20;  // the cap is compared with this value as a speed
  Character().rb2d->SetVelocity({8, 25});
  tw.Step(1);
  EXPECT_EQ(Velocity().y, 0);
  Character().rb2d->SetVelocity({8, 15});
  tw.Step(1);
  EXPECT_GT(Velocity().y, 14) << "speeds under the cap are kept";
}

TEST_F(CharacterTest, RunningOffAPlatformSpendsTheFirstJumpButOffGroundItDoesNot) {
  for (const char* tag : {"Platform", "Ground"}) {
    SCOPED_TRACE(tag);
    engine::Object& platform = Place("FlatPlatform", Ahead(6, 1.85f));  // top at 2.0
    platform.tag = tag;
    engine::Vec2 at = platform.Position();
    Character().object().SetPosition({at.x - 2, 2.52f});
    Character().StartRunning();
    ASSERT_TRUE(tw.StepUntil([&] { return Character().object().Position().x > at.x + 3.6f; }, 120));
    if (std::string(tag) == "Platform") {
      EXPECT_EQ(Status(), PlayerStatus::Jumping) << "off the edge only the double jump is left";
      TapNow();
      EXPECT_EQ(Status(), PlayerStatus::DoubleJumping);
    } else {
      EXPECT_EQ(Status(), PlayerStatus::Running);
    }
    ASSERT_TRUE(tw.StepUntil(
        [&] { return Character().object().Position().y < 0.6f && Status() == PlayerStatus::Running; }, 200));
    platform.Destroy();
    tw.Step(1);
  }
}

TEST_F(CharacterTest, TwoTyresWithinTheCooldownBounceOnceAndBothSound) {
  Place("FlatTyre", Ahead(2, 0.25f));
  Place("FlatTyre", Ahead(2.2f, 0.25f));  // met two frames after the first
  float peakVy = 0, previous = 0;
  int rises = 0;
  for (int i = 0; i < 60; ++i) {
    tw.Step(1);
    float vy = Velocity().y;
    if (vy > previous + 1) ++rises;  // a bounce resets the fall into a fresh rise
    peakVy = std::max(peakVy, vy);
    previous = vy;
  }
  EXPECT_EQ(rises, 1);
  EXPECT_NEAR(peakVy, (1200.f - 40.f) / 60.f, 0.05f) << "one step of BounceYForce from a vertical speed of 0";
  EXPECT_EQ(Plays("Tyre"), 2);
}

TEST_F(CharacterTest, ADeadCharacterIsNotBounced) {
  Game().PlayerDied();
  Place("FlatTyre", Character().object().Position() - engine::Vec2{0, 0.26f});
  tw.Step(10);
  EXPECT_EQ(Velocity().y, 0);
  EXPECT_EQ(Plays("Tyre"), 0);
  EXPECT_EQ(Status(), PlayerStatus::Die);
}

}  // namespace
