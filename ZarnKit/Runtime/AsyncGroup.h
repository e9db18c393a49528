#pragma once

// Tasks run side by side: all of them (whenAll) or one against the clock
// (withTimeout). Apart from Async.h because they need Asio's channels and
// parallel groups, which no header that merely names a Task should pay for.
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Strand.h"

namespace zarn {

namespace detail {
// Out of line so headers never spell the member `emit`, which Qt defines as a macro.
void cancelTerminally(asio::cancellation_signal& signal);

template <typename T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;
}

// Runs every task concurrently on the caller's executor and waits for all.
// The first failure cancels the rest and is rethrown once all have ended.
template <typename T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> whenAll(std::vector<Task<T>> tasks) {
  auto executor = co_await asio::this_coro::executor;
  struct State {
    explicit State(Executor ex, std::size_t n) : strand(asio::make_strand(ex)), done(ex, 1), results(n), cancellers(n) {}
    Strand strand;
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;  // a one-argument signature trips Asio 1.22
    std::vector<detail::Slot<T>> results;
    std::vector<asio::cancellation_signal> cancellers;
    std::size_t remaining = 0;
    std::exception_ptr firstError;
  };
  auto state = std::make_shared<State>(executor, tasks.size());
  state->remaining = tasks.size();
  if (tasks.empty()) {
    if constexpr (std::is_void_v<T>) co_return; else co_return std::vector<T>{};
  }

  auto finishOne = [state](std::size_t index, std::exception_ptr error) {
    if (error && !state->firstError) {
      state->firstError = error;
      for (std::size_t i = 0; i < state->cancellers.size(); ++i) {
        if (i != index) detail::cancelTerminally(state->cancellers[i]);
      }
    }
    if (--state->remaining == 0) state->done.try_send(asio::error_code{}, true);
  };

  // Children run on a private strand (inside the caller's, if it has one) so the
  // cancellation signals are only ever touched from one place.
  co_await asio::post(state->strand, asio::use_awaitable_t<Executor>{});
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto handler = asio::bind_cancellation_slot(
        state->cancellers[i].slot(), asio::bind_executor(state->strand, [state, i, finishOne](auto&&... args) {
          std::exception_ptr error;
          if constexpr (std::is_void_v<T>) {
            (error = ... = args);
          } else {
            auto tuple = std::forward_as_tuple(args...);
            error = std::get<0>(tuple);
            if (!error) state->results[i].emplace(std::move(std::get<1>(tuple)));
          }
          finishOne(i, error);
        }));
    asio::co_spawn(state->strand, std::move(tasks[i]), std::move(handler));
  }
  co_await state->done.async_receive(asio::use_awaitable_t<Executor>{});
  co_await asio::post(executor, asio::use_awaitable_t<Executor>{});
  if (state->firstError) std::rethrow_exception(state->firstError);
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> out;
    out.reserve(state->results.size());
    for (auto& r : state->results) out.push_back(std::move(*r));
    co_return out;
  }
}

// Races `task` against the clock until `deadline`; the loser is cancelled. Throws
// TimeoutError. Whichever finishes first decides, so an error of the task is rethrown at
// once (the `||` operator would wait for the clock after a failure and hide the error).
template <typename T>
Task<T> withDeadline(Clock& clock, MonoTime deadline, Task<T> task) {
  auto executor = co_await asio::this_coro::executor;
  auto result = co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(executor, std::move(task), asio::experimental::deferred),
                    asio::co_spawn(executor, clock.sleepUntil(deadline), asio::experimental::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable_t<Executor>{});
  const auto& order = std::get<0>(result);
  if (order[0] == 0) {
    if (auto& error = std::get<1>(result)) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(std::get<2>(result));
    else co_return;
  }
  if (auto& error = std::get<std::tuple_size_v<decltype(result)> - 1>(result)) std::rethrow_exception(error);
  throw TimeoutError{};
}

// The same for `timeout` from now. A limit that runs from an earlier moment is
// withDeadline's: time passing between reading the clock and this call would lengthen it.
template <typename T>
Task<T> withTimeout(Clock& clock, Duration timeout, Task<T> task) {
  return withDeadline(clock, clock.now() + timeout, std::move(task));
}

}  // namespace zarn
