#pragma once

// The coroutine types every asynchronous interface names, without the rest of Asio:
// headers that only declare operations include this, their .cpp files Asio.h.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace zarn {

using Executor = asio::any_io_executor;

template <typename T = void>
using Task = asio::awaitable<T, Executor>;

}  // namespace zarn
