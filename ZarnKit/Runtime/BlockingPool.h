#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// Threads for disk, process and curl work, which must never run on a strand.
asio::thread_pool& blockingPool();

namespace detail {

template <typename R>
struct BlockingSignatureOf {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignatureOf<void> {
  using type = void(std::exception_ptr);
};

// A named type, not a lambda: g++ 12 mishandles closure objects that become
// coroutine parameters (Asio's initiation is a coroutine), so neither the work
// nor the initiation reaches one as a closure.
template <typename F>
struct BlockingInitiation {
  using R = std::invoke_result_t<F&>;

  // What the work returned, or what it threw.
  struct Outcome {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  };
  // Runs the work, then releases what it captured before the caller resumes.
  static Outcome perform(std::shared_ptr<F>& work) {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        (*work)();
        outcome.result.emplace(true);
      } else {
        outcome.result.emplace((*work)());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    work.reset();
    return outcome;
  }
  template <typename Handler>
  static void finish(Handler& handler, Outcome& outcome) {
    if constexpr (std::is_void_v<R>) {
      handler(outcome.error);
    } else if (outcome.error) {
      handler(outcome.error, R{});
    } else {
      handler(outcome.error, std::move(*outcome.result));
    }
  }
  // Posts to the caller's executor as the concrete strand it usually is: posting
  // through the type-erased executor would convert (and allocate) it each time.
  template <typename CallerExecutor, typename Function>
  static void postBack(const CallerExecutor& caller, Function&& function) {
#if !defined(ASIO_NO_TYPEID)
    // (Asio's target() does not check the type itself.)
    if constexpr (std::is_same_v<CallerExecutor, Executor>) {
      if (caller.target_type() == typeid(asio::strand<Executor>)) {
        asio::post(*caller.template target<asio::strand<Executor>>(), std::forward<Function>(function));
        return;
      }
    }
#endif
    asio::post(caller, std::forward<Function>(function));
  }

  template <typename Handler, typename Target>
  void operator()(Handler handler, std::shared_ptr<F> work, Target target) const {
    auto caller = asio::get_associated_executor(handler, target);
    if (&asio::query(caller, asio::execution::context) == &asio::query(target, asio::execution::context)) {
      // One context: the work is queued or running on it until it has posted the
      // result back, so the context stays busy and alive without tracking the
      // caller's work, and no copy of the caller's executor outlives the context.
      asio::post(target, [handler = std::move(handler), work = std::move(work),
                          caller = std::move(caller)]() mutable {
        auto back = std::move(caller);
        postBack(back, [handler = std::move(handler), outcome = perform(work)]() mutable { finish(handler, outcome); });
      });
      return;
    }
    auto callerWork = asio::prefer(std::move(caller), asio::execution::outstanding_work.tracked);
    asio::post(target, [handler = std::move(handler), work = std::move(work),
                        callerWork = std::move(callerWork)]() mutable {
      auto outcome = perform(work);
      // The caller may destroy its context as soon as the handler has run, so every
      // copy of its executor held here must be gone first: the handler waits at the
      // gate until this thread has let go of them. Posting first keeps the context's
      // work count above zero while the copies are released.
      auto gate = std::make_shared<std::atomic<bool>>(false);
      auto target = asio::prefer(callerWork, asio::execution::outstanding_work.untracked);
      asio::post(target, [handler = std::move(handler), outcome = std::move(outcome), gate]() mutable {
        gate->wait(false, std::memory_order_acquire);
        finish(handler, outcome);
      });
      callerWork = {};
      target = {};
      gate->store(true, std::memory_order_release);
      gate->notify_all();
    });
  }
};

}  // namespace detail

// Runs `fn` on `target` and resumes the caller on its own executor, as runBlocking
// does: for short work that never waits, on a strand, without a coroutine of its own.
template <typename Target, typename F>
auto runOn(Target target, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<const asio::use_awaitable_t<Executor>&, typename detail::BlockingSignatureOf<R>::type>(
      detail::BlockingInitiation<F>{}, asio::use_awaitable_t<Executor>{}, std::make_shared<F>(std::move(fn)),
      std::move(target));
}

// Runs `fn` on the blocking pool and resumes the caller on its own executor with
// the result (or the exception `fn` threw). The pool thread lets go of the caller's
// executor before handing the result back, so nothing of the caller is touched
// once the caller may already have moved on.
template <typename F>
auto runBlocking(F fn) -> Task<std::invoke_result_t<F&>> {
  return runOn(blockingPool().get_executor(), std::move(fn));
}

}  // namespace zarn
