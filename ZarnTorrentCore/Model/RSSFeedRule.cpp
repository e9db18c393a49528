/*
 * Converts a feed rule to and from JSON under one set of keys that both functions must share. The
 * last check time and last error are written only when present and read as optional. The category
 * and the check time are also validated before they are converted.
 */
#include "ZarnTorrentCore/Model/RSSFeedRule.h"

#include <cmath>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

void to_json(Json& json, const RSSFeedRule& rule) {
  json = Json{{"id", rule.id},
              {"name", rule.name},
              {"feedURL", rule.feedURL},
              {"includePattern", rule.includePattern},
              {"excludePattern", rule.excludePattern},
              {"category", rule.category},
              {"autoDownload", rule.autoDownload},
              {"isEnabled", rule.isEnabled},
              {"lastItemCount", rule.lastItemCount}};
  if (rule.lastCheckedAt) json["lastCheckedAt"] = secondsSinceReferenceDate(*rule.lastCheckedAt);
  if (rule.lastError) json["lastError"] = *rule.lastError;
}

void from_json(const Json& json, RSSFeedRule& rule) {
  rule.id = json::required<std::string>(json, "id");
  rule.name = json::required<std::string>(json, "name");
  rule.feedURL = json::required<std::string>(json, "feedURL");
  rule.includePattern = json::required<std::string>(json, "includePattern");
  rule.excludePattern = json::required<std::string>(json, "excludePattern");
  auto category = torrentCategoryFromRaw(json::required<std::string>(json, "category"));
  // A string that names no known category is reported the same way as a value of the wrong type.
  if (!category) json::throwMistyped("category");
  rule.category = *category;
  rule.autoDownload = json::required<bool>(json, "autoDownload");
  rule.isEnabled = json::required<bool>(json, "isEnabled");
  auto checked = json::optional<double>(json, "lastCheckedAt");
  // A date holds nanoseconds in 64 bits, about 292 years either side of 1970; the bound
  // is a whole number of seconds, so a date read within it also writes back within it.
  constexpr double kMaxSecondsFrom1970 = 9e9;
  // The offset moves the stored value from the reference date to 1970, where the limit applies:
  // 9e9 seconds is 9e18 nanoseconds, just under the 64-bit maximum of about 9.22e18. The test is
  // negated so that NaN, which fails every ordered comparison, is refused too.
  if (checked && !(std::abs(*checked + static_cast<double>(kReferenceDateOffset.count())) <= kMaxSecondsFrom1970))
    json::throwMistyped("lastCheckedAt");
  rule.lastCheckedAt = checked ? std::optional<Date>(dateFromReferenceSeconds(*checked)) : std::nullopt;
  rule.lastItemCount = json::required<std::int64_t>(json, "lastItemCount");
  rule.lastError = json::optional<std::string>(json, "lastError");
}

}  // namespace zarn
