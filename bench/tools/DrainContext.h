#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <asio/io_context.hpp>

namespace zarn {

// Lets what is still out on `io` (the "stopped" announces, with their own short
// limit) finish once its work guard is gone, then joins the thread running it:
// it returns as soon as nothing is left, or stops the context after `limit`.
inline void drainAndJoin(asio::io_context& io, std::thread& runner,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) {
  std::atomic<bool> drained = false;
  std::thread watchdog([&io, &drained, limit] {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!drained.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    io.stop();
  });
  runner.join();
  drained.store(true);
  watchdog.join();
}

}  // namespace zarn
