#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/Time.h"

namespace zarn {

// Every timer in the system goes through a Clock so tests can drive time by hand.
class Clock : public TimeSource {
 public:
  // Suspends the calling coroutine; throws asio::system_error(operation_aborted)
  // when the awaiting operation is cancelled.
  virtual Task<void> sleepUntil(MonoTime deadline) = 0;

  Task<void> sleepFor(Duration d);
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] MonoTime now() const override { return BootClock::now(); }
  [[nodiscard]] WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  Task<void> sleepUntil(MonoTime deadline) override;
};

// Process-wide real clock.
std::shared_ptr<Clock> systemClock();

// Time moves only when the test says so; sleepers whose deadline has passed wake up.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = WallTime{std::chrono::seconds{1'700'000'000}});

  [[nodiscard]] MonoTime now() const override;
  [[nodiscard]] WallTime wallNow() const override;
  Task<void> sleepUntil(MonoTime deadline) override;

  void advance(Duration d);
  void setWall(WallTime t);
  [[nodiscard]] std::size_t sleeperCount() const;

 private:
  struct Sleeper;
  mutable std::mutex mutex_;
  MonoTime now_{};
  WallTime wallStart_;
  Duration wallOffset_{};
  std::vector<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace zarn
