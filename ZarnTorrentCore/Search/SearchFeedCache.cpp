#include "ZarnTorrentCore/Search/SearchFeedCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"

namespace zarn {

namespace {

// A time to live as a wall-clock span, kept inside what a time point can add.
WallTime::duration ttlSpan(double seconds) {
  constexpr double limit = 1e12;  // about 31,000 years
  if (std::isnan(seconds)) seconds = 0;
  seconds = std::clamp(seconds, -limit, limit);
  return std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

SearchFeedCache::SearchFeedCache(Executor executor, std::shared_ptr<const TimeSource> clock)
    : Actor(std::move(executor)), clock_(std::move(clock)) {}

SearchFeedCache& SearchFeedCache::shared() {
  // Its operations never block, so the blocking pool's threads only host the strand.
  // Never destroyed: its strand must not outlive the pool at exit.
  static auto* cache = new SearchFeedCache(blockingPool().get_executor(), systemClock());
  return *cache;
}

Task<std::optional<std::vector<DiscoverTorrentItem>>> SearchFeedCache::cachedItems(std::string key) {
  auto body = [this, key = std::move(key)]() -> Task<std::optional<std::vector<DiscoverTorrentItem>>> {
    auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.expiresAt > clock_->wallNow())) co_return std::nullopt;
    co_return it->second.items;
  };
  co_return co_await onStrand(std::move(body));
}

Task<void> SearchFeedCache::store(std::vector<DiscoverTorrentItem> items, std::string key, double ttlSeconds) {
  auto body = [this, items = std::move(items), key = std::move(key), ttlSeconds]() mutable -> Task<void> {
    entries_.insert_or_assign(std::move(key), Entry{std::move(items), clock_->wallNow() + ttlSpan(ttlSeconds)});
    co_return;
  };
  co_await onStrand(std::move(body));
}

Task<void> SearchFeedCache::clearAll() {
  auto body = [this]() -> Task<void> {
    entries_.clear();
    co_return;
  };
  co_await onStrand(std::move(body));
}

}  // namespace zarn
