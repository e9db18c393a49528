/*
 * Starts coroutines from ordinary code and tells cancellation apart from real errors. spawnTask
 * shares one state between the running task and its handle; cancel posts to that state's strand,
 * where the task runs too, so the signal and the task never race.
 */
#include "ZarnKit/Runtime/Async.h"

#include <atomic>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/TaskHandleState.h"

namespace zarn {

bool isCancellation(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

Task<void> ignoreErrors(Task<void> task) {
  try {
    // Cancellation is swallowed here as well, not just failures.
    co_await std::move(task);
  } catch (...) {
  }
}

void detail::cancelTerminally(asio::cancellation_signal& signal) { signal.emit(asio::cancellation_type::terminal); }

void TaskHandle::cancel() const {
  if (!state_) return;
  // The captured state outlives the handle if that is dropped before this runs.
  asio::post(state_->strand, [s = state_] {
    // Checked on the strand, where completion sets it, so a finished task is not signalled.
    if (!s->finished) detail::cancelTerminally(s->signal);
  });
}

bool TaskHandle::finished() const { return !state_ || state_->finished.load(); }

TaskHandle spawnTask(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> onError) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  // The task runs on its own strand (nested in the given executor) because the
  // cancellation signal may only be touched from the context the task runs in.
  asio::dispatch(state->strand, [state, t = std::move(task), onError = std::move(onError)]() mutable {
    // A cancel posted once spawnTask has returned queues behind this step, so the slot is
    // connected before the signal fires.
    asio::co_spawn(state->strand, std::move(t),
                   asio::bind_cancellation_slot(state->signal.slot(), [state, onError](std::exception_ptr e) {
                     // Set before onError, so a callback that asks finished() gets true.
                     state->finished = true;
                     if (e && onError && !isCancellation(e)) onError(e);
                   }));
  });
  return TaskHandle(state);
}

void spawnDetached(Executor executor, Task<void> task) {
  asio::co_spawn(std::move(executor), std::move(task), asio::detached);
}

}  // namespace zarn
