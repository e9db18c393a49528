#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/TaskHandle.h"

namespace zarn {

struct TimeoutError : std::runtime_error {
  TimeoutError() : std::runtime_error("The operation timed out.") {}
};

// True for the exception an awaiting coroutine sees when it is cancelled.
bool isCancellation(const std::exception_ptr& e) noexcept;

// Awaits the task and drops whatever it throws (best-effort work whose outcome no one reads).
Task<void> ignoreErrors(Task<void> task);

// Starts `task` detached on `executor`. Errors other than cancellation go to `onError`.
TaskHandle spawnTask(Executor executor, Task<void> task,
                     std::function<void(std::exception_ptr)> onError = {});
// Starts `task` on `executor` with no handle and no strand of its own, for work started
// many times a second that nobody cancels; whatever it throws is dropped.
void spawnDetached(Executor executor, Task<void> task);

// Runs `step` every `interval` while `owner` is alive; the loop holds only a weak
// reference between steps, so releasing the owner ends it.
template <typename Owner>
TaskHandle spawnLoop(Executor executor, std::weak_ptr<Owner> owner, std::shared_ptr<Clock> clock,
                     Duration interval, std::function<Task<void>(Owner&)> step) {
  auto loop = [](std::weak_ptr<Owner> weak, std::shared_ptr<Clock> clk, Duration every,
                 std::function<Task<void>(Owner&)> fn) -> Task<void> {
    for (;;) {
      {
        auto self = weak.lock();
        if (!self) co_return;
        co_await fn(*self);
      }
      co_await clk->sleepFor(every);
    }
  };
  return spawnTask(std::move(executor), loop(std::move(owner), std::move(clock), interval, std::move(step)));
}

}  // namespace zarn
