#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"

namespace zarn {

// Token-bucket limiter for bytes per second. Throttles form a tree (engine →
// session): charging a throttle charges every ancestor first, so bytes pass only
// when each level has room for them.
//
// A single charge larger than the whole limit is admitted on credit: it passes as
// soon as the bucket is not already in debt, and the balance goes negative so that
// later charges wait the debt out. The long-run rate stays at the limit and such a
// charge never waits forever.
class BandwidthThrottle final : public Actor {
 public:
  // A limit that is absent, 0 or negative means unlimited. A limited throttle
  // starts with a quarter second of burst.
  BandwidthThrottle(Executor executor, std::optional<std::int64_t> bytesPerSecondLimit,
                    std::shared_ptr<BandwidthThrottle> parent = nullptr,
                    std::shared_ptr<Clock> clock = systemClock());

  // Absent or below 1 makes the throttle unlimited. Never adds tokens for the time
  // since the last refill; a lower limit cuts the bucket down to it.
  Task<void> setLimit(std::optional<std::int64_t> bytesPerSecondLimit);
  Task<std::optional<std::int64_t>> currentLimit();

  // Charges the ancestors (root first) and then this throttle. Unlimited levels cost
  // one atomic read and no hop onto their strand. Throws only when cancelled; a
  // cancelled charge takes no tokens from the level it was waiting on.
  Task<void> consumeFast(std::int64_t bytes);
  // Charges this throttle alone, on its strand.
  Task<void> consume(std::int64_t bytes);

  [[nodiscard]] bool isUnlimited() const noexcept { return unlimitedFlag_.load(std::memory_order_acquire); }
  [[nodiscard]] const std::shared_ptr<BandwidthThrottle>& parent() const noexcept { return parent_; }

  // How long a charge sleeps before it re-checks, given its deficit in seconds.
  static Duration waitForDeficit(double deficitSeconds);

 private:
  void refill(std::int64_t limit);

  const std::shared_ptr<BandwidthThrottle> parent_;
  std::atomic<bool> unlimitedFlag_;
  std::optional<std::int64_t> bytesPerSecondLimit_;
  double availableTokens_ = 0;
  MonoTime lastRefillTime_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace zarn
