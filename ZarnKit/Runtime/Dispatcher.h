#pragma once

#include <functional>
#include <utility>

namespace zarn {

// Where a callback from a background thread runs: the desktop program hands in
// its main thread, tests and tools an Asio executor or a plain function. A
// dispatcher may run the work at once on the calling thread.
using Dispatcher = std::function<void(std::function<void()>)>;

// A dispatcher that posts onto an Asio executor (or io_context executor).
template <typename Executor>
Dispatcher dispatcherOn(Executor executor) {
  return [executor](std::function<void()> work) { post(executor, std::move(work)); };
}

}  // namespace zarn
