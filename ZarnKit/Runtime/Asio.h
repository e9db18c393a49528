#pragma once

// All of Asio with coroutine support, for .cpp files; headers include only the Asio
// parts they need (Task.h, Strand.h, the single asio/*.hpp headers).
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "ZarnKit/Runtime/Strand.h"
#include "ZarnKit/Runtime/Task.h"
