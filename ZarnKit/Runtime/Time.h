#pragma once

#include <chrono>
#include <cstdint>

namespace zarn {

// Monotonic time that keeps counting while the machine sleeps, so time-outs
// and back-offs stay honest across a suspend.
struct BootClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Duration = std::chrono::nanoseconds;
using MonoTime = BootClock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// What reads the time without waiting on it, so records that only compare times
// need no event loop.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  [[nodiscard]] virtual MonoTime now() const = 0;
  [[nodiscard]] virtual WallTime wallNow() const = 0;
};

// The process-wide real clock, as a time source.
const TimeSource& systemTimeSource();

}  // namespace zarn
