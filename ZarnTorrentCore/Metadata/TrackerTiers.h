#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Announce URLs in tiers, tried tier by tier.
using TrackerTiers = std::vector<std::vector<std::string>>;

// Whether any tier lists `url`.
inline bool listedInTiers(const TrackerTiers& tiers, std::string_view url) {
  return std::any_of(tiers.begin(), tiers.end(),
                     [&](const auto& tier) { return std::find(tier.begin(), tier.end(), url) != tier.end(); });
}

// Adds each of `urls` that no tier lists yet as a tier of its own, in order.
inline void appendUnlistedTrackers(TrackerTiers& tiers, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (!listedInTiers(tiers, url)) tiers.push_back({url});
  }
}

}  // namespace zarn
