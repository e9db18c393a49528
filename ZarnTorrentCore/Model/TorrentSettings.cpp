/*
 * Builds the default settings, works out which speed limits are in force and converts settings to
 * and from JSON. Both limit getters ask the same turtle-mode test and then normalise the chosen
 * number. Decoding has one shared field walk that takes an error policy as a callable: the strict
 * decoder lets the first failure escape, while the tolerant one records the key and goes on. The
 * key strings in the writer and the field walk must match, because a key known to only one side
 * loses its value over a save and a load.
 */
#include "ZarnTorrentCore/Model/TorrentSettings.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"

namespace zarn {

TorrentSettings TorrentSettings::defaults() {
  TorrentSettings settings;
  // Set here rather than by a member initialiser, so a plainly constructed TorrentSettings has an
  // empty save path.
  settings.defaultSaveDirectoryPath = paths::downloadsDirectory().string();
  return settings;
}

namespace {

// Maps zero and negative limits to nullopt. The alternative limits are plain integers and convert
// to an optional on the way in, so both kinds of limit follow the same rule.
std::optional<std::int64_t> positiveLimit(std::optional<std::int64_t> limit) {
  if (limit && *limit >= 1) return limit;
  return std::nullopt;
}

}  // namespace

bool TorrentSettings::isEffectiveTurtleMode(const TimeSource& clock, const CalendarHour& calendar) const {
  // The manual switch is tested first, so the clock and calendar are consulted only when it is
  // off.
  return altSpeedEnabled || speedSchedule.isTurtleWindowActive(clock.wallNow(), calendar);
}

std::optional<std::int64_t> TorrentSettings::effectiveDownloadLimitBytesPerSec(const TimeSource& clock,
                                                                               const CalendarHour& calendar) const {
  // Turtle mode replaces the global limit rather than tightening it: with a global limit of
  // 1000000 and an alternative one of 0, the result in turtle mode is nullopt, not 1000000.
  if (!isEffectiveTurtleMode(clock, calendar)) return positiveLimit(globalDownloadLimitBytesPerSec);
  return positiveLimit(altDownloadLimitBytesPerSec);
}

std::optional<std::int64_t> TorrentSettings::effectiveUploadLimitBytesPerSec(const TimeSource& clock,
                                                                             const CalendarHour& calendar) const {
  if (!isEffectiveTurtleMode(clock, calendar)) return positiveLimit(globalUploadLimitBytesPerSec);
  return positiveLimit(altUploadLimitBytesPerSec);
}

void to_json(Json& json, const TorrentSettings& s) {
  // Starts from a fresh object so that keys already in the target do not survive, which matters
  // for optional fields that are left out when absent.
  json = Json::object();
  auto put = [&](const char* key, const auto& value) { json[key] = value; };
  put("defaultSaveDirectoryPath", s.defaultSaveDirectoryPath);
  json::putOptional(json, "watchFolderPath", s.watchFolderPath);
  put("watchFolderEnabled", s.watchFolderEnabled);
  put("deleteWatchedTorrentFiles", s.deleteWatchedTorrentFiles);
  put("listenPort", s.listenPort);
  put("enableNATPMP", s.enableNATPMP);
  put("enableUPnP", s.enableUPnP);
  put("enableDHT", s.enableDHT);
  put("enablePEX", s.enablePEX);
  put("enableLSD", s.enableLSD);
  put("enableWebSeed", s.enableWebSeed);
  put("maxActiveDownloads", s.maxActiveDownloads);
  put("maxActiveSeeds", s.maxActiveSeeds);
  put("maxPeersPerTorrent", s.maxPeersPerTorrent);
  put("ramCacheSizeMB", s.ramCacheSizeMB);
  json::putOptional(json, "globalDownloadLimitBytesPerSec", s.globalDownloadLimitBytesPerSec);
  json::putOptional(json, "globalUploadLimitBytesPerSec", s.globalUploadLimitBytesPerSec);
  put("altSpeedEnabled", s.altSpeedEnabled);
  put("altDownloadLimitBytesPerSec", s.altDownloadLimitBytesPerSec);
  put("altUploadLimitBytesPerSec", s.altUploadLimitBytesPerSec);
  put("speedSchedule", Json(s.speedSchedule));
  json::putOptional(json, "stopSeedingAtRatio", s.stopSeedingAtRatio);
  put("defaultSequentialDownload", s.defaultSequentialDownload);
  put("monitorClipboardForMagnets", s.monitorClipboardForMagnets);
  put("notifyOnCompletion", s.notifyOnCompletion);
  put("preventSystemSleep", s.preventSystemSleep);
  put("smartCategorySubfolders", s.smartCategorySubfolders);
  put("autoBoostPublicTrackers", s.autoBoostPublicTrackers);
  json::putOptional(json, "boundNetworkInterface", s.boundNetworkInterface);
  json::putOptional(json, "blocklistFilePath", s.blocklistFilePath);
  // The array is written even when there are no rules, so an empty list is stored explicitly.
  Json rules = Json::array();
  for (const auto& rule : s.rssRules) rules.push_back(Json(rule));
  put("rssRules", rules);
  put("enableDockProgressBadge", s.enableDockProgressBadge);
  put("enableZarnNotchLiveTile", s.enableZarnNotchLiveTile);
  json::putOptional(json, "discoverCatalogURL", s.discoverCatalogURL);
  put("autoSyncDiscoverCatalog", s.autoSyncDiscoverCatalog);
  put("confirmQuitWithActiveTransfers", s.confirmQuitWithActiveTransfers);
}

namespace {

// Decodes every field of `json` into `s` through `field(key, decode)`, which decides
// what a field that does not decode does.
template <typename Field>
void decodeSettingsFields(const Json& json, TorrentSettings& s, Field&& field) {
  // Runs before anything is assigned and outside the field callable, so a value that is no object
  // leaves the target untouched and throws under either error policy.
  if (!json.is_object()) throw JSONDecodeError("Settings must be a JSON object");
  // The defaults have to be in place before the first field, since each lookup passes the field's
  // current value as its fallback.
  s = TorrentSettings::defaults();
  // A missing (or null) key keeps its default, an optional one becomes absent; a value of
  // the wrong type or out of the field's range throws inside `field`.
  auto get = [&](const char* key, auto& value) {
    // The lookup finishes before the assignment, so one that throws leaves the default in the
    // field.
    field(key, [&] { value = json::defaulted(json, key, value); });
  };
  auto getOptional = [&](const char* key, auto& value) {
    using T = typename std::decay_t<decltype(value)>::value_type;
    field(key, [&] { value = json::optional<T>(json, key); });
  };
  get("defaultSaveDirectoryPath", s.defaultSaveDirectoryPath);
  getOptional("watchFolderPath", s.watchFolderPath);
  get("watchFolderEnabled", s.watchFolderEnabled);
  get("deleteWatchedTorrentFiles", s.deleteWatchedTorrentFiles);
  get("listenPort", s.listenPort);
  get("enableNATPMP", s.enableNATPMP);
  get("enableUPnP", s.enableUPnP);
  get("enableDHT", s.enableDHT);
  get("enablePEX", s.enablePEX);
  get("enableLSD", s.enableLSD);
  get("enableWebSeed", s.enableWebSeed);
  get("maxActiveDownloads", s.maxActiveDownloads);
  get("maxActiveSeeds", s.maxActiveSeeds);
  get("maxPeersPerTorrent", s.maxPeersPerTorrent);
  get("ramCacheSizeMB", s.ramCacheSizeMB);
  getOptional("globalDownloadLimitBytesPerSec", s.globalDownloadLimitBytesPerSec);
  getOptional("globalUploadLimitBytesPerSec", s.globalUploadLimitBytesPerSec);
  get("altSpeedEnabled", s.altSpeedEnabled);
  get("altDownloadLimitBytesPerSec", s.altDownloadLimitBytesPerSec);
  get("altUploadLimitBytesPerSec", s.altUploadLimitBytesPerSec);
  // A schedule that is present must be whole, like the rules below.
  field("speedSchedule", [&] {
    // The schedule is decoded into a separate value and then assigned, so a failure halfway cannot
    // leave a mixture of stored and default hours.
    if (const Json* schedule = json::find(json, "speedSchedule")) s.speedSchedule = schedule->get<SpeedScheduleConfig>();
  });
  // The default ratio of 2.0 makes absent and mistyped differ in the tolerant decoder: a missing
  // key assigns nullopt, while a mistyped one throws before the assignment and leaves 2.0.
  getOptional("stopSeedingAtRatio", s.stopSeedingAtRatio);
  get("defaultSequentialDownload", s.defaultSequentialDownload);
  get("monitorClipboardForMagnets", s.monitorClipboardForMagnets);
  get("notifyOnCompletion", s.notifyOnCompletion);
  get("preventSystemSleep", s.preventSystemSleep);
  get("smartCategorySubfolders", s.smartCategorySubfolders);
  get("autoBoostPublicTrackers", s.autoBoostPublicTrackers);
  getOptional("boundNetworkInterface", s.boundNetworkInterface);
  getOptional("blocklistFilePath", s.blocklistFilePath);
  // A rule that does not decode fails the whole list rather than being dropped and then
  // saved away.
  field("rssRules", [&] {
    if (const Json* rules = json::find(json, "rssRules")) {
      if (!rules->is_array()) json::throwMistyped("rssRules");
      // Rules collect in a local list, so when the third of five fails, the first two do not end
      // up in the settings.
      std::vector<RSSFeedRule> decoded;
      for (const auto& rule : *rules) decoded.push_back(rule.get<RSSFeedRule>());
      s.rssRules = std::move(decoded);
    }
  });
  get("enableDockProgressBadge", s.enableDockProgressBadge);
  get("enableZarnNotchLiveTile", s.enableZarnNotchLiveTile);
  getOptional("discoverCatalogURL", s.discoverCatalogURL);
  get("autoSyncDiscoverCatalog", s.autoSyncDiscoverCatalog);
  get("confirmQuitWithActiveTransfers", s.confirmQuitWithActiveTransfers);
}

}  // namespace

void from_json(const Json& json, TorrentSettings& s) {
  // Exceptions pass straight through, so after a failed field the target holds the fields decoded
  // so far and defaults for the rest. Callers should not use it then.
  decodeSettingsFields(json, s, [](const char*, auto&& decode) { decode(); });
}

TorrentSettings decodeSettingsByField(const Json& json, std::vector<std::string>& badFields) {
  TorrentSettings s;
  // Each field gets its own try block, so one failure does not stop the later fields. Keys are
  // appended in decoding order and the list is not cleared first, so entries the caller left in it
  // remain.
  decodeSettingsFields(json, s, [&](const char* key, auto&& decode) {
    try {
      decode();
    } catch (const std::exception&) {
      badFields.emplace_back(key);
    }
  });
  return s;
}

}  // namespace zarn
