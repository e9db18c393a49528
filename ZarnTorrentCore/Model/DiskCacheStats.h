/*
 * Holds the disk counters as plain values, derives a hit rate from two of them, and declares their
 * JSON conversions.
 */
#pragma once

#include <cstdint>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// What the disk layer reports of its piece cache and descriptor pool.
struct DiskCacheStats {
  std::int64_t cachedBytes = 0;
  std::int64_t maxCacheBytes = 0;
  std::int64_t cacheHits = 0;
  std::int64_t cacheMisses = 0;
  std::int64_t openFileDescriptors = 0;
  std::int64_t totalVerifiedWrites = 0;
  std::int64_t totalReadBytes = 0;

  [[nodiscard]] double hitRatePercent() const {
    auto total = cacheHits + cacheMisses;
    // Before the first lookup the rate is 0, not a division by zero; 3 hits and 1 miss give 3 / 4
    // * 100 = 75.
    return total == 0 ? 0.0 : static_cast<double>(cacheHits) / static_cast<double>(total) * 100.0;
  }
  // Values are positional: the second is maxCacheBytes, so reordering the fields would misplace
  // it.
  static DiskCacheStats empty() { return DiskCacheStats{0, 67'108'864, 0, 0, 0, 0, 0}; }

  friend bool operator==(const DiskCacheStats&, const DiskCacheStats&) = default;
};

void to_json(Json& json, const DiskCacheStats& stats);
void from_json(const Json& json, DiskCacheStats& stats);

}  // namespace zarn
