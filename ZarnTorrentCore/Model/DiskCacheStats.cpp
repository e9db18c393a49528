/*
 * Writes the counters as one flat JSON object and reads them back under the same keys, so a key
 * renamed in one function must be renamed in the other.
 */
#include "ZarnTorrentCore/Model/DiskCacheStats.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

void to_json(Json& j, const DiskCacheStats& s) {
  j = Json{{"cachedBytes", s.cachedBytes},
           {"maxCacheBytes", s.maxCacheBytes},
           {"cacheHits", s.cacheHits},
           {"cacheMisses", s.cacheMisses},
           {"openFileDescriptors", s.openFileDescriptors},
           {"totalVerifiedWrites", s.totalVerifiedWrites},
           {"totalReadBytes", s.totalReadBytes}};
}

void from_json(const Json& j, DiskCacheStats& s) {
  // Fields are assigned as they are read: if a later key throws, the earlier ones in s already
  // hold new values.
  s.cachedBytes = json::required<std::int64_t>(j, "cachedBytes");
  s.maxCacheBytes = json::required<std::int64_t>(j, "maxCacheBytes");
  s.cacheHits = json::required<std::int64_t>(j, "cacheHits");
  s.cacheMisses = json::required<std::int64_t>(j, "cacheMisses");
  s.openFileDescriptors = json::required<std::int64_t>(j, "openFileDescriptors");
  s.totalVerifiedWrites = json::required<std::int64_t>(j, "totalVerifiedWrites");
  s.totalReadBytes = json::required<std::int64_t>(j, "totalReadBytes");
}

}  // namespace zarn
