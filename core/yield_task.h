// YieldTask: a wait for timed routines that ends once a task has ended, whatever its
// outcome (value, failure or cancellation). The engine asks once per frame, so the routine
// goes on in the first frame after the task ended; it never looks at the outcome:
//
//   engine::Task<AccountUser> signIn = auth->SignInWithEmailAndPassword(email, password);
//   YieldTask signedIn(signIn);  // named, not a temporary inside co_await
//   co_await signedIn;
//   if (signIn.IsCanceled()) ...
#pragma once

#include "engine/routine.h"

namespace core {

template <class T>
class YieldTask {
 public:
  explicit YieldTask(engine::Task<T> task) : Task(std::move(task)) {}

  // The task waited for.
  engine::Task<T> Task;

  // True while the task has not ended.
  bool keepWaiting() const { return !Task.IsDone(); }

  engine::UntilAwaiter operator co_await() const {
    engine::Task<T> task = Task;
    return engine::Until([task] { return task.IsDone(); });
  }
};

}  // namespace core
