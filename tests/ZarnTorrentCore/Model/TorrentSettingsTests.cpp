/*
 * Pins the stored form of the settings and the rules that turn them into speed limits. Decoding
 * starts from defaults, overlays the keys present and rejects the whole object when a known key
 * holds a wrong value; encoding leaves out absent optionals. Feed rules and the speed schedule are
 * nested values with stricter decoding, since their required keys have no fallback. The schedule
 * and the manual switch then decide together whether the global or the alternative limits apply.
 * Time enters through a settable clock and an hour function passed in, so results do not depend on
 * the machine's time zone.
 */
#include "ZarnTorrentCore/Model/TorrentSettings.h"

#include <gtest/gtest.h>

#include <functional>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Runtime/Clock.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// Adding a day before the second remainder keeps times before the epoch in range: -1 second gives
// -1, then 86399, then hour 23 rather than a negative hour.
int utcHour(Date date) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  return static_cast<int>(((seconds % 86400) + 86400) % 86400 / 3600);
}

// Day 20000 after the epoch is an arbitrary whole day, so utcHour of the result is the hour passed
// in, for hours 0 to 23 and minutes 0 to 59.
Date atUTC(int hour, int minute) {
  return Date(std::chrono::hours(24 * 20000 + hour) + std::chrono::minutes(minute));
}

// Fills the nine required fields and leaves lastCheckedAt and lastError unset, so its JSON form
// lacks both keys. Only the id varies, which lets tests tell two rules apart.
RSSFeedRule sampleRule(std::string id) {
  RSSFeedRule rule;
  rule.id = std::move(id);
  rule.name = "Feed";
  rule.feedURL = "https://feeds.example/rss";
  rule.includePattern = "1080p";
  rule.excludePattern = "cam";
  rule.category = TorrentCategory::linuxISO;
  rule.autoDownload = true;
  rule.isEnabled = true;
  rule.lastItemCount = 3;
  return rule;
}

TEST(TorrentSettings, EmptyObjectDecodesToDefaultsWithoutRatioLimit) {
  test::TempHome home;
  auto defaults = TorrentSettings::defaults();
  EXPECT_EQ(defaults.defaultSaveDirectoryPath, paths::downloadsDirectory().string());
  auto decoded = Json::object().get<TorrentSettings>();
  auto expected = defaults;
  // The one place where decoding nothing differs from defaults(): the default ratio limit is 2.0,
  // but a missing key means no limit.
  expected.stopSeedingAtRatio.reset();
  EXPECT_EQ(decoded, expected);
}

TEST(TorrentSettings, DefaultsEncodeSharedForm) {
  test::TempHome home;
  Json json = TorrentSettings::defaults();
  // Absent optionals are left out of the object entirely, not written as null.
  for (const char* key : {"watchFolderPath", "globalDownloadLimitBytesPerSec", "globalUploadLimitBytesPerSec",
                          "boundNetworkInterface", "blocklistFilePath", "discoverCatalogURL"})
    EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["stopSeedingAtRatio"], 2.0);
  EXPECT_EQ(json["listenPort"], 51413);
  EXPECT_EQ(json["speedSchedule"], Json::parse(R"({"isEnabled":false,"turtleStartHour":9,"turtleEndHour":18})"));
  // Together with the six absent keys above this makes 36, the count expected when every field is
  // set.
  EXPECT_EQ(json.size(), 30u);
  std::string text = writeJSON(json);
  // The shared writer puts a space on both sides of the colon, so this search depends on its exact
  // layout.
  EXPECT_NE(text.find("\"altDownloadLimitBytesPerSec\" : 1500000"), std::string::npos);
  EXPECT_NE(text.find("\\/"), std::string::npos);  // the Downloads path, "/" escaped by the shared writer
}

TEST(TorrentSettings, EveryKeyRoundTrips) {
  TorrentSettings s;
  s.defaultSaveDirectoryPath = "/data/dl";
  s.watchFolderPath = "/data/watch";
  s.watchFolderEnabled = true;
  s.deleteWatchedTorrentFiles = true;
  s.listenPort = 6881;
  // Flags are set opposite to their defaults where possible, since a key lost in the round trip
  // would come back as its default and go unnoticed if the two were equal.
  s.enableNATPMP = s.enableUPnP = s.enableDHT = s.enablePEX = s.enableLSD = s.enableWebSeed = false;
  s.maxActiveDownloads = 1;
  s.maxActiveSeeds = 2;
  s.maxPeersPerTorrent = 3;
  s.ramCacheSizeMB = 4;
  s.globalDownloadLimitBytesPerSec = 5;
  s.globalUploadLimitBytesPerSec = 6;
  s.altSpeedEnabled = true;
  s.altDownloadLimitBytesPerSec = 7;
  s.altUploadLimitBytesPerSec = 8;
  s.speedSchedule = {true, 22, 6};
  s.stopSeedingAtRatio = 1.5;
  s.defaultSequentialDownload = true;
  s.monitorClipboardForMagnets = s.notifyOnCompletion = s.preventSystemSleep = false;
  s.smartCategorySubfolders = true;
  s.autoBoostPublicTrackers = false;
  s.boundNetworkInterface = "wg0";
  s.blocklistFilePath = "/data/block.p2p";
  auto rule = sampleRule("A");
  // The quarter second checks that the fraction of a date survives.
  rule.lastCheckedAt = dateFromReferenceSeconds(700000000.25);
  rule.lastError = "Tracker error: 404";
  s.rssRules = {rule, sampleRule("B")};
  s.enableDockProgressBadge = s.enableZarnNotchLiveTile = false;
  s.discoverCatalogURL = "https://catalog.example/";
  s.autoSyncDiscoverCatalog = s.confirmQuitWithActiveTransfers = false;

  Json json = s;
  // The 30 keys of the defaults plus the six optionals that are now set.
  EXPECT_EQ(json.size(), 36u);
  // The date passes through a clock value on its way to JSON, so it is compared with a small
  // tolerance instead of exactly.
  EXPECT_NEAR(json["rssRules"][0]["lastCheckedAt"].get<double>(), 700000000.25, 1e-5);
  EXPECT_FALSE(json["rssRules"][1].contains("lastCheckedAt"));
  EXPECT_FALSE(json["rssRules"][1].contains("lastError"));
  EXPECT_EQ(json["rssRules"][0]["category"], "linuxISO");
  // Goes through text as well as the object form, so the writer's escaping and number formatting
  // are covered too.
  EXPECT_EQ(parseJSON(writeJSON(json)).get<TorrentSettings>(), s);
  // No rule limit written means no limit read back, not 2.0.
  s.stopSeedingAtRatio.reset();
  EXPECT_EQ(Json(s).get<TorrentSettings>().stopSeedingAtRatio, std::nullopt);
}

TEST(TorrentSettings, MissingAndNullKeysKeepTheirDefaults) {
  test::TempHome home;
  // A file from before most fields existed: what it holds is kept, the rest are defaults.
  auto decoded = Json::parse(R"({"maxPeersPerTorrent":7,"enablePEX":null,"watchFolderPath":null,
      "speedSchedule":null,"rssRules":null,"unknownKey":{"x":1}})")
                     .get<TorrentSettings>();
  // Null counts as missing even for a plain flag such as enablePEX, and an unknown key is ignored
  // rather than refused.
  auto expected = TorrentSettings::defaults();
  expected.maxPeersPerTorrent = 7;
  expected.stopSeedingAtRatio.reset();
  EXPECT_EQ(decoded, expected);
  // Whole numbers written as 3.0 are still whole numbers.
  EXPECT_EQ(Json::parse(R"({"ramCacheSizeMB":128.0})").get<TorrentSettings>().ramCacheSizeMB, 128);
}

TEST(TorrentSettings, MistypedOrOutOfRangeValuesFailTheWholeDecode) {
  test::TempHome home;
  Json goodRule = sampleRule("A");
  // Applies one change to a copy of a valid rule and wraps it as the only list element. The inner
  // braces around the rule make a JSON array of one.
  auto withRule = [&](const std::function<void(Json&)>& change) {
    Json rule = goodRule;
    change(rule);
    return Json{{"rssRules", {rule}}};
  };
  // Each entry holds one fault, so a failure names its cause. The value 2.5 fails where 3.0 would
  // pass because only the fraction is refused, and 18446744073709551615 is above
  // 9223372036854775807, the largest signed 64-bit number.
  const std::vector<std::pair<std::string, Json>> failing = {
      {"listenPort above 65535", Json{{"listenPort", 70000}}},
      {"negative listenPort", Json{{"listenPort", -1}}},
      {"enableDHT as text", Json{{"enableDHT", "yes"}}},
      {"maxActiveDownloads as fraction", Json{{"maxActiveDownloads", 2.5}}},
      {"save path as number", Json{{"defaultSaveDirectoryPath", 5}}},
      {"optional path as number", Json{{"watchFolderPath", 5}}},
      {"optional limit as text", Json{{"globalDownloadLimitBytesPerSec", "fast"}}},
      {"ratio as text", Json{{"stopSeedingAtRatio", "2"}}},
      {"alt limit beyond 64 bits", Json::parse(R"({"altUploadLimitBytesPerSec":18446744073709551615})")},
      {"rule without name", withRule([](Json& r) { r.erase("name"); })},
      {"rule with text count", withRule([](Json& r) { r["lastItemCount"] = "3"; })},
      {"rule with unknown category", withRule([](Json& r) { r["category"] = "ebooks"; })},
      {"rule with text date", withRule([](Json& r) { r["lastCheckedAt"] = "yesterday"; })},
      {"rule as text", Json{{"rssRules", {"rule"}}}},
      {"rules not a list", Json{{"rssRules", "none"}}},
      {"schedule without end", Json::parse(R"({"speedSchedule":{"isEnabled":true,"turtleStartHour":1}})")},
      {"schedule as text", Json{{"speedSchedule", "off"}}},
      {"not an object", Json::array()},
  };
  for (const auto& [what, json] : failing) EXPECT_THROW((void)json.get<TorrentSettings>(), JSONDecodeError) << what;
  // The unchanged rule decodes, which shows that the rule failures above come from the changes and
  // not from the wrapping.
  EXPECT_EQ((Json{{"rssRules", {goodRule}}}).get<TorrentSettings>().rssRules, std::vector<RSSFeedRule>{sampleRule("A")});
}

TEST(RSSFeedRule, RequiredKeysAndDates) {
  Json goodRule = sampleRule("A");
  // A rule's two optional keys may be missing or null; its other nine are required.
  Json nulls = goodRule;
  nulls["lastCheckedAt"] = nullptr;
  nulls["lastError"] = nullptr;
  EXPECT_EQ(nulls.get<RSSFeedRule>(), sampleRule("A"));
  // The far edges that a date holds still read back as themselves after a save.
  for (double seconds : {8'021'692'800.0, -9'978'307'200.0, 0.5}) {
    Json dated = goodRule;
    dated["lastCheckedAt"] = seconds;
    auto rule = dated.get<RSSFeedRule>();
    ASSERT_TRUE(rule.lastCheckedAt);
    // Equality here is exact, so the saved text must carry enough digits to rebuild the same date.
    EXPECT_EQ(parseJSON(writeJSON(Json(rule))).get<RSSFeedRule>(), rule) << seconds;
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*rule.lastCheckedAt), seconds);
  }
  for (const char* key : {"id", "name", "feedURL", "includePattern", "excludePattern", "category", "autoDownload",
                          "isEnabled", "lastItemCount"}) {
    // Erasing from a fresh copy means exactly one key is missing in each pass.
    Json missing = goodRule;
    missing.erase(key);
    EXPECT_THROW((void)missing.get<RSSFeedRule>(), JSONDecodeError) << key;
  }
  // Dates a clock cannot hold are refused rather than wrapped round.
  for (double seconds : {5e10, -1e10, 9'000'000'001.0}) {
    Json dated = goodRule;
    dated["lastCheckedAt"] = seconds;
    // The first and last values lie above the accepted edge of 8,021,692,800, and -1e10 lies below
    // -9,978,307,200.
    EXPECT_THROW((void)dated.get<RSSFeedRule>(), JSONDecodeError) << seconds;
  }
}

TEST(TorrentSettings, RuleOrderMatters) {
  TorrentSettings a, b;
  a.rssRules = {sampleRule("1"), sampleRule("2")};
  b.rssRules = {sampleRule("2"), sampleRule("1")};
  // The same two rules in another order are different settings, so reordering them counts as a
  // change.
  EXPECT_NE(a, b);
}

TEST(SpeedScheduleConfig, TurtleWindow) {
  struct Case {
    SpeedScheduleConfig schedule;
    int hour;
    int minute;
    bool active;
  };
  // The start hour is included and the end hour is not: with 9 to 18, 17:59 is active and 18:00 is
  // not. When the start is later than the end the window crosses midnight, so 22 to 6 covers 23:30
  // and 5:59 but not 21:00. The first row shows that a disabled schedule wins over the equal-hours
  // rule.
  const Case cases[] = {
      {{false, 0, 0}, 12, 0, false},
      {{true, 9, 9}, 3, 0, true},   // equal hours: the whole day
      {{true, 9, 18}, 9, 0, true},  {{true, 9, 18}, 17, 59, true}, {{true, 9, 18}, 18, 0, false},
      {{true, 9, 18}, 8, 59, false},
      {{true, 22, 6}, 23, 30, true}, {{true, 22, 6}, 5, 59, true}, {{true, 22, 6}, 6, 0, false},
      {{true, 22, 6}, 21, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.schedule.isTurtleWindowActive(atUTC(c.hour, c.minute), utcHour), c.active)
        << c.schedule.turtleStartHour << "-" << c.schedule.turtleEndHour << " at " << c.hour << ":" << c.minute;
  EXPECT_THROW((void)Json::parse(R"({"isEnabled":true,"turtleStartHour":1,"turtleEndHour":"2"})").get<SpeedScheduleConfig>(),
               JSONDecodeError);
}

TEST(SpeedScheduleConfig, ClampingConstructorAndWindowText) {
  struct Case {
    std::int64_t start, end;
    std::int64_t clampedStart, clampedEnd;
    const char* text;
  };
  // The constructor clamps each hour to 0 through 23 on its own: -3 becomes 0 and 25 becomes 23.
  // The text pads hours to two digits and joins them with an en dash, and an overnight window
  // keeps its order.
  const Case cases[] = {
      {9, 18, 9, 18, "09:00\u201318:00"},
      {-3, 25, 0, 23, "00:00\u201323:00"},
      {22, 6, 22, 6, "22:00\u201306:00"},
  };
  for (const auto& c : cases) {
    SpeedScheduleConfig schedule(true, c.start, c.end);
    EXPECT_EQ(schedule.turtleStartHour, c.clampedStart);
    EXPECT_EQ(schedule.turtleEndHour, c.clampedEnd);
    EXPECT_EQ(schedule.formattedWindow(), c.text);
  }
  EXPECT_EQ(SpeedScheduleConfig{}, SpeedScheduleConfig(false, 9, 18));

  // Stored hours are taken as they are: start 30 never matches, so only hours below 6 are open.
  auto decoded = Json::parse(R"({"isEnabled":true,"turtleStartHour":30,"turtleEndHour":6})").get<SpeedScheduleConfig>();
  // Decoding bypasses the clamping of the constructor, which would have turned 30 into 23.
  EXPECT_EQ(decoded.turtleStartHour, 30);
  EXPECT_TRUE(decoded.isTurtleWindowActive(atUTC(5, 59), utcHour));
  EXPECT_FALSE(decoded.isTurtleWindowActive(atUTC(6, 0), utcHour));
  // Start 30 is later than end 6, so this is read as an overnight window: 23 is neither at least
  // 30 nor below 6. With a clamped start of 23 it would be active.
  EXPECT_FALSE(decoded.isTurtleWindowActive(atUTC(23, 0), utcHour));
  EXPECT_THROW((void)Json::parse(R"({"isEnabled":true,"turtleStartHour":1})").get<SpeedScheduleConfig>(),
               JSONDecodeError);
}

TEST(TorrentSettings, EffectiveLimits) {
  ManualClock clock;
  TorrentSettings s;
  s.globalDownloadLimitBytesPerSec = 1000;
  // A stored 0 and an absent limit both come out as no limit.
  s.globalUploadLimitBytesPerSec = 0;
  s.altDownloadLimitBytesPerSec = 0;
  s.altUploadLimitBytesPerSec = 300;
  clock.setWall(atUTC(12, 0));
  EXPECT_EQ(s.effectiveDownloadLimitBytesPerSec(clock, utcHour), 1000);
  EXPECT_EQ(s.effectiveUploadLimitBytesPerSec(clock, utcHour), std::nullopt);  // 0 is unlimited
  EXPECT_FALSE(s.isEffectiveTurtleMode(clock, utcHour));

  // The manual switch alone selects the alternative limits; the schedule is still at its disabled
  // default.
  s.altSpeedEnabled = true;
  EXPECT_EQ(s.effectiveDownloadLimitBytesPerSec(clock, utcHour), std::nullopt);  // alt 0, not the global 1000
  EXPECT_EQ(s.effectiveUploadLimitBytesPerSec(clock, utcHour), 300);

  s.altSpeedEnabled = false;
  // Now the schedule alone must do it, with the switch off again: 23:30 falls inside 22 to 6.
  s.speedSchedule = {true, 22, 6};
  clock.setWall(atUTC(23, 30));
  EXPECT_TRUE(s.isEffectiveTurtleMode(clock, utcHour));
  EXPECT_EQ(s.effectiveUploadLimitBytesPerSec(clock, utcHour), 300);
  // The end hour is already outside the window, so moving the clock is enough to bring back the
  // global limit; the settings do not change.
  clock.setWall(atUTC(6, 0));
  EXPECT_FALSE(s.isEffectiveTurtleMode(clock, utcHour));
  EXPECT_EQ(s.effectiveDownloadLimitBytesPerSec(clock, utcHour), 1000);
}

}  // namespace
}  // namespace zarn
