/*
 * Paces traffic with a token bucket that holds at most one second of budget. Callers await
 * consumeFast, which charges the parent chain and then consume, whose loop refills, takes tokens
 * or sleeps and tries again. The bucket is touched only on the strand once built; unlimitedFlag_
 * mirrors whether a limit is set, so that consumeFast can skip the strand.
 */
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"

#include <algorithm>
#include <chrono>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

namespace {
std::optional<std::int64_t> normalisedLimit(std::optional<std::int64_t> limit) {
  if (!limit || *limit < 1) return std::nullopt;
  return limit;
}
}  // namespace

BandwidthThrottle::BandwidthThrottle(Executor executor, std::optional<std::int64_t> bytesPerSecondLimit,
                                     std::shared_ptr<BandwidthThrottle> parent, std::shared_ptr<Clock> clock)
    : Actor(std::move(executor)),
      parent_(std::move(parent)),
      unlimitedFlag_(!normalisedLimit(bytesPerSecondLimit)),
      bytesPerSecondLimit_(normalisedLimit(bytesPerSecondLimit)),
      clock_(clock ? std::move(clock) : systemClock()) {
  if (bytesPerSecondLimit_) availableTokens_ = static_cast<double>(*bytesPerSecondLimit_) * 0.25;
  lastRefillTime_ = clock_->now();
}

Task<void> BandwidthThrottle::setLimit(std::optional<std::int64_t> bytesPerSecondLimit) {
  return onStrand([this, limit = normalisedLimit(bytesPerSecondLimit)]() -> Task<void> {
    bytesPerSecondLimit_ = limit;
    unlimitedFlag_.store(!limit, std::memory_order_release);
    lastRefillTime_ = clock_->now();
    // A debt is negative and so passes through min unchanged: a new limit does not forgive it.
    if (limit) availableTokens_ = std::min(availableTokens_, static_cast<double>(*limit));
    co_return;
  });
}

Task<std::optional<std::int64_t>> BandwidthThrottle::currentLimit() {
  return onStrand([this]() -> Task<std::optional<std::int64_t>> { co_return bytesPerSecondLimit_; });
}

Task<void> BandwidthThrottle::consumeFast(std::int64_t bytes) {
  if (bytes <= 0) co_return;
  // The parent comes before the unlimited test, so a throttle without a limit of its own still
  // obeys its ancestors.
  if (parent_) co_await parent_->consumeFast(bytes);
  if (isUnlimited()) co_return;
  co_await consume(bytes);
}

void BandwidthThrottle::refill(std::int64_t limit) {
  auto now = clock_->now();
  double elapsed = std::chrono::duration<double>(now - lastRefillTime_).count();
  if (elapsed < 0) elapsed = 0;
  lastRefillTime_ = now;
  availableTokens_ = std::min(availableTokens_ + elapsed * static_cast<double>(limit), static_cast<double>(limit));
}

Duration BandwidthThrottle::waitForDeficit(double deficitSeconds) {
  // The floor keeps a tiny deficit from spinning; the 0.5 s ceiling makes long waits re-check. A
  // deficit of 0.2 s sleeps 200 ms, one of 3 s sleeps 500 ms.
  if (deficitSeconds < 0.01) return std::chrono::milliseconds(10);
  auto ms = static_cast<std::int64_t>(std::min(deficitSeconds, 0.5) * 1000.0);
  return std::chrono::milliseconds(ms);
}

Task<void> BandwidthThrottle::consume(std::int64_t bytes) {
  return onStrand([this, bytes]() -> Task<void> {
    // Tested again on the strand, because the limit may have been lifted since consumeFast read
    // the flag.
    if (bytes <= 0 || !bytesPerSecondLimit_) co_return;
    // A charge keeps the limit it started with, even if the limit changes while it waits.
    const std::int64_t limit = *bytesPerSecondLimit_;
    const double need = static_cast<double>(bytes);
    // Larger than a whole second of budget: the bucket can never hold it, so it is
    // admitted once no earlier debt is outstanding.
    const bool onCredit = bytes > limit;
    for (;;) {
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
      refill(limit);
      // With a limit of 1000 and 200 tokens, a charge of 3000 passes and leaves -2800. A following
      // charge of 500 then misses 3300 tokens, about 3.3 s.
      if (onCredit ? availableTokens_ >= 0 : need <= availableTokens_) {
        availableTokens_ -= need;
        co_return;
      }
      double missing = onCredit ? -availableTokens_ : need - availableTokens_;
      co_await clock_->sleepFor(waitForDeficit(missing / static_cast<double>(limit)));
    }
  });
}

}  // namespace zarn
