#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/TaskHandle.h"

class QObject;

namespace zarn {

namespace detail {

// Starts `task` on `executor`; `finish` runs on the Qt main thread with the task's
// error (null on success) unless `owner` is gone by then or the task was cancelled.
TaskHandle startForQt(QObject* owner, Executor executor, Task<void> task,
                      std::function<void(std::exception_ptr)> finish);

// Named coroutines rather than lambdas: g++ 12 mishandles closures that become
// coroutine parameters.
template <typename T>
Task<void> storeResult(Task<T> task, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(task));
}

}  // namespace detail

// Starts an engine (or any Asio) task from the Qt main thread and hands its outcome back
// there: `onValue` with the result, else `onError` with what it threw. Calling an
// actor's method only builds its task, so the call itself may be made here; the task
// then runs on `executor`. When `owner` (an object of the main thread) is destroyed
// first, the task is cancelled and neither callback runs; a task cancelled through the
// handle reports nothing either. `owner` must not be null.
template <typename T, typename OnValue>
TaskHandle startOnExecutor(QObject* owner, Executor executor, Task<T> task, OnValue onValue,
                           std::function<void(std::exception_ptr)> onError = {}) {
  if constexpr (std::is_void_v<T>) {
    return detail::startForQt(owner, std::move(executor), std::move(task),
                              [onValue = std::move(onValue), onError = std::move(onError)](std::exception_ptr error) {
                                if (!error) onValue();
                                else if (onError) onError(error);
                              });
  } else {
    auto slot = std::make_shared<std::optional<T>>();
    return detail::startForQt(
        owner, std::move(executor), detail::storeResult<T>(std::move(task), slot),
        [slot, onValue = std::move(onValue), onError = std::move(onError)](std::exception_ptr error) {
          if (!error) onValue(std::move(**slot));
          else if (onError) onError(error);
        });
  }
}

}  // namespace zarn
