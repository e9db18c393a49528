#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"
#include "ZarnTorrentCore/Model/SpeedScheduleConfig.h"

namespace zarn {

// Every engine setting ("settings.json"). A plain value: it validates nothing; each
// consumer applies its own bounds where it uses a value.
struct TorrentSettings {
  std::string defaultSaveDirectoryPath;
  std::optional<std::string> watchFolderPath;
  bool watchFolderEnabled = false;
  bool deleteWatchedTorrentFiles = false;
  std::uint16_t listenPort = 51413;
  bool enableNATPMP = true;
  bool enableUPnP = true;
  bool enableDHT = true;
  bool enablePEX = true;
  bool enableLSD = true;
  bool enableWebSeed = true;
  std::int64_t maxActiveDownloads = 5;
  std::int64_t maxActiveSeeds = 5;
  std::int64_t maxPeersPerTorrent = 65;
  std::int64_t ramCacheSizeMB = 64;
  std::optional<std::int64_t> globalDownloadLimitBytesPerSec;
  std::optional<std::int64_t> globalUploadLimitBytesPerSec;
  bool altSpeedEnabled = false;
  std::int64_t altDownloadLimitBytesPerSec = 1500000;
  std::int64_t altUploadLimitBytesPerSec = 250000;
  SpeedScheduleConfig speedSchedule;
  std::optional<double> stopSeedingAtRatio = 2.0;
  bool defaultSequentialDownload = false;
  bool monitorClipboardForMagnets = true;
  bool notifyOnCompletion = true;
  bool preventSystemSleep = true;
  bool smartCategorySubfolders = false;
  bool autoBoostPublicTrackers = true;
  std::optional<std::string> boundNetworkInterface;
  std::optional<std::string> blocklistFilePath;
  std::vector<RSSFeedRule> rssRules;
  bool enableDockProgressBadge = true;
  bool enableZarnNotchLiveTile = true;
  std::optional<std::string> discoverCatalogURL;
  bool autoSyncDiscoverCatalog = true;
  bool confirmQuitWithActiveTransfers = true;

  // The defaults; the save directory is the user's Downloads folder, looked up on each call.
  static TorrentSettings defaults();

  // The limits in force now: the alternative ones while turtle mode is on (by hand or by
  // the schedule), else the global ones; 0 or below means unlimited (nullopt).
  std::optional<std::int64_t> effectiveDownloadLimitBytesPerSec(const TimeSource& clock = systemTimeSource(),
                                                                const CalendarHour& calendar = localCalendarHour) const;
  std::optional<std::int64_t> effectiveUploadLimitBytesPerSec(const TimeSource& clock = systemTimeSource(),
                                                              const CalendarHour& calendar = localCalendarHour) const;
  bool isEffectiveTurtleMode(const TimeSource& clock = systemTimeSource(),
                             const CalendarHour& calendar = localCalendarHour) const;

  friend bool operator==(const TorrentSettings&, const TorrentSettings&) = default;
};

// Optional fields are written only when present. Decoding starts from the defaults: a
// missing or null key keeps its default (an optional one becomes absent, so no ratio
// limit survives a save and a load), so files from before a field existed still read.
// A value of the wrong type or out of its field's range, a speed schedule lacking a key
// or an RSS rule that does not decode fails the whole decode (JSONDecodeError); unknown
// keys are ignored.
void to_json(Json& json, const TorrentSettings& settings);
void from_json(const Json& json, TorrentSettings& settings);
// The same, field by field: a field that does not decode keeps its default and its key
// is added to `badFields`, the others are taken. Throws JSONDecodeError only when
// `json` is no object.
TorrentSettings decodeSettingsByField(const Json& json, std::vector<std::string>& badFields);

}  // namespace zarn
