#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn {

// Parsed rows of whole feeds kept for a few minutes, so searches in a row fetch a
// query-less feed once. Maps text keys to row lists with a wall-clock expiry; it knows
// nothing of feeds or queries. No size bound and no eviction: an expired entry stays
// until the next store under its key.
class SearchFeedCache : public Actor {
 public:
  SearchFeedCache(Executor executor, std::shared_ptr<const TimeSource> clock);

  // The one instance of the process, on the real clock, made on first use.
  static SearchFeedCache& shared();

  // The rows under the key while their expiry lies strictly after now.
  Task<std::optional<std::vector<DiscoverTorrentItem>>> cachedItems(std::string key);
  // Replaces any entry under the key; a time to live of zero or less is expired at once.
  Task<void> store(std::vector<DiscoverTorrentItem> items, std::string key, double ttlSeconds);
  Task<void> clearAll();

 private:
  struct Entry {
    std::vector<DiscoverTorrentItem> items;
    WallTime expiresAt;
  };

  std::shared_ptr<const TimeSource> clock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace zarn
