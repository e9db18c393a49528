#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "ZarnKit/Runtime/Asio.h"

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
template <typename R>
using BlockingSignature = typename BlockingSignatureOf<R>::type;
}

// Runs `fn` on the blocking pool and resumes the caller on its own executor with
// the result (or the exception `fn` threw). The pool thread lets go of the caller's
// executor before handing the result back, so nothing of the caller is touched
// once the caller may already have moved on.
template <typename F>
auto runBlocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto initiate = [](auto handler, F f) {
    auto callerWork = asio::prefer(asio::get_associated_executor(handler, blockingPool().get_executor()),
                                   asio::execution::outstanding_work.tracked);
    asio::post(blockingPool(), [handler = std::move(handler), f = std::move(f),
                                callerWork = std::move(callerWork)]() mutable {
      std::exception_ptr error;
      std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
      {
        // The work and what it captured are released before the caller resumes.
        F work = std::move(f);
        try {
          if constexpr (std::is_void_v<R>) {
            work();
            result.emplace(true);
          } else {
            result.emplace(work());
          }
        } catch (...) {
          error = std::current_exception();
        }
      }
      auto target = asio::prefer(callerWork, asio::execution::outstanding_work.untracked);
      callerWork = {};  // release the caller's work count now, while the caller is certainly waiting
      asio::post(target, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        if constexpr (std::is_void_v<R>) {
          handler(error);
        } else if (error) {
          handler(error, R{});
        } else {
          handler(error, std::move(*result));
        }
      });
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<Executor>&, detail::BlockingSignature<R>>(
        std::move(initiate), asio::use_awaitable_t<Executor>{}, std::move(fn));
  } else {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<Executor>&, detail::BlockingSignature<R>>(
        std::move(initiate), asio::use_awaitable_t<Executor>{}, std::move(fn));
  }
}

}  // namespace zarn
