#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

// Threads for disk, process and curl work, which must never run on a strand.
asio::thread_pool& blockingPool();

// Runs `fn` on the blocking pool and resumes the caller on its own executor with
// the result (or the exception `fn` threw).
template <typename F>
auto runBlocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      blockingPool().get_executor(),
      [f = std::move(fn)]() mutable -> Task<R> { co_return f(); },
      asio::use_awaitable_t<Executor>{});
}

}  // namespace zarn
