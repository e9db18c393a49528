#pragma once

// For programs that run one task at a time from plain code (the command-line tool,
// bench tools); Asio reaches only the files that include this.
#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

// Runs one task to its end on a loop of the calling thread; rethrows its error.
template <typename T>
T runToEnd(Task<T> task) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return future.get();
}

}  // namespace zarn
