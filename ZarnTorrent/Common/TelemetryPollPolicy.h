#pragma once

#include <chrono>
#include <cstdint>

namespace zarn {

// The pause after a telemetry pass: 1 s while anything transfers (the launcher tile keeps
// moving even with no window), else 6 s with no window on screen, else 2.5 s with
// torrents queued and 4 s with none.
constexpr std::chrono::milliseconds telemetryPollPause(std::int64_t activeCount, bool windowVisible, bool queueEmpty) {
  using std::chrono::milliseconds;
  if (activeCount > 0) return milliseconds(1000);
  if (!windowVisible) return milliseconds(6000);
  if (queueEmpty) return milliseconds(4000);
  return milliseconds(2500);
}

}  // namespace zarn
