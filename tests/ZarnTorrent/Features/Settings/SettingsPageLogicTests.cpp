// The settings page without Qt: which fields each control writes, its conversions and
// bounds, the status lines and the texts in both languages.

#include <gtest/gtest.h>

#include <set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Features/Settings/SettingsPageLogic.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "tests/ZarnTorrent/Features/Settings/SettingsPageTestSupport.h"

namespace zarn {
namespace {

namespace SPL = SettingsPageLogic;
using SettingsKeys = std::set<std::string>;

// The third argument and the sets expected below go together: a nested field is named by its
// dotted path, such as speedSchedule.isEnabled, so a row can tell the schedule's start hour from
// its end hour.
SettingsKeys settingsKeysChanged(const TorrentSettings& before, const TorrentSettings& after) {
  return test::settingsKeysChanged(before, after, true);
}

TorrentSettings settingsPageBase() {
  auto s = TorrentSettings::defaults();
  s.defaultSaveDirectoryPath = "/home/u/Downloads";
  return s;
}

// Each row is flipped away from whatever the defaults show, so the table needs no column for the
// starting state and still holds if a default changes.
TEST(SettingsPageLogic, EachSwitchWritesItsOwnFieldOnly) {
  struct Case {
    SPL::Switch control;
    // The whole set of changed keys. It is compared for equality, so a stray extra write fails the
    // row just as a missing one does.
    SettingsKeys keys;
  };
  const Case cases[] = {
      {SPL::Switch::autoSyncCatalog, {"autoSyncDiscoverCatalog"}},
      {SPL::Switch::smartSubfolders, {"smartCategorySubfolders"}},
      {SPL::Switch::watchFolderEnabled, {"watchFolderEnabled"}},
      {SPL::Switch::deleteWatchedFiles, {"deleteWatchedTorrentFiles"}},
      {SPL::Switch::natPMP, {"enableNATPMP"}},
      {SPL::Switch::upnp, {"enableUPnP"}},
      {SPL::Switch::dht, {"enableDHT"}},
      {SPL::Switch::peerExchangeAndLSD, {"enablePEX", "enableLSD"}},
      {SPL::Switch::autoBoostTrackers, {"autoBoostPublicTrackers"}},
      {SPL::Switch::webSeed, {"enableWebSeed"}},
      {SPL::Switch::speedSchedule, {"speedSchedule.isEnabled"}},
      {SPL::Switch::preventSleep, {"preventSystemSleep"}},
      {SPL::Switch::clipboardMagnets, {"monitorClipboardForMagnets"}},
      {SPL::Switch::sequentialByDefault, {"defaultSequentialDownload"}},
      {SPL::Switch::launcherProgress, {"enableDockProgressBadge"}},
      {SPL::Switch::liveTile, {"enableZarnNotchLiveTile"}},
      {SPL::Switch::completionNotice, {"notifyOnCompletion"}},
      {SPL::Switch::confirmQuit, {"confirmQuitWithActiveTransfers"}},
  };
  const auto before = settingsPageBase();
  for (const auto& c : cases) {
    // The enum has no printed name here, so the trace shows its number, which identifies the
    // failing row.
    SCOPED_TRACE(static_cast<int>(c.control));
    // The row with two keys also needs PEX and LSD to start out equal. If they differed, writing
    // one value to both would change just one of them and the expected pair would not match.
    const bool was = SPL::isOn(before, c.control);
    const auto after = SPL::withSwitch(before, c.control, !was);
    EXPECT_EQ(SPL::isOn(after, c.control), !was);
    EXPECT_EQ(settingsKeysChanged(before, after), c.keys);
  }
}

// The combined switch reads one field but writes two. Settings in which the two differ are
// therefore shown by PEX, and the next flip brings both into line.
TEST(SettingsPageLogic, DefaultSwitchesAndThePeerExchangeSwitchShowingPEXAlone) {
  const auto s = settingsPageBase();
  // Rows 2 to 8 of the automation card: all on but sequential download.
  for (auto control : {SPL::Switch::preventSleep, SPL::Switch::clipboardMagnets, SPL::Switch::launcherProgress,
                       SPL::Switch::liveTile, SPL::Switch::completionNotice, SPL::Switch::confirmQuit}) {
    EXPECT_TRUE(SPL::isOn(s, control));
  }
  EXPECT_FALSE(SPL::isOn(s, SPL::Switch::sequentialByDefault));
  EXPECT_FALSE(SPL::isOn(s, SPL::Switch::speedSchedule));

  // PEX off with LSD on is the telling mix: a switch that showed either field, or LSD, would read
  // as on here.
  auto differing = s;
  differing.enablePEX = false;
  differing.enableLSD = true;
  EXPECT_FALSE(SPL::isOn(differing, SPL::Switch::peerExchangeAndLSD));
  // From the mixed state, switching on has to raise PEX and leave LSD on, so both end up true.
  const auto on = SPL::withSwitch(differing, SPL::Switch::peerExchangeAndLSD, true);
  EXPECT_TRUE(on.enablePEX && on.enableLSD);
  const auto off = SPL::withSwitch(s, SPL::Switch::peerExchangeAndLSD, false);
  EXPECT_FALSE(off.enablePEX || off.enableLSD);
}

// An entry outside the range is moved to the nearest bound, not refused or wrapped: 205 peers
// become 200, hour -1 becomes 0 and hour 24 becomes 23.
TEST(SettingsPageLogic, SteppersStayInTheirRangesAndTitleTheirValues) {
  struct Case {
    SPL::Stepper control;
    // Signed and wide, so an entry below zero such as -1 reaches the bounds check as it was
    // entered.
    std::int64_t entered;
    std::int64_t stored;
    std::string english;
    std::string turkish;
    std::string key;
  };
  const Case cases[] = {
      {SPL::Stepper::maxPeers, 70, 70, "Max Peers per Torrent: 70", "Torrent Başına Maksimum Eş: 70", "maxPeersPerTorrent"},
      {SPL::Stepper::maxPeers, 10, 15, "Max Peers per Torrent: 15", "Torrent Başına Maksimum Eş: 15", "maxPeersPerTorrent"},
      {SPL::Stepper::maxPeers, 205, 200, "Max Peers per Torrent: 200", "Torrent Başına Maksimum Eş: 200",
       "maxPeersPerTorrent"},
      {SPL::Stepper::maxActiveDownloads, 0, 0, "Max Active Downloads: Unlimited", "Maks. Aktif İndirme: Sınırsız",
       "maxActiveDownloads"},
      {SPL::Stepper::maxActiveDownloads, 1, 1, "Max Active Downloads: 1", "Maks. Aktif İndirme: 1", "maxActiveDownloads"},
      {SPL::Stepper::maxActiveDownloads, 21, 20, "Max Active Downloads: 20", "Maks. Aktif İndirme: 20",
       "maxActiveDownloads"},
      {SPL::Stepper::maxActiveSeeds, 0, 0, "Max Active Seeds: Unlimited", "Maks. Aktif Paylaşım: Sınırsız",
       "maxActiveSeeds"},
      {SPL::Stepper::maxActiveSeeds, 26, 25, "Max Active Seeds: 25", "Maks. Aktif Paylaşım: 25", "maxActiveSeeds"},
      {SPL::Stepper::scheduleStartHour, 10, 10, "Turtle Start: 10:00", "Başlangıç: 10:00", "speedSchedule.turtleStartHour"},
      {SPL::Stepper::scheduleStartHour, -1, 0, "Turtle Start: 00:00", "Başlangıç: 00:00", "speedSchedule.turtleStartHour"},
      {SPL::Stepper::scheduleEndHour, 24, 23, "Full Speed At: 23:00", "Tam Hız Saati: 23:00", "speedSchedule.turtleEndHour"},
      {SPL::Stepper::scheduleEndHour, 9, 9, "Full Speed At: 09:00", "Tam Hız Saati: 09:00", "speedSchedule.turtleEndHour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    const auto before = settingsPageBase();
    const auto after = SPL::withStepper(before, c.control, c.entered);
    // The value is read back from the new settings, which shows that the bound was applied on
    // writing and not just on display.
    EXPECT_EQ(SPL::value(after, c.control), c.stored);
    // Titles are built from the stored value, so an entry of 10 peers reads 15. Zero is a real
    // value for the two active limits and reads as Unlimited, while hours are padded to two
    // digits, as in 09:00.
    EXPECT_EQ(SPL::stepperTitle(after, c.control, ZarnLanguage::en), c.english);
    EXPECT_EQ(SPL::stepperTitle(after, c.control, ZarnLanguage::tr), c.turkish);
    // Storing the number that is already there changes no key, so a row whose result equals the
    // default would fail against a set of one key. Such a row still has its value and titles
    // checked.
    if (c.stored != SPL::value(before, c.control)) {
      EXPECT_EQ(settingsKeysChanged(before, after), SettingsKeys{c.key});
    }
  }
  // The step is checked by itself because the entries above are multiples of 5 and would not show
  // a different one.
  EXPECT_EQ(SPL::range(SPL::Stepper::maxPeers).step, 5);
  EXPECT_EQ(SPL::range(SPL::Stepper::scheduleEndHour).maximum, 23);
}

// Covers both directions between settings and option lists: which option a stored value selects,
// and what picking an option stores. The two must agree, or a pick would not stay selected.
TEST(SettingsPageLogic, ChoicesSelectStoredValuesAndWriteTheirs) {
  auto s = settingsPageBase();
  // Indexes count from 0 in the order of the labels, so 2 is the third cache size, after 16 MB and
  // 32 MB.
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::ramCacheSize), 2);   // 64 MB
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::downloadLimit), 0);  // Unlimited
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::uploadLimit), 0);
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::seedingRatio), 3);   // 2.0×

  // Hand-edited values match no option and stay until one is picked.
  s.ramCacheSizeMB = 100;
  s.globalDownloadLimitBytesPerSec = 3'000'000;
  s.stopSeedingAtRatio = 1.5;
  // Each value lies between two options: 100 between 64 and 128, 3,000,000 between 2 and 5
  // million, and 1.5 between 1.0 and 2.0. The answer is -1 in each case, so no value is rounded to
  // its nearest option.
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::ramCacheSize), -1);
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::downloadLimit), -1);
  EXPECT_EQ(SPL::selectedIndex(s, SPL::Choice::seedingRatio), -1);

  struct Case {
    SPL::Choice control;
    int index;
    std::string key;
    // Being Json, the column can hold whole numbers, fractions and null side by side.
    Json stored;  // null: the key is absent
  };
  const Case cases[] = {
      {SPL::Choice::ramCacheSize, 5, "ramCacheSizeMB", 512},
      {SPL::Choice::downloadLimit, 0, "globalDownloadLimitBytesPerSec", nullptr},
      {SPL::Choice::downloadLimit, 1, "globalDownloadLimitBytesPerSec", 2'000'000},
      {SPL::Choice::uploadLimit, 1, "globalUploadLimitBytesPerSec", 250'000},
      {SPL::Choice::uploadLimit, 5, "globalUploadLimitBytesPerSec", 5'000'000},
      {SPL::Choice::seedingRatio, 0, "stopSeedingAtRatio", nullptr},
      {SPL::Choice::seedingRatio, 1, "stopSeedingAtRatio", 0.5},
      {SPL::Choice::seedingRatio, 4, "stopSeedingAtRatio", 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.index));
    auto before = settingsPageBase();
    // Gives the Unlimited row something to remove. With no limit stored, picking index 0 would
    // change no key and the check of changed keys would fail.
    before.globalDownloadLimitBytesPerSec = 10'000'000;
    const auto after = SPL::withChoice(before, c.control, c.index);
    // The check runs on the JSON form because that is where Unlimited shows itself: the key is
    // left out instead of being written as 0 or null.
    const Json json = after;
    if (c.stored.is_null()) {
      EXPECT_FALSE(json.contains(c.key));
    } else {
      // Rates are counted in decimal units, so the option 250 KB/s stores 250000 and 2 MB/s stores
      // 2000000.
      EXPECT_EQ(json.at(c.key), c.stored);
    }
    EXPECT_EQ(SPL::selectedIndex(after, c.control), c.index);
    // This holds only for rows that pick something other than the starting value. A row for 64 MB
    // or for ratio 2.0 would change nothing and fail here.
    EXPECT_EQ(settingsKeysChanged(before, after), SettingsKeys{c.key});
  }
  // An index outside the list returns the settings untouched. That covers 9, beyond the five
  // ratios, and -1, which selectedIndex gives when no option matches.
  EXPECT_EQ(SPL::withChoice(settingsPageBase(), SPL::Choice::seedingRatio, 9), settingsPageBase());
  EXPECT_EQ(SPL::withChoice(settingsPageBase(), SPL::Choice::downloadLimit, -1), settingsPageBase());
}

TEST(SettingsPageLogic, ChoiceLabelsTranslateOnlyUnlimited) {
  using V = std::vector<std::string>;
  // The position of a label is the index the other calls use: "512 MB" stands at 5, and choosing 5
  // stores 512. An option inserted in the middle would shift the indexes after it.
  EXPECT_EQ(SPL::choiceLabels(SPL::Choice::ramCacheSize, ZarnLanguage::tr),
            (V{"16 MB", "32 MB", "64 MB", "128 MB", "256 MB", "512 MB"}));
  EXPECT_EQ(SPL::choiceLabels(SPL::Choice::downloadLimit, ZarnLanguage::en),
            (V{"Unlimited", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s"}));
  EXPECT_EQ(SPL::choiceLabels(SPL::Choice::uploadLimit, ZarnLanguage::tr),
            (V{"Sınırsız", "250 KB/s", "500 KB/s", "1 MB/s", "2 MB/s", "5 MB/s"}));
  // Ratios keep the decimal point in Turkish too, where a comma would be usual, because the number
  // labels are the same in both languages.
  EXPECT_EQ(SPL::choiceLabels(SPL::Choice::seedingRatio, ZarnLanguage::tr), (V{"Sınırsız", "0.5×", "1.0×", "2.0×", "5.0×"}));
}

// Typed or picked text becomes a setting in three ways: a port is moved into its range, a blank
// address or interface clears the setting, and a folder is stored as given.
TEST(SettingsPageLogic, FreeTextConversions) {
  struct PortCase {
    // Wider than the stored port on purpose. Cut down to 16 bits before the check, 70000 would
    // turn into 4464 and pass as a valid port.
    std::int64_t entered;
    std::uint16_t stored;
  };
  // The lowest port is 1024, so 80, 0 and -5 all end there. The bounds 1024 and 65535 are
  // themselves allowed and come back unchanged.
  for (const auto& c : std::initializer_list<PortCase>{
           {80, 1024}, {70000, 65535}, {0, 1024}, {-5, 1024}, {1024, 1024}, {6881, 6881}, {65535, 65535}}) {
    SCOPED_TRACE(c.entered);
    EXPECT_EQ(SPL::withListenPort(settingsPageBase(), c.entered).listenPort, c.stored);
  }

  struct TextCase {
    std::string typed;
    std::optional<std::string> stored;
  };
  for (const auto& c : std::initializer_list<TextCase>{{"", std::nullopt},
                                                        {"   \n", std::nullopt},
                                                        {" https://cat.example/d.json\n", "https://cat.example/d.json"},
                                                        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"}}) {
    SCOPED_TRACE(c.typed);
    auto before = settingsPageBase();
    // An old address is stored first, so that the blank rows, which clear it, also count as a
    // change of the key.
    before.discoverCatalogURL = "http://old";
    // White space at both ends, line breaks included, is cut before the text is judged. Three
    // spaces and a line break thus leave nothing and clear the address, exactly as an empty field
    // does.
    const auto after = SPL::withCatalogURL(before, c.typed);
    EXPECT_EQ(after.discoverCatalogURL, c.stored);
    EXPECT_EQ(settingsKeysChanged(before, after), SettingsKeys{"discoverCatalogURL"});
  }

  auto bound = SPL::withBoundInterface(settingsPageBase(), "veth-zt0");
  EXPECT_EQ(bound.boundNetworkInterface, "veth-zt0");
  // The empty name stands for any interface. It removes the setting instead of storing an empty
  // string, and the next check confirms that the key leaves the JSON as well.
  EXPECT_EQ(SPL::withBoundInterface(bound, "").boundNetworkInterface, std::nullopt);
  EXPECT_FALSE(Json(SPL::withBoundInterface(bound, "")).contains("boundNetworkInterface"));
  EXPECT_EQ(SPL::anyInterfaceLabel(ZarnLanguage::tr), "Tüm Arayüzler (Kapalı)");

  const auto before = settingsPageBase();
  // Picking a folder also switches watching on, in the same new settings value. The download
  // folder below has no such partner and changes one key.
  const auto watching = SPL::withWatchFolder(before, "/srv/watch");
  EXPECT_EQ(settingsKeysChanged(before, watching), (SettingsKeys{"watchFolderPath", "watchFolderEnabled"}));
  EXPECT_TRUE(watching.watchFolderEnabled);
  EXPECT_EQ(watching.watchFolderPath, "/srv/watch");
  const auto moved = SPL::withDownloadFolder(before, "/srv/films");
  EXPECT_EQ(settingsKeysChanged(before, moved), SettingsKeys{"defaultSaveDirectoryPath"});
  // Without a folder the line is a translated placeholder. With one it is the bare path, the same
  // in each language.
  EXPECT_EQ(SPL::watchFolderLine(before, ZarnLanguage::en), "No watch folder selected");
  EXPECT_EQ(SPL::watchFolderLine(before, ZarnLanguage::tr), "İzleme klasörü seçilmedi");
  EXPECT_EQ(SPL::watchFolderLine(watching, ZarnLanguage::tr), "/srv/watch");
}

TEST(SettingsPageLogic, StatusLines) {
  DiskCacheStats cache = DiskCacheStats::empty();
  // With no hits or misses counted the rate is shown as 0%, so the case where the total is zero
  // needs its own answer instead of a division.
  EXPECT_EQ(SPL::cacheHitLine(cache, 64), "Hit: 0% · 0 B / 64 MB");
  cache.cacheHits = 2;
  cache.cacheMisses = 1;
  cache.cachedBytes = 1'500'000;
  cache.openFileDescriptors = 3;
  cache.totalVerifiedWrites = 12;
  // Two hits in three lookups are 66.7 percent, rounded to 67. The 1,500,000 bytes are shown in
  // decimal units as 1.5 MB, and the 128 comes from the argument, not from the statistics.
  EXPECT_EQ(SPL::cacheHitLine(cache, 128), "Hit: 67% · 1.5 MB / 128 MB");
  EXPECT_EQ(SPL::descriptorPoolLine(cache), "FD Pool: 3/64 · Writes: 12");

  DiscoverCatalogSyncMeta meta;
  meta.catalogVersion = "2026.12";
  meta.providerCount = 12;
  meta.itemCount = 40;
  EXPECT_EQ(SPL::catalogStatusLine(meta, ZarnLanguage::en), "v2026.12 · 12 engines · 40 picks");
  EXPECT_EQ(SPL::catalogStatusLine(meta, ZarnLanguage::tr), "v2026.12 · 12 motor · 40 seçki");
  EXPECT_EQ(SPL::catalogNotice(meta, ZarnLanguage::en), std::nullopt);
  // An empty error counts the same as none at all, so the page does not show a notice with nothing
  // after the colon.
  meta.lastError = "";
  EXPECT_EQ(SPL::catalogNotice(meta, ZarnLanguage::en), std::nullopt);
  meta.lastError = "HTTP 404";
  EXPECT_EQ(SPL::catalogNotice(meta, ZarnLanguage::en), "Last sync notice: HTTP 404");
  // Only the words before the colon are translated; the error itself is passed through as stored.
  EXPECT_EQ(SPL::catalogNotice(meta, ZarnLanguage::tr), "Son eşitleme notu: HTTP 404");

  // This one snapshot is changed step by step until the end of the test, so later checks run with
  // the earlier fields still set.
  EngineTelemetrySnapshot t = EngineTelemetrySnapshot::empty;
  EXPECT_EQ(SPL::interfaceStatus(t), std::nullopt);
  // An empty interface name is treated like a missing one: there is no status at all, not one that
  // reads offline.
  t.vpnBoundInterface = "";
  EXPECT_EQ(SPL::interfaceStatus(t), std::nullopt);
  t.vpnBoundInterface = "veth-zt0";
  t.vpnInterfaceOnline = true;
  EXPECT_EQ(SPL::interfaceStatus(t)->text, "veth-zt0 ONLINE");
  t.vpnInterfaceOnline = false;
  // The call takes no language, so this wording is the same whatever the page is set to.
  EXPECT_EQ(SPL::interfaceStatus(t)->text, "veth-zt0 OFFLINE — PAUSED");
  EXPECT_FALSE(SPL::interfaceStatus(t)->online);

  t.blockedIPRulesCount = 3;
  t.autoBannedPeersCount = 1;
  t.blockedPeerAttempts = 42;
  // The three counts differ, so two of them swapped in the text would show up.
  EXPECT_EQ(SPL::blocklistCountsLine(t, ZarnLanguage::en), "3 range rules · 1 auto-banned corrupt peers · 42 blocked");
  EXPECT_EQ(SPL::blocklistCountsLine(t, ZarnLanguage::tr), "3 IP kuralı · 1 bozuk parça yasaklısı · 42 engellendi");

  struct PortCase {
    std::uint16_t listening;
    std::optional<std::uint16_t> mapped;
    std::optional<std::string> method;
    SPL::PortStatusKind kind;
    std::string text;
  };
  // A mapping needs both a port and a method, and it then wins over the listening port. The row
  // with 0 and 60000 shows that the text carries the mapped port and that a mapping counts even
  // without a listening port.
  for (const auto& c : std::initializer_list<PortCase>{
           {0, std::nullopt, std::nullopt, SPL::PortStatusKind::none, ""},
           {51413, std::nullopt, std::nullopt, SPL::PortStatusKind::listening, "Listening :51413"},
           {51413, 51413, std::string("UPnP IGD"), SPL::PortStatusKind::mapped, "UPnP IGD :51413"},
           {0, 60000, std::string("NAT-PMP"), SPL::PortStatusKind::mapped, "NAT-PMP :60000"},
           // A port without a method is no mapping.
           {6881, 6881, std::nullopt, SPL::PortStatusKind::listening, "Listening :6881"}}) {
    SCOPED_TRACE(c.text);
    // All three fields are written for each row, so nothing is left over from the row before.
    t.listeningPort = c.listening;
    t.mappedExternalPort = c.mapped;
    t.portMappingMethod = c.method;
    const auto status = SPL::portStatus(t);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.text, c.text);
  }
}

// The title is built from the stored hours, and the settings are carried from step to step, so
// each expected window includes the earlier edits.
TEST(SettingsPageLogic, ScheduleTitleFollowsTheHours) {
  auto s = settingsPageBase();
  EXPECT_EQ(SPL::scheduleSwitchTitle(s, ZarnLanguage::en),
            "Scheduled Turtle Mode (Work-hours throttle, Night Full Speed): 09:00–18:00");
  s = SPL::withStepper(s, SPL::Stepper::scheduleStartHour, 10);
  EXPECT_EQ(SPL::scheduleSwitchTitle(s, ZarnLanguage::tr),
            "Zamanlı Kaplumbağa Modu (Çalışma saatlerinde limit, gece tam hız): 10:00–18:00");
  // Equal hours and a window across midnight are stored as set.
  s = SPL::withStepper(s, SPL::Stepper::scheduleEndHour, 10);
  // Only the end of the text is compared, since the wording before the hours was checked in full
  // above.
  EXPECT_TRUE(SPL::scheduleSwitchTitle(s, ZarnLanguage::en).ends_with("10:00–10:00"));
  // Each hour is bounded by itself and not against the other. A start of 22 with an end of 6 is
  // neither swapped nor pulled together.
  s = SPL::withStepper(SPL::withStepper(s, SPL::Stepper::scheduleStartHour, 22), SPL::Stepper::scheduleEndHour, 6);
  EXPECT_TRUE(SPL::scheduleSwitchTitle(s, ZarnLanguage::en).ends_with("22:00–06:00"));
  // Off and on again keeps the hours.
  const auto again = SPL::withSwitch(SPL::withSwitch(s, SPL::Switch::speedSchedule, true), SPL::Switch::speedSchedule, false);
  // The inner call switches the schedule on and the outer one off, and the hours come through
  // both.
  EXPECT_EQ(again.speedSchedule.turtleStartHour, 22);
  EXPECT_EQ(again.speedSchedule.turtleEndHour, 6);
}

TEST(SettingsPageLogic, LegendAndTextsInBothLanguages) {
  std::vector<std::pair<TorrentCategory, std::string>> en;
  // Collected in the order given, so the comparison fixes the order of the dots as well as each
  // category and its label.
  for (const auto& dot : SPL::launcherLegend(ZarnLanguage::en)) en.emplace_back(dot.category, dot.label);
  EXPECT_EQ(en, (std::vector<std::pair<TorrentCategory, std::string>>{{TorrentCategory::movies, "Video"},
                                                                       {TorrentCategory::music, "Audio"},
                                                                       {TorrentCategory::software, "Software"},
                                                                       {TorrentCategory::linuxISO, "ISO"},
                                                                       {TorrentCategory::games, "Games"},
                                                                       {TorrentCategory::documents, "Docs"}}));
  std::vector<std::string> tr;
  for (const auto& dot : SPL::launcherLegend(ZarnLanguage::tr)) tr.push_back(dot.label);
  EXPECT_EQ(tr, (std::vector<std::string>{"Film", "Müzik", "Yazılım", "ISO", "Oyun", "Belge"}));

  const auto english = SPL::texts(ZarnLanguage::en);
  const auto turkish = SPL::texts(ZarnLanguage::tr);
  // Must stop the test when it fails, because the loop reads both tables with one index and would
  // run past the end of a shorter Turkish one.
  ASSERT_EQ(english.size(), turkish.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i].first);
    // insert reports false for a name already seen. Names have to be unique because the lookup
    // below stops at the first match and would hide a second entry.
    EXPECT_TRUE(names.insert(english[i].first).second);
    EXPECT_FALSE(english[i].second.empty());
    EXPECT_FALSE(turkish[i].second.empty());
  }
  // Returns an empty string for an unknown name, so a renamed text fails its comparison with the
  // name of the check still visible, and the remaining checks go on.
  const auto find = [](const auto& table, const std::string& name) {
    for (const auto& [n, text] : table) {
      if (n == name) return text;
    }
    return std::string();
  };
  // A few texts as shown, with this desktop's words for the other system's.
  EXPECT_EQ(find(english, "automationTitle"), "Power, Behavior & Linux Integration");
  EXPECT_EQ(find(turkish, "automationTitle"), "Güç, Davranış & Linux Entegrasyonu");
  EXPECT_EQ(find(english, "confirmQuit"), "Confirm before quitting (Ctrl+Q) while downloads are active");
  EXPECT_EQ(find(turkish, "launchAtLogin"), "Linux açılışında ZarnTorrent'i başlat");
  EXPECT_EQ(find(english, "refreshInterfacesHelp"), "Refresh active Linux interfaces");
  EXPECT_EQ(find(turkish, "peerExchange"), "Eş Paylaşımı / PEX (BEP 11) & Yerel Ağ LSD (BEP 14)");
  EXPECT_EQ(find(english, "mapPortNow"), "Map Port Now");
  EXPECT_EQ(find(turkish, "mapPortNow"), "Portu Eşle");
  EXPECT_EQ(find(english, "performanceTitle"), "Turbo Engine & Zero-IOPS RAM Cache");
  for (const auto& [name, text] : english) {
    SCOPED_TRACE(name);
    // The search is by substring and respects case, so an English text with a word such as
    // "Machine" would fail here as well.
    EXPECT_EQ(text.find("Mac"), std::string::npos);
    EXPECT_EQ(text.find("Apple"), std::string::npos);
    EXPECT_EQ(text.find("Dock"), std::string::npos);
    EXPECT_EQ(text.find("⌘"), std::string::npos);
  }
}

}  // namespace
}  // namespace zarn
