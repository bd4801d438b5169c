// Timed routines: C++20 coroutines resumed by the engine between frames.
//
//   Routine Blink() { while (true) { Toggle(); co_await Seconds(0.5f); } }
//   StartRoutine(Blink());
//
// What a routine may wait for:
//   co_await Seconds(s);      s seconds of game time; stands still while the time scale is 0
//   co_await NextFrame();     resumes in the next frame's routine phase
//   co_await EndOfFrame();    resumes after this frame is drawn
//   co_await Until(pred);     pred() is polled once per frame, from the next frame on
//   co_await task;            a Task<T>: resumes in the first frame after it ended; yields its
//                             value or rethrows its failure
//   co_await Child();         a nested routine, started at once; the parent goes on when the
//                             child has finished, and a child's failure is raised in the parent
//
// A routine belongs to the object whose behaviour started it and is stopped (its frame
// destroyed) when that object is destroyed or deactivated. An exception escaping a top-level
// routine ends that routine only and is reported on standard error.
//
// Rules that keep g++ 12 honest: routine parameters are taken by value; a capturing lambda
// is never itself a coroutine; never build a temporary lambda or aggregate inside a co_await
// expression (name it first); routines run on the main thread only.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace engine {

class Routine;

// What a suspended routine waits for. Kept in the innermost suspended routine's promise.
struct Wait {
  enum class Kind { None, Seconds, NextFrame, EndOfFrame, Until };
  Kind kind = Kind::None;
  double until = 0;             // game time at which a Seconds wait ends
  uint64_t setInFrame = 0;      // frame in which the wait began
  std::function<bool()> ready;  // Until, and the Task wait
};

namespace detail {
// The game clock and frame counter the awaitables read; the world keeps them current.
double GameTimeNow();
uint64_t FrameNow();
}  // namespace detail

class Routine {
 public:
  struct promise_type {
    Wait wait;
    std::exception_ptr error;
    std::coroutine_handle<promise_type> child;   // the nested routine being awaited
    std::coroutine_handle<promise_type> parent;  // set while this one is awaited as a child

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Destroy(); }

  bool Valid() const { return static_cast<bool>(h_); }
  bool Done() const { return !h_ || h_.done(); }
  Handle handle() const { return h_; }

  // Awaiting a routine runs it as a child.
  struct ChildAwaiter {
    Handle child;
    bool await_ready() const noexcept { return !child || child.done(); }
    bool await_suspend(Handle parent) {
      child.promise().parent = parent;
      parent.promise().child = child;
      parent.promise().wait = Wait{};
      // Started inline; if it finishes at once the parent goes straight on, so long chains of
      // children that end immediately never grow the stack.
      child.resume();
      if (child.done()) {
        parent.promise().child = {};
        child.promise().parent = {};
        return false;
      }
      return true;
    }
    void await_resume() {
      if (child && child.promise().error) std::rethrow_exception(child.promise().error);
    }
  };
  ChildAwaiter operator co_await() const& noexcept { return ChildAwaiter{h_}; }
  ChildAwaiter operator co_await() const&& noexcept { return ChildAwaiter{h_}; }

 private:
  void Destroy() {
    if (h_) {
      h_.destroy();
      h_ = {};
    }
  }
  Handle h_;
};

// --- waits ------------------------------------------------------------------------------

struct SecondsAwaiter {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const {
    auto& w = h.promise().wait;
    w = Wait{};
    w.kind = Wait::Kind::Seconds;
    w.until = detail::GameTimeNow() + seconds;
    w.setInFrame = detail::FrameNow();
  }
  void await_resume() const noexcept {}
};
inline SecondsAwaiter Seconds(double s) { return SecondsAwaiter{s}; }

struct FrameAwaiter {
  Wait::Kind kind;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const {
    auto& w = h.promise().wait;
    w = Wait{};
    w.kind = kind;
    w.setInFrame = detail::FrameNow();
  }
  void await_resume() const noexcept {}
};
inline FrameAwaiter NextFrame() { return FrameAwaiter{Wait::Kind::NextFrame}; }
inline FrameAwaiter EndOfFrame() { return FrameAwaiter{Wait::Kind::EndOfFrame}; }

struct UntilAwaiter {
  std::function<bool()> pred;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) {
    auto& w = h.promise().wait;
    w = Wait{};
    w.kind = Wait::Kind::Until;
    w.ready = std::move(pred);
    w.setInFrame = detail::FrameNow();
  }
  void await_resume() const noexcept {}
};
// pred must stay valid while the routine waits (capture by value, or members of the owner).
inline UntilAwaiter Until(std::function<bool()> pred) { return UntilAwaiter{std::move(pred)}; }

// --- tasks ------------------------------------------------------------------------------

namespace detail {
template <class T>
struct TaskState {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::atomic<bool> done{false};
  std::mutex m;
  std::optional<Value> value;
  std::exception_ptr error;
};
}  // namespace detail

// The failure a cancelled task ends with (TaskSource::SetCanceled): the work was called off
// rather than failed. Task::IsCanceled tells it from a failure.
class TaskCanceled : public std::runtime_error {
 public:
  TaskCanceled() : std::runtime_error("the task was cancelled") {}
};

// Background work under way on another thread whose outcome the game will see (an HTTP
// exchange, up to and including its completion and whatever that hands to the main thread).
// It counts while an object of this class lives; a world that waits for background work
// (WorldOptions::waitForBackgroundWork) holds its next frame while the count is above 0.
class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(BackgroundWork&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  BackgroundWork& operator=(BackgroundWork&& other) noexcept;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // How many are under way now, in the whole process.
  static int UnderWay();

 private:
  bool counted_ = true;
};

// The result of background work (an HTTP request, an account-service call). Any thread may
// finish it through its TaskSource; routines wait for it by polling once per frame.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  bool Valid() const { return static_cast<bool>(s_); }
  bool IsDone() const { return s_ && s_->done.load(std::memory_order_acquire); }
  bool IsFaulted() const { return IsDone() && s_->error && !IsCanceled(); }
  bool IsCanceled() const {
    if (!IsDone() || !s_->error) return false;
    try {
      std::rethrow_exception(s_->error);
    } catch (const TaskCanceled&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  std::exception_ptr Error() const { return IsDone() ? s_->error : nullptr; }
  // The value; rethrows the failure. Only once IsDone().
  decltype(auto) Result() const {
    std::lock_guard lock(s_->m);
    if (s_->error) std::rethrow_exception(s_->error);
    if constexpr (std::is_void_v<T>)
      return;
    else
      return T(*s_->value);
  }

  struct Awaiter {
    std::shared_ptr<detail::TaskState<T>> s;
    bool await_ready() const noexcept { return s->done.load(std::memory_order_acquire); }
    void await_suspend(Routine::Handle h) const {
      auto& w = h.promise().wait;
      w = Wait{};
      w.kind = Wait::Kind::Until;
      auto state = s;
      w.ready = [state] { return state->done.load(std::memory_order_acquire); };
      w.setInFrame = detail::FrameNow();
    }
    decltype(auto) await_resume() const { return Task<T>(s).Result(); }
  };
  Awaiter operator co_await() const { return Awaiter{s_}; }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

template <class T>
class TaskSource {
 public:
  TaskSource() : s_(std::make_shared<detail::TaskState<T>>()) {}
  Task<T> GetTask() const { return Task<T>(s_); }
  template <class U = T>
  requires(!std::is_void_v<U>) void SetResult(U value) {
    {
      std::lock_guard lock(s_->m);
      s_->value.emplace(std::move(value));
    }
    s_->done.store(true, std::memory_order_release);
  }
  template <class U = T>
  requires std::is_void_v<U>
  void SetResult() {
    {
      std::lock_guard lock(s_->m);
      s_->value.emplace();
    }
    s_->done.store(true, std::memory_order_release);
  }
  void SetCanceled() { SetException(std::make_exception_ptr(TaskCanceled())); }
  void SetException(std::exception_ptr e) {
    {
      std::lock_guard lock(s_->m);
      s_->error = std::move(e);
    }
    s_->done.store(true, std::memory_order_release);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

// A task that has already ended with a value (or with a failure).
template <class T>
Task<T> CompletedTask(T value) {
  TaskSource<T> s;
  s.SetResult(std::move(value));
  return s.GetTask();
}
template <class T>
Task<T> FailedTask(std::exception_ptr e) {
  TaskSource<T> s;
  s.SetException(std::move(e));
  return s.GetTask();
}

}  // namespace engine
