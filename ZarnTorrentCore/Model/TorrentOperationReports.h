/*
 * Plain result records that carry the counts, flags and timing of a finished operation back to
 * whoever shows them. They hold no logic beyond memberwise equality, and nothing here checks that
 * their numbers agree with each other. A default-constructed record reads as nothing done: zero
 * counts, false flags and absent optionals.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/RSSFeedRule.h"

namespace zarn {

// Feedback of one-off operations the user starts. Durations are wall-clock milliseconds.

struct TrackerReannounceReport {
  std::int64_t workingTrackers = 0;
  std::int64_t failedTrackers = 0;
  std::int64_t totalTrackers = 0;
  std::int64_t peersDiscovered = 0;
  bool dhtTriggered = false;
  bool lsdTriggered = false;
  bool blockedByShield = false;
  std::int64_t durationMs = 0;
  // Equality covers the duration too, so two runs with the same counts but different timings
  // compare unequal.
  friend bool operator==(const TrackerReannounceReport&, const TrackerReannounceReport&) = default;
};

// This is an aggregate, so reordering the fields changes the meaning of any positional
// initialisation.
struct RecheckReport {
  std::int64_t verifiedPieces = 0;
  std::int64_t totalPieces = 0;
  std::int64_t wantedPieces = 0;
  std::int64_t completedWantedPieces = 0;
  bool isComplete = false;
  std::int64_t durationMs = 0;
  friend bool operator==(const RecheckReport&, const RecheckReport&) = default;
};

struct StorageMoveReport {
  std::string previousDirectoryPath;
  std::string newDirectoryPath;
  std::int64_t movedFilesCount = 0;
  std::int64_t movedBytes = 0;
  std::int64_t durationMs = 0;
  friend bool operator==(const StorageMoveReport&, const StorageMoveReport&) = default;
};

struct PortMappingProbeResult {
  bool success = false;
  // Absent until a value is set, which stays distinct from an empty string.
  std::optional<std::string> method;  // "NAT-PMP" or "UPnP IGD"
  std::optional<std::uint16_t> externalPort;
  std::optional<std::string> externalIP;
  std::uint16_t listeningPort = 0;
  bool blockedByShield = false;
  bool blockedByVPN = false;
  bool natPMPAttempted = false;
  bool upnpAttempted = false;
  std::int64_t durationMs = 0;
  friend bool operator==(const PortMappingProbeResult&, const PortMappingProbeResult&) = default;
};

struct RSSFeedCheckOutcome {
  std::string id;  // the rule's id
  std::string feedName;
  std::int64_t matchedCount = 0;
  std::int64_t autoDownloadedCount = 0;
  std::optional<std::string> errorMessage;
  std::int64_t durationMs = 0;
  friend bool operator==(const RSSFeedCheckOutcome&, const RSSFeedCheckOutcome&) = default;
};

// The totals are stored separately from the per-feed outcomes and are not derived from them, so
// the code that fills a report has to keep both in step.
struct RSSCheckReport {
  std::int64_t feedsChecked = 0;
  std::int64_t feedsFailed = 0;
  std::vector<RSSFeedItem> matchedItems{};
  std::int64_t autoDownloadedCount = 0;
  bool blockedByVPN = false;
  std::vector<RSSFeedCheckOutcome> outcomes{};  // in rule order
  std::int64_t durationMs = 0;
  friend bool operator==(const RSSCheckReport&, const RSSCheckReport&) = default;
};

}  // namespace zarn
