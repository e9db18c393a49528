#pragma once

// The coroutine types that actor and record headers name, without the rest of Asio:
// a header includes only the Asio parts its declarations need, and .cpp files take
// the whole library through ZarnKit/Runtime/Asio.h.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace zarn {

using Executor = asio::any_io_executor;

template <typename T = void>
using Task = asio::awaitable<T, Executor>;

}  // namespace zarn
