#pragma once

// One place that pulls in Asio with coroutine support, so every actor sees the
// same configuration.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace zarn {

using Executor = asio::any_io_executor;
using Strand = asio::strand<Executor>;

template <typename T = void>
using Task = asio::awaitable<T, Executor>;

}  // namespace zarn
