#pragma once

#include <atomic>

#include <asio/cancellation_signal.hpp>

#include "ZarnKit/Runtime/Strand.h"
#include "ZarnKit/Runtime/TaskHandle.h"

namespace zarn {

// What a handle shares with its task: the strand the task runs on (where its
// cancellation signal may be touched) and whether it has ended. For code that starts
// tasks with handles of its own.
struct TaskHandle::State {
  explicit State(Executor ex) : strand(asio::make_strand(ex)) {}
  Strand strand;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
};

}  // namespace zarn
