#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// One stored RSS auto-download rule; part of "settings.json".
struct RSSFeedRule {
  std::string id;
  std::string name;
  std::string feedURL;
  std::string includePattern;
  std::string excludePattern;
  TorrentCategory category = TorrentCategory::general;
  bool autoDownload = false;
  bool isEnabled = true;
  std::optional<Date> lastCheckedAt;  // seconds since 2001 in JSON, like every settings date
  std::int64_t lastItemCount = 0;
  std::optional<std::string> lastError;

  friend bool operator==(const RSSFeedRule&, const RSSFeedRule&) = default;
};

// Nine keys are required; a missing or mistyped one fails the rule (and the settings with it).
void to_json(Json& json, const RSSFeedRule& rule);
void from_json(const Json& json, RSSFeedRule& rule);

// One feed item that matched a rule.
struct RSSFeedItem {
  std::string id;
  std::string title;
  std::string downloadURL;
  bool isMagnet = false;
  std::optional<std::string> publishedDate;  // the feed's own date text, unparsed
  std::optional<std::int64_t> sizeBytes;
  std::string feedName;

  friend bool operator==(const RSSFeedItem&, const RSSFeedItem&) = default;
};

}  // namespace zarn
