#include <signal.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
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
