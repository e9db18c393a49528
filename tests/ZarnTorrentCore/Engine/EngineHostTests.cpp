#include <signal.h>
#include <unistd.h>

#include <future>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/support/NetnsSupport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/SessionBus.h"

namespace zarn {
namespace {

using namespace enginetest;

const std::string kTool = ZARN_ENGINE_HOST_TOOL;

Json reportLine(const std::string& output) {
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "not one line: " << output;
  auto line = parseJSON(output);
  EXPECT_TRUE(line.contains("torrents") && line.contains("startMs") && line.contains("shutdownMs")) << output;
  return line;
}

TEST(EngineHost, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--seconds", "3"},
      {"--home", "x", "--until-complete"},
      {"--home", "x", "--seconds", "0"},
      {"--home", "x", "--seconds", "2", "--until-complete", "--timeout", "3"},
      {"--home", "x", "--plugin", "webhook"},
      {"--home", "x", "--frobnicate"},
      {"--home", "x", "--add", "a.torrent"},
      {"--home", "x", "--save", "downloads"},
      {"--home", "x", "--save", "downloads", "--add"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test::runProgram(argv, 30s);
    EXPECT_EQ(result.exitCode, 2) << args.size();
    EXPECT_TRUE(result.output.empty());
    EXPECT_NE(result.errors.find("usage: engine-host"), std::string::npos);
  }
}

// A "queue.json" written as the command-line program writes it: a .torrent seeded by
// python3-libtorrent, another by aria2, both found through opentracker, and a magnet
// link whose metadata comes from aria2. The engine restores and downloads all three.
TEST(EngineHost, RestoresAndDownloadsAQueueWrittenByTheCommandLineProgram) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("aria2c") || !test::haveProgram("opentracker")) GTEST_SKIP() << "aria2 or opentracker missing";
  test::TempDir dir;
  const auto home = dir / "home";
  auto one = test::makeSampleTorrent("one", {{{"one.bin"}, 200000}}, 16384, false, 21);
  auto two = test::makeSampleTorrent("two", {{{"a.bin"}, 50000}, {{"b.bin"}, 70000}}, 16384, true, 22);
  auto three = test::makeSampleTorrent("three", {{{"three.bin"}, 90000}}, 16384, false, 23);
  const std::vector<const test::SampleTorrent*> samples{&one, &two, &three};
  std::vector<std::string> hashes;
  for (auto* s : samples) hashes.push_back(s->metainfo->infoHash.hexString());
  test::OpenTrackerServer tracker(hashes);

  swarmtest::SampleSeed libtorrentSeed(one, dir / "lt", "one");
  ASSERT_TRUE(libtorrentSeed.port);
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), one.metainfo->infoHash, *libtorrentSeed.port);
  std::vector<std::unique_ptr<test::ServerProcess>> aria2;
  for (auto* s : {&two, &three}) {
    const auto name = s->metainfo->name;
    test::writeSampleFiles(*s, dir / ("aria2-" + name));
    auto torrentPath = swarmtest::writeTorrentFile(*s, dir / (name + ".torrent"));
    const auto port = test::freeLoopbackPort();
    aria2.push_back(std::make_unique<test::ServerProcess>(std::vector<std::string>{
        "aria2c", "--no-conf", "--quiet=true", "--dir=" + (dir / ("aria2-" + name)).string(), "--check-integrity=true",
        "--seed-ratio=0.0", "--listen-port=" + std::to_string(port), "--enable-dht=false", "--enable-dht6=false",
        "--bt-enable-lpd=false", "--enable-peer-exchange=false", torrentPath.string()}));
    ASSERT_TRUE(test::waitForPort(port, 30s)) << "aria2 did not start seeding " << name;
    swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), s->metainfo->infoHash, port);
  }

  {
    test::ScopedEnv env("HOME", home.string());
    test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    TorrentPersistenceStore store;
    ASSERT_EQ(store.baseDirectory(), home / ".local/share/Halvorn/ZarnTorrent");
    store.ensureDirectories();
    auto settings = TorrentSettings::defaults();
    settings.listenPort = test::freeLoopbackPort();
    settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
    store.saveSettings(settings);
    std::vector<PersistedTorrentRecord> records;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      PersistedTorrentRecord r;
      r.id = "record-" + std::to_string(i);
      r.infoHashHex = hashes[i];
      r.displayName = samples[i]->metainfo->name;
      r.magnetURI = "magnet:?xt=urn:btih:" + hashes[i];
      r.saveDirectoryPath = (dir / "downloads").string();
      r.status = TorrentStatus::downloading;
      r.extraTrackers = {tracker.httpAnnounceURL()};
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      records.push_back(r);
      if (i < 2) store.saveTorrentFile(samples[i]->metainfo->serializedTorrentData(), hashes[i]);  // the last is a magnet
    }
    store.saveRecords(records);
  }

  auto result = test::runProgram({kTool, "--home", home.string(), "--until-complete", "--timeout", "120"}, 180s);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = reportLine(result.output);
  ASSERT_EQ(line["torrents"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(line["torrents"][i]["infoHashHex"], hashes[i]);
    EXPECT_EQ(line["torrents"][i]["status"], "seeding");
    EXPECT_EQ(test::readTorrentFiles(*samples[i]->metainfo, dir / "downloads"), samples[i]->content) << i;
  }
  EXPECT_LE(line["shutdownMs"].get<std::int64_t>(), 2500);
  // The magnet's metadata was stored as its .torrent.
  auto stored = home / ".local/share/Halvorn/ZarnTorrent/torrents" / (hashes[2] + ".torrent");
  ASSERT_TRUE(std::filesystem::exists(stored));
  const auto storedText = readText(stored);
  EXPECT_EQ(TorrentMetainfo::parse(Bytes(storedText.begin(), storedText.end())).infoHash, three.metainfo->infoHash);

  // Started again: every torrent seeds from its saved state and nothing is fetched.
  auto again = test::runProgram({kTool, "--home", home.string(), "--seconds", "2"}, 60s);
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  auto second = reportLine(again.output);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second["torrents"][i]["status"], "seeding");
    EXPECT_EQ(second["torrents"][i]["totalDownloadedBytes"], line["torrents"][i]["totalDownloadedBytes"]);
  }
}

// Added from the command line as the add sheet adds them: a .torrent seeded by
// python3-libtorrent and a magnet link seeded by aria2, found through opentracker.
// A second run refuses a .torrent of the same torrent with other trackers and keeps
// the stored file; the webhook plug-in hears of each add.
TEST(EngineHost, AddsATorrentFileAndAMagnetLinkAndRefusesADuplicate) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("aria2c") || !test::haveProgram("opentracker")) GTEST_SKIP() << "aria2 or opentracker missing";
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  auto one = test::makeSampleTorrent("added-one", {{{"one.bin"}, 180000}}, 16384, false, 41);
  auto two = test::makeSampleTorrent("added-two", {{{"a.bin"}, 40000}, {{"b.bin"}, 90000}}, 16384, true, 42);
  const auto oneKey = one.metainfo->infoHash.hexString();
  const auto twoKey = two.metainfo->infoHash.hexString();
  test::OpenTrackerServer tracker({oneKey, twoKey});

  swarmtest::SampleSeed libtorrentSeed(one, dir / "lt", "one");
  ASSERT_TRUE(libtorrentSeed.port);
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), one.metainfo->infoHash, *libtorrentSeed.port);
  swarmtest::Aria2Seed aria2(two, dir / "aria2", "two");
  ASSERT_TRUE(aria2.ready) << "aria2 did not start seeding";
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), two.metainfo->infoHash, aria2.port);

  auto withTrackers = [](const TorrentMetainfo& meta, std::string url) {
    auto copy = meta;
    copy.trackerTiers = {{std::move(url)}};
    return copy.serializedTorrentData();
  };
  const auto oneBytes = withTrackers(*one.metainfo, tracker.httpAnnounceURL());
  const auto otherBytes = withTrackers(*one.metainfo, "http://127.0.0.1:9/other");
  test::writeFile(dir / "one.torrent", std::string(oneBytes.begin(), oneBytes.end()));
  test::writeFile(dir / "other.torrent", std::string(otherBytes.begin(), otherBytes.end()));
  const auto magnet = MagnetURI::buildURI(two.metainfo->infoHash, std::string("added-two"), {tracker.httpAnnounceURL()}, {});

  test::WebhookReceiver receiver;
  {
    test::ScopedEnv env("HOME", home.string());
    test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    TorrentPersistenceStore store;
    store.ensureDirectories();
    auto settings = TorrentSettings::defaults();
    settings.listenPort = test::freeLoopbackPort();
    settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
    store.saveSettings(settings);
  }
  const Json pluginConfig = {
      {"webhook-notifier",
       {{"isEnabled", true},
        {"values", {{"format", "JSON"}, {"webhookURL", receiver.url("/added")}, {"onAdded", "true"}}}}}};
  test::writeFile(state / "plugins-config.json", writeJSON(pluginConfig));

  const auto downloads = dir / "downloads";
  auto result = test::runProgram({kTool, "--home", home.string(), "--add", (dir / "one.torrent").string(), "--add",
                                  magnet, "--save", downloads.string(), "--until-complete", "--timeout", "120"},
                                 180s);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = reportLine(result.output);
  EXPECT_EQ(line["added"], Json::array({Json{{"input", (dir / "one.torrent").string()}, {"infoHashHex", oneKey}},
                                        Json{{"input", magnet}, {"infoHashHex", twoKey}}}));
  ASSERT_EQ(line["torrents"].size(), 2u);
  EXPECT_EQ(line["torrents"][0]["infoHashHex"], twoKey) << "the last add heads index 0";
  for (const auto& torrent : line["torrents"]) EXPECT_EQ(torrent["status"], "seeding");
  EXPECT_EQ(test::readTorrentFiles(*one.metainfo, downloads), one.content);
  EXPECT_EQ(test::readTorrentFiles(*two.metainfo, downloads), two.content);
  const auto storedPath = state / "torrents" / (oneKey + ".torrent");
  EXPECT_EQ(readText(storedPath), std::string(oneBytes.begin(), oneBytes.end()));

  // Completion events come too (their toggle is on by default).
  auto heardAdded = [&] {
    std::multiset<std::string> hashes;
    for (const auto& request : receiver.requests()) {
      auto body = parseJSON(request["body"].get<std::string>());
      if (body["title"] == "Torrent Added") hashes.insert(body["hash"].get<std::string>());
    }
    return hashes;
  };
  EXPECT_TRUE(test::waitUntil([&] { return heardAdded().size() >= 2; }, 30s));
  EXPECT_EQ(heardAdded(), (std::multiset<std::string>{oneKey, twoKey}));

  auto again = test::runProgram({kTool, "--home", home.string(), "--add", (dir / "other.torrent").string(), "--save",
                                 downloads.string(), "--seconds", "2"},
                                60s);
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  auto second = reportLine(again.output);
  EXPECT_EQ(second["added"],
            Json::array({Json{{"input", (dir / "other.torrent").string()},
                              {"error", "Torrent is already in the queue (" + oneKey.substr(0, 8) + "\u2026)."}}}));
  EXPECT_EQ(second["torrents"].size(), 2u);
  EXPECT_EQ(readText(storedPath), std::string(oneBytes.begin(), oneBytes.end())) << "the refused add rewrote the file";
}

// A "queue.json" cut short (a torn write) or holding one entry that does not decode:
// the host restores every whole entry, keeps the original beside it, logs an error,
// and what it saves names every torrent it restored.
TEST(EngineHost, ADamagedQueueIsRestoredAsFarAsItReadsAndKept) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    std::vector<std::size_t> kept = {0, 1};
    std::string logged = "queue.json is damaged";
  };
  // The middle entry broken as a hand edit breaks it: what follows it is still read.
  auto breakMiddle = [](const std::string& from, const std::string& to) {
    return [from, to](std::string whole) {
      whole.replace(whole.find(from, whole.find("\"torrent b\"")), from.size(), to);
      return whole;
    };
  };
  const Case cases[] = {
      {"cut short", [](const std::string& whole) { return whole.substr(0, whole.rfind("\"record-2\"")); }},
      {"an unquoted word in the middle entry", breakMiddle("\"paused\"", "paused"), {0, 2},
       "queue.json is damaged (entry 2 is damaged)"},
      {"a raw tab in the middle entry", breakMiddle("torrent b", "torrent\tb"), {0, 2},
       "queue.json is damaged (entry 2 is damaged)"},
      // A field that does not read takes its default: the entry stays.
      {"an undecodable field",
       [](const std::string& whole) {
         auto json = parseJSON(whole);
         json[2]["addedAt"] = "not a date";
         return writeJSON(json);
       },
       {0, 1, 2},
       "entry 3 (cccccccccccc): \\\"addedAt\\\" could not be read and takes its default"},
      // Hand edits the queue's reader takes but no torrent can be made of.
      {"an invalid info hash",
       [](const std::string& whole) {
         auto json = parseJSON(whole);
         json[2]["infoHashHex"] = "not a hash";
         return writeJSON(json);
       }},
      {"a repeated info hash",
       [](const std::string& whole) {
         auto json = parseJSON(whole);
         json[2]["infoHashHex"] = json[0]["infoHashHex"];
         return writeJSON(json);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto home = dir / "home";
    const auto state = home / ".local/share/Halvorn/ZarnTorrent";
    std::vector<std::string> hashes;
    {
      TorrentPersistenceStore store(state);
      auto settings = TorrentSettings::defaults();
      settings.listenPort = test::freeLoopbackPort();
      settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
      store.saveSettings(settings);
      std::vector<PersistedTorrentRecord> records;
      for (char digit : {'a', 'b', 'c'}) {
        PersistedTorrentRecord r;
        r.id = "record-" + std::to_string(records.size());
        r.infoHashHex = std::string(40, digit);
        r.displayName = "torrent " + std::string(1, digit);
        r.magnetURI = "magnet:?xt=urn:btih:" + r.infoHashHex;
        r.saveDirectoryPath = (dir / "downloads").string();
        r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
        records.push_back(r);
        hashes.push_back(r.infoHashHex);
      }
      store.saveRecords(records);
    }
    const auto damaged = c.damage(readText(state / "queue.json"));
    writeFileAtomically(state / "queue.json", damaged);

    auto result = test::runProgram({kTool, "--home", home.string(), "--seconds", "2"}, 60s);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    auto line = reportLine(result.output);
    ASSERT_EQ(line["torrents"].size(), c.kept.size()) << result.output;
    for (std::size_t k = 0; k < c.kept.size(); ++k) EXPECT_EQ(line["torrents"][k]["infoHashHex"], hashes[c.kept[k]]);
    std::vector<std::string> backups;
    for (const auto& entry : std::filesystem::directory_iterator(state))
      if (entry.path().filename().string().starts_with("queue.json.backup-")) backups.push_back(readText(entry.path()));
    EXPECT_EQ(backups, std::vector<std::string>{damaged});
    EXPECT_EQ(TorrentPersistenceStore(state).loadRecords().size(), c.kept.size());
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(state / "logs")) logs += readText(entry.path());
    EXPECT_NE(logs.find(c.logged), std::string::npos) << logs;
  }
}

// A torrent saved as complete whose files were deleted or cut short since: at start
// the host marks the pieces they held missing (by their sizes alone) and shows an
// error instead of seeding. The temporary files of saves killed midway are removed.
TEST(EngineHost, FilesGoneSinceTheLastRunAreNoticedAtStart) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  const auto downloads = dir / "downloads";
  auto sample = test::makeSampleTorrent("gone", {{{"one.bin"}, 40000}, {{"two.bin"}, 40000}, {{"three.bin"}, 40000}},
                                        16384, true, 31);
  const auto key = sample.metainfo->infoHash.hexString();
  test::writeSampleFiles(sample, downloads);
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
    store.saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
    PersistedTorrentRecord r;
    r.id = "complete";
    r.infoHashHex = key;
    r.displayName = "gone";
    r.magnetURI = "magnet:?xt=urn:btih:" + key;
    r.saveDirectoryPath = downloads.string();
    r.status = TorrentStatus::seeding;
    r.bitfieldBase64 = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    store.saveRecords({r});
  }
  // Stale temporary files of killed saves, and one of a save that may still run.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& stale : {state / ".queue.json.tmp-AbC123", state / "torrents" / (".x.torrent.tmp-zz9ZZ9")}) {
    test::writeFile(stale, "half a save");
    std::filesystem::last_write_time(stale, old);
  }
  test::writeFile(state / ".settings.json.tmp-fresh1", "a save under way");
  // The first run seeds; then a file goes and another is cut short.
  auto first = test::runProgram({kTool, "--home", home.string(), "--seconds", "1"}, 60s);
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_EQ(reportLine(first.output)["torrents"][0]["status"], "seeding");
  EXPECT_FALSE(std::filesystem::exists(state / ".queue.json.tmp-AbC123"));
  EXPECT_FALSE(std::filesystem::exists(state / "torrents" / ".x.torrent.tmp-zz9ZZ9"));
  EXPECT_TRUE(std::filesystem::exists(state / ".settings.json.tmp-fresh1"));

  std::filesystem::remove(downloads / "gone" / "one.bin");
  std::filesystem::resize_file(downloads / "gone" / "three.bin", 1000);
  auto second = test::runProgram({kTool, "--home", home.string(), "--seconds", "1"}, 60s);
  ASSERT_EQ(second.exitCode, 0) << second.errors;
  auto torrent = reportLine(second.output)["torrents"][0];
  EXPECT_EQ(torrent["status"], "error");
  // Pieces of 16 KiB: 0-2 need one.bin, 4-7 need three.bin past its first 1000 bytes;
  // only piece 3, all in two.bin, stays verified.
  EXPECT_EQ(torrent["verifiedBytes"], 16384);
}

// A stored .torrent that is missing, damaged or another torrent's does not erase the
// torrent's verified pieces: it stops with the reason, logged, its record keeps them, and
// with the right file back it seeds at once, with nothing to fetch again.
TEST(EngineHost, AStoredTorrentFileGoneOrDamagedKeepsTheVerifiedPieces) {
  auto sample = test::makeSampleTorrent("kept", {{{"kept.bin"}, 100000}}, 16384, false, 32);
  auto other = test::makeSampleTorrent("other", {{{"other.bin"}, 1000}}, 16384, false, 33);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto all = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: no file
    std::string reason;
  };
  const auto otherData = other.metainfo->serializedTorrentData();
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "is missing"},
      {"junk", std::string("not bencode at all"), "is damaged"},
      {"another torrent's", std::string(otherData.begin(), otherData.end()), "holds another torrent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto home = dir / "home";
    const auto state = home / ".local/share/Halvorn/ZarnTorrent";
    const auto downloads = dir / "downloads";
    test::writeSampleFiles(sample, downloads);
    {
      TorrentPersistenceStore store(state);
      saveHostSettings(store);
      store.ensureDirectories();
      if (c.stored) test::writeFile(store.torrentFileURL(key), *c.stored);
      PersistedTorrentRecord r;
      r.id = "kept";
      r.infoHashHex = key;
      r.displayName = "kept";
      r.magnetURI = "magnet:?xt=urn:btih:" + key;
      r.saveDirectoryPath = downloads.string();
      r.status = TorrentStatus::seeding;
      r.bitfieldBase64 = all;
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      store.saveRecords({r});
    }
    auto first = test::runProgram({kTool, "--home", home.string(), "--seconds", "1"}, 60s);
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(reportLine(first.output)["torrents"][0]["status"], "error");
    auto saved = TorrentPersistenceStore(state).loadRecords();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].bitfieldBase64, all);
    EXPECT_EQ(saved[0].status, TorrentStatus::error);
    ASSERT_TRUE(saved[0].lastError);
    EXPECT_NE(saved[0].lastError->find("torrents/" + key + ".torrent " + c.reason), std::string::npos)
        << *saved[0].lastError;
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(state / "logs")) logs += readText(entry.path());
    EXPECT_NE(logs.find(c.reason), std::string::npos) << logs;

    // The right file back: a resume finds every piece verified, no recheck or download.
    TorrentPersistenceStore(state).saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
    ASSERT_EQ(TorrentPersistenceStore(state).updateRecords([](auto& records) { records[0].status = TorrentStatus::queued; }),
              SaveOutcome::written);
    auto second = test::runProgram({kTool, "--home", home.string(), "--seconds", "1"}, 60s);
    ASSERT_EQ(second.exitCode, 0) << second.errors;
    auto torrent = reportLine(second.output)["torrents"][0];
    EXPECT_EQ(torrent["status"], "seeding");
    EXPECT_EQ(torrent["verifiedBytes"], 100000);
  }
}

// A shutdown pauses every torrent; only those it stops say so in the log. A line for each
// torrent paused already cost the shutdown of a queue of 100,000 paused ones seconds.
TEST(EngineHost, AShutdownLogsOnlyTheTorrentsItPauses) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
    std::vector<PersistedTorrentRecord> records;
    for (const auto& [name, status] : {std::pair{"still-1", TorrentStatus::paused}, {"still-2", TorrentStatus::paused},
                                       {"running", TorrentStatus::downloading}}) {
      auto sample = test::makeSampleTorrent(name, {{{"a.bin"}, 16384}}, 16384, false, 71 + records.size());
      PersistedTorrentRecord r;
      r.id = name;
      r.infoHashHex = sample.metainfo->infoHash.hexString();
      r.displayName = name;
      r.saveDirectoryPath = (dir / "downloads").string();
      r.status = status;
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      store.saveTorrentFile(sample.metainfo->serializedTorrentData(), r.infoHashHex);
      records.push_back(r);
    }
    store.saveRecords(records);
  }
  auto result = test::runProgram({kTool, "--home", home.string(), "--seconds", "1"}, 60s);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(reportLine(result.output)["torrents"].size(), 3u);
  std::vector<std::string> paused;
  std::istringstream log(readText(state / "logs/zarntorrent.log"));
  for (std::string line; std::getline(log, line);) {
    const auto message = parseJSON(line).value("message", "");
    if (message.starts_with("Paused torrent")) paused.push_back(message);
  }
  EXPECT_EQ(paused, std::vector<std::string>{"Paused torrent 'running'"});
}

// The state folder on a full disk (a tmpfs of the test's own mount namespace, filled
// up): an add whose .torrent and queue cannot be saved fails with the reason rather
// than reporting success and vanishing at the next start.
TEST(EngineHost, AnAddWhoseStateCannotBeSavedFails) {
  if (test::runProgram({"unshare", "-m", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
  }
  auto sample = test::makeSampleTorrent("full", {{{"full.bin"}, 50000}}, 16384, false, 51);
  const auto bytes = sample.metainfo->serializedTorrentData();
  writeFileAtomically(dir / "full.torrent", std::string(bytes.begin(), bytes.end()));
  const std::string script =
      "set -e; cp -a \"$0\" \"$0.orig\"; mount -t tmpfs -o size=256k tmpfs \"$0\"; cp -a \"$0.orig/.\" \"$0/\"; "
      "dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null || true; exec \"$@\"";
  auto result = test::runProgram({"unshare", "-m", "sh", "-c", script, state.string(), kTool, "--home", home.string(),
                                  "--add", (dir / "full.torrent").string(), "--save", (dir / "downloads").string(),
                                  "--seconds", "1"},
                                 60s);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = reportLine(result.output);
  ASSERT_EQ(line["added"].size(), 1u);
  EXPECT_FALSE(line["added"][0].contains("infoHashHex")) << line.dump();
  EXPECT_NE(line["added"][0].value("error", "").find("could not be saved"), std::string::npos) << line.dump();
  EXPECT_TRUE(line["torrents"].empty()) << line.dump();
}

// A torrent of two files whose names differ only by case, saved into a folder that does
// not tell case apart (a FAT image through FUSE, in a mount namespace of the test's own):
// both would verify while the disk kept one. The add is refused there and taken where the
// folder tells them apart; restored after that folder became FAT, it is held, not started.
TEST(EngineHost, NamesThatDifferOnlyByCaseAreOneFileInAFolderThatFoldsCase) {
  if (auto why = test::whyNoFATFolder()) GTEST_SKIP() << "no FAT folder can be made here: " << *why;
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
  }
  auto sample =
      test::makeSampleTorrent("cased", {{{"a", "Readme.txt"}, 40000}, {{"a", "README.txt"}, 40000}}, 16384, true, 61);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto bytes = sample.metainfo->serializedTorrentData();
  writeFileAtomically(dir / "cased.torrent", std::string(bytes.begin(), bytes.end()));
  const auto folder = dir / "downloads";
  auto host = [&](bool fat, std::vector<std::string> args) {
    std::string script = (fat ? test::mountFATFolder(dir / "fat.img", folder) : "") + "\"$0\" \"$@\"";
    std::vector<std::string> argv{"unshare", "-m", "sh", "-c", script, kTool, "--home", home.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test::runProgram(argv, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    return reportLine(result.output);
  };
  const std::vector<std::string> add{"--add", (dir / "cased.torrent").string(), "--save", folder.string(),
                                     "--seconds", "1"};

  auto refused = host(true, add);
  ASSERT_EQ(refused["added"].size(), 1u);
  EXPECT_EQ(refused["added"][0].value("error", ""),
            "Blocked unsafe torrent file path: Duplicate file path at " + (folder / "cased/a/README.txt").string() +
                ": the folder does not tell upper from lower case, so it is " +
                (folder / "cased/a/Readme.txt").string())
      << refused.dump();
  EXPECT_TRUE(refused["torrents"].empty()) << refused.dump();

  auto taken = host(false, add);
  ASSERT_EQ(taken["added"].size(), 1u);
  EXPECT_EQ(taken["added"][0].value("infoHashHex", ""), key) << taken.dump();

  std::filesystem::remove_all(folder);
  auto restored = host(true, {"--seconds", "1"});
  ASSERT_EQ(restored["torrents"].size(), 1u);
  EXPECT_EQ(restored["torrents"][0]["status"], "error") << restored.dump();
  EXPECT_NE(readText(state / "logs/zarntorrent.log").find("Not started: Duplicate file path at "), std::string::npos);
}

// Torrents made by mktorrent from files whose names hold control characters, served
// only by nginx as a web seed: the engine asks for the names the torrent gives, which
// are the server's, and writes the files under names with "_" in their place.
TEST(EngineHost, AWebSeedServesFilesWhoseNamesHoldControlCharacters) {
  if (!test::haveProgram("nginx") || !test::haveProgram("mktorrent")) GTEST_SKIP() << "nginx or mktorrent missing";
  struct File {
    std::string served;  // below the served folder, as the torrent names it
    std::string onDisk;  // below the save folder
    std::size_t length;
  };
  struct Case {
    const char* what;
    std::string item;  // what mktorrent is given
    std::vector<File> files;
  };
  const Case cases[] = {
      {"a folder",
       "Ctl\001Set",
       {{"Ctl\001Set/a\001b.bin", "Ctl_Set/a_b.bin", 70000},
        {"Ctl\001Set/sub\002dir/c.bin", "Ctl_Set/sub_dir/c.bin", 30001}}},
      {"a single file", "one\x1f.bin", {{"one\x1f.bin", "one_.bin", 90000}}},
  };
  test::TempDir dir;
  const auto home = dir / "home";
  const auto served = dir / "served";
  const auto downloads = dir / "downloads";
  {
    TorrentPersistenceStore store(home / ".local/share/Halvorn/ZarnTorrent");
    saveHostSettings(store);
  }
  std::uint8_t fill = 1;
  for (const auto& c : cases) {
    for (const auto& f : c.files) {
      std::string bytes(f.length, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + fill) >> 3);
      ++fill;
      std::filesystem::create_directories((served / f.served).parent_path());
      test::writeFile(served / f.served, bytes);
    }
  }
  test::NginxServer nginx(served);
  std::vector<std::string> argv{kTool, "--home", home.string()};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto torrent = dir / ("t" + std::to_string(i) + ".torrent");
    auto made = test::runProgram({"mktorrent", "-d", "-l", "15", "-w", nginx.baseURL() + "/", "-o", torrent.string(),
                                  (served / cases[i].item).string()},
                                 120s);
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    argv.insert(argv.end(), {"--add", torrent.string()});
  }
  argv.insert(argv.end(), {"--save", downloads.string(), "--until-complete", "--timeout", "120"});
  auto result = test::runProgram(argv, 180s);
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = reportLine(result.output);
  ASSERT_EQ(line["torrents"].size(), std::size(cases)) << result.output;
  for (const auto& torrent : line["torrents"]) EXPECT_EQ(torrent["status"], "seeding") << torrent.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& f : c.files) {
      const auto got = readText(downloads / f.onDisk);
      EXPECT_TRUE(got == readText(served / f.served)) << f.onDisk << " holds " << got.size() << " bytes";
    }
    EXPECT_FALSE(std::filesystem::exists(downloads / c.item)) << "a name on disk kept a control character";
  }
}

TEST(EngineHost, SigtermShutsDownAndReports) {
  test::TempDir dir;
  auto log = dir / "out.json";
  test::ServerProcess host({kTool, "--home", (dir / "home").string(), "--seconds", "600"}, {}, log);
  // The listener's log line is written during start-up, after the signals are set.
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(dir / "home/.local/share/Halvorn/ZarnTorrent/logs"); }));
  const int status = host.stop(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto output = readText(log);
  ASSERT_FALSE(output.empty());
  auto lastLine = output.substr(output.rfind('\n', output.size() - 2) == std::string::npos ? 0 : output.rfind('\n', output.size() - 2) + 1);
  auto line = reportLine(lastLine);
  if (HasFailure()) std::cerr << output;
  EXPECT_TRUE(line["torrents"].empty());
}

// The real host, bound to an interface `zk0` that does not exist yet. A magnet added
// then waits for it, and is saved so: after a restart it still waits, and when a VPN
// client brings the interface (a veth link moved in from another namespace, addressed
// and up) seconds after the start, the magnet fetches its metadata and data from the
// python3-libtorrent seed it names (x.pe) behind that link.
TEST(EngineHost, AMagnetWaitingForTheBoundInterfaceAcrossARestartFetchesWhenItAppears) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  const auto home = dir / "home";
  const auto stateFolder = home / ".local/share/Halvorn/ZarnTorrent";
  const auto downloads = dir / "downloads";
  auto sample = test::makeSampleTorrent("tunnelled", {{{"tunnelled.bin"}, 300000}}, 16384, false, 71);
  test::writeSampleFiles(sample, dir / "seed");
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir / "tunnelled.torrent");
  const auto key = sample.metainfo->infoHash.hexString();
  constexpr const char* kFar = "10.79.0.1";
  constexpr std::uint16_t seedPort = 6881;
  const auto magnet = MagnetURI::buildURI(sample.metainfo->infoHash, std::string("tunnelled"), {}, {},
                                          {DirectPeerEndpoint{kFar, seedPort}});
  {
    TorrentPersistenceStore store(stateFolder);
    store.ensureDirectories();
    auto settings = TorrentSettings::defaults();
    settings.listenPort = test::freeLoopbackPort();
    settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
    settings.boundNetworkInterface = "zk0";
    store.saveSettings(settings);
  }

  // Both ends of the link are made in the far namespace, the seed listening there.
  test::NetnsThread far;
  far.run([&] {
    test::sh(std::string("ip link add zk0peer type veth peer name zk0 && ip addr add ") + kFar +
             "/24 dev zk0peer && ip link set zk0peer up && ip link set lo up");
  });
  const auto farPath = "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(far.tid()) + "/ns/net";
  test::ServerProcess seed({"nsenter", "--net=" + farPath, "/usr/bin/python3",
                            ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                            torrentPath.string(), (dir / "seed").string(), (dir / "seed.json").string()},
                           {{"ZARN_SEED_LISTEN", std::string(kFar) + ":" + std::to_string(seedPort)}});
  ASSERT_EQ(swarmtest::waitForStatusPort(dir / "seed.json"), seedPort);

  auto first = test::runProgram(
      {kTool, "--home", home.string(), "--seconds", "2", "--add", magnet, "--save", downloads.string()}, 60s);
  ASSERT_EQ(first.exitCode, 0) << first.output << first.errors;
  auto saved = TorrentPersistenceStore(stateFolder).loadRecords();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, TorrentStatus::fetchingMetadata) << "the waiting magnet was saved as paused";

  const auto logFile = stateFolder / "logs" / "zarntorrent.log";
  const auto logged = readText(logFile).size();
  auto second = std::async(std::launch::async, [&] {
    return test::runProgram({kTool, "--home", home.string(), "--until-complete", "--timeout", "120"}, 180s);
  });
  // Seconds after the start, the interface appears.
  ASSERT_TRUE(test::waitUntil([&] {
    return readText(logFile).find("BitTorrent TCP listener active", logged) != std::string::npos;
  }, 60s));
  std::this_thread::sleep_for(2s);
  far.run([&] { test::sh("ip link set zk0 netns " + std::to_string(::getpid())); });
  test::sh("ip addr add 10.79.0.2/24 dev zk0 && ip link set zk0 up");

  auto result = second.get();
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = reportLine(result.output);
  ASSERT_EQ(line["torrents"].size(), 1u);
  EXPECT_EQ(line["torrents"][0]["status"], "seeding");
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, downloads), sample.content);
  seed.stop();
  test::sh("ip link del zk0");
}

// The command-line program adds a torrent under the store's lock while the host runs;
// SIGHUP makes the engine read the queue again and take it in.
TEST(EngineHost, SighupReadsTheQueueAgain) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto stateFolder = home / ".local/share/Halvorn/ZarnTorrent";
  auto log = dir / "out.json";
  test::ServerProcess host({kTool, "--home", home.string(), "--seconds", "600"}, {}, log);
  // The first re-read answers only once start-up (and its restore) is over.
  auto reread = [&](const std::string& counts) {
    return test::waitUntil(
        [&] { return readText(log).find("engine-host: queue re-read (" + counts + ")") != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(stateFolder / "logs"); }));
  ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
  ASSERT_TRUE(reread("+0 added, ~0 updated, -0 removed")) << readText(log);

  const std::string hash(40, 'c');
  TorrentPersistenceStore cli(stateFolder);
  ASSERT_EQ(cli.updateRecords([&](auto& records) {
    PersistedTorrentRecord r;
    r.id = "from-cli";
    r.infoHashHex = hash;
    r.displayName = "added elsewhere";
    r.magnetURI = "magnet:?xt=urn:btih:" + hash;
    r.saveDirectoryPath = (dir / "downloads").string();
    r.status = TorrentStatus::paused;
    records.insert(records.begin(), r);
  }), SaveOutcome::written);
  ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
  EXPECT_TRUE(reread("+1 added, ~0 updated, -0 removed")) << readText(log);

  const int status = host.stop(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto output = readText(log);
  auto line = reportLine(output.substr(output.rfind("\n{") + 1));
  ASSERT_EQ(line["torrents"].size(), 1u) << output;
  EXPECT_EQ(line["torrents"][0]["infoHashHex"], hash);
  EXPECT_EQ(line["torrents"][0]["status"], "paused");
  // Saved at shutdown with the engine's own record of it.
  auto records = cli.loadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, "from-cli");
}

}  // namespace
}  // namespace zarn
