#pragma once

// One place that pulls in Asio with coroutine support, so every actor sees the
// same configuration.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

using Strand = asio::strand<Executor>;

}  // namespace zarn
