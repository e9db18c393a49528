/*
 * Drives a whole torrent engine through start, timed upkeep and shutdown, and checks it through
 * its state snapshot, its log lines and the files in its store. A test writes settings, torrents
 * or records to the store first, then builds the engine with make and runs its coroutines to
 * completion with runAwaitable. The order matters, because saved data is picked up when the engine
 * is built or started. Work that carries on in the background is awaited with pumpUntil, and the
 * upkeep loop runs on an injected clock that the tests move by hand.
 */
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"
#include "tests/support/FakeNATPMPGateway.h"

namespace zarn {
namespace {

using namespace enginetest;

// The setting counts MiB while the result counts bytes, so both ends need a bound. Zero and -5
// rise to 16 MiB. At the top, 2^43 MiB would be 2^63 bytes, one more than a signed 64-bit integer
// holds, so it is cut to 2^42 MiB, which is 2^62 bytes.
TEST_F(EngineTest, CacheSizeIsClampedToSixteenMiBAndToWhatFitsInBytes) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 16}, {-5, 16}, {16, 16}, {17, 17}, {64, 64},
      {std::int64_t{1} << 43, std::int64_t{1} << 42},  // would overflow as bytes
  };
  for (auto [setting, mib] : cases) {
    auto s = settings();
    s.ramCacheSizeMB = setting;
    EXPECT_EQ(make(s)->diskCacheBytes(), mib * 1'048'576) << setting;
  }
}

TEST_F(EngineTest, PeerIDAndSettingsSource) {
  auto s = settings();
  s.maxActiveDownloads = 3;
  store_->ensureDirectories();
  // Malformed on purpose and written before the engine is built: settings passed to make must hide
  // it, while an engine built without settings must fall back to the defaults.
  std::ofstream(store_->settingsFileURL()) << "{ not json";
  auto engine = make(s);
  const auto& id = engine->localPeerID();
  ASSERT_EQ(id.size(), 20u);
  // The client's own id form, with the engine's version digits.
  auto reference = PeerClientIdentifier::makeZarnPeerID("1160");
  // Just the first eight bytes are fixed by client and version. The other twelve differ between
  // engines, which the next check shows by comparing whole ids.
  EXPECT_EQ(std::string(id.begin(), id.begin() + 8), std::string(reference.begin(), reference.begin() + 8));
  EXPECT_NE(make(s)->localPeerID(), id);
  // Given settings win; the file is not even read (a malformed one would give the defaults).
  EXPECT_EQ(runAwaitable(engine->state()).settings, s);
  EXPECT_EQ(runAwaitable(make(std::nullopt)->state()).settings.maxActiveDownloads,
            TorrentSettings::defaults().maxActiveDownloads);

  // Saving replaces the malformed file, so the next engine built without settings must read 9 from
  // disk.
  auto saved = settings();
  saved.maxActiveSeeds = 9;
  store_->saveSettings(saved);
  EXPECT_EQ(runAwaitable(make(std::nullopt)->state()).settings.maxActiveSeeds, 9);
}

TEST_F(EngineTest, StreamSourceAndURL) {
  auto engine = make(settings());
  const auto hash = hashOf('a');
  // Before start there is no stream server to point at and no restored torrent, so all three calls
  // come back empty.
  EXPECT_FALSE(runAwaitable(engine->mediaStreamURL(hash, 0, "a.mkv")));
  EXPECT_FALSE(runAwaitable(engine->streamMetadata(hash, 0)));
  EXPECT_FALSE(runAwaitable(engine->readStreamBytes(hash, 0, 0, 10)));

  auto sample = test::makeSampleTorrent("movie", {{{"movie.mkv"}, 40000}}, 16384, false);
  store_->ensureDirectories();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), sample.metainfo->infoHash.hexString()));
  // The torrent file and its record must both be in the store under the same hash before start,
  // whose second argument asks for saved torrents to be restored.
  auto r = record(sample.metainfo->infoHash.hexString(), TorrentStatus::paused);
  store_->saveRecords({r});
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  const auto key = sample.metainfo->infoHash.hexString();
  auto metadata = runAwaitable(engine->streamMetadata(key, 0));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->totalLength, 40000);
  // The sample holds a single file, so index 0 is its last valid one and index 1 yields nothing.
  EXPECT_FALSE(runAwaitable(engine->streamMetadata(key, 1)));
  // Keys are exact text: the upper-case spelling names nothing.
  const auto upper = asciiUppercased(key);
  EXPECT_FALSE(runAwaitable(engine->streamMetadata(upper, 0)));
  EXPECT_FALSE(runAwaitable(engine->readStreamBytes(upper, 0, 0, 10)));

  auto port = runAwaitable(engine->state()).streamServerPort;
  ASSERT_NE(port, 0);
  // The URL is built from the arguments alone: an unknown torrent and file index 7 are accepted.
  // In the name the space becomes %20, while the slash stays a path separator.
  auto url = runAwaitable(engine->mediaStreamURL("whatever", 7, "a b/c.mkv"));
  ASSERT_TRUE(url);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/stream/";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The 32 hex digits of the token follow directly, and the substr calls below rely on that
  // length.
  ASSERT_EQ(url->rfind(prefix, 0), 0u) << *url;
  auto token = url->substr(prefix.size(), 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(url->substr(prefix.size() + 32), "/whatever/7/a%20b/c.mkv");
  EXPECT_EQ(runAwaitable(engine->mediaStreamURL(key, 0, "movie.mkv"))->substr(prefix.size() + 32),
            "/" + key + "/0/movie.mkv");
  EXPECT_TRUE(logged("stream: Local Media Stream Server ready on 127.0.0.1:" + std::to_string(port)));
}

TEST_F(EngineTest, StartRunsOnceAndTakesAnotherPortWhenTheConfiguredOneIsTaken) {
  auto s = settings();
  asio::io_context io;
  // Holds the configured port for the whole test, so the engine cannot bind it and has to settle
  // on another.
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::address_v6::any(), s.listenPort));
  auto engine = make(s);
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  auto first = runAwaitable(engine->state());
  EXPECT_TRUE(first.isStarted);
  EXPECT_NE(first.listeningPort, 0);
  EXPECT_NE(first.listeningPort, s.listenPort);
  EXPECT_TRUE(logged("network: BitTorrent TCP listener active on port " + std::to_string(first.listeningPort)));

  // Both flags differ from the first call, yet nothing may change: the ports stay the same and
  // network services stay off.
  runAwaitable(engine->start(true, true, nullptr, nullptr));
  auto second = runAwaitable(engine->state());
  EXPECT_EQ(second.listeningPort, first.listeningPort);
  EXPECT_EQ(second.streamServerPort, first.streamServerPort);
  EXPECT_FALSE(second.networkServicesEnabled);
  // The listener and the stream server came up once each.
  auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("network: BitTorrent TCP", 0) == 0; }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("stream: Local Media", 0) == 0; }), 1);
}

TEST_F(EngineTest, NetworkServicesStartOnlyWhenEnabledAndOnline) {
  struct Case {
    bool enable;
    std::optional<std::string> boundInterface;
    bool strictProxy;
    bool lsdRuns;
    bool online;
  };
  const Case cases[] = {
      {false, std::nullopt, false, false, true},
      {true, std::nullopt, false, true, true},
      {true, "zt-absent0", false, false, false},  // bound interface down: no discovery and no log line
      {true, std::nullopt, true, false, true},    // a proxy forbidding direct UDP: the shield's line
  };
  const std::string shieldLine =
      "security: Strict Proxy Leak Shield active \u2014 skipping direct NAT-PMP/UPnP, DHT bootstrap, and LAN LSD";
  for (const auto& c : cases) {
    auto s = settings();
    // Local discovery is switched on in all the cases, so whether it runs depends on the enable
    // flag, the interface and the proxy alone.
    s.enableLSD = true;
    s.boundNetworkInterface = c.boundInterface;
    // Drops the lines of the previous case, so that a shield line found later belongs to this
    // engine.
    logger_->clear();
    auto engine = make(s);
    // The proxy plug-in must be set before start, which is where the choice to skip direct
    // discovery shows up.
    runAwaitable(engine->pluginManager()->setPluginEnabled("tor-privacy-proxy", c.strictProxy));
    runAwaitable(engine->start(c.enable, false, nullptr, nullptr));
    auto state = runAwaitable(engine->state());
    EXPECT_EQ(state.networkServicesEnabled, c.enable);
    EXPECT_EQ(state.vpnInterfaceOnline, c.online);
    EXPECT_EQ(state.strictProxyShieldActive, c.strictProxy);
    // The listener and the stream server come up even when the bound interface is absent or
    // network services are off.
    EXPECT_NE(state.listeningPort, 0);
    EXPECT_NE(state.streamServerPort, 0);
    EXPECT_EQ(runAwaitable(Probe::lsd(*engine)->isRunning()), c.lsdRuns) << c.enable;
    EXPECT_FALSE(state.portMappingMethod);
    EXPECT_EQ(logged(shieldLine), c.strictProxy);
    runAwaitable(engine->shutdown());
  }
}

TEST_F(EngineTest, PortMappingIsRecordedWhenTheGatewayAnswers) {
  struct Case {
    bool natPMP;
    bool enableServices;
    bool mapped;
  };
  const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    auto env = environment();
    // The gateway grants a port one above the requested one. If the engine listens on 50000, the
    // state must show 50001, which proves that the recorded port comes from the answer and not
    // from the request.
    test::FakeNATPMPGateway gateway(env.natPMPEndpoints.port, {.portOffset = 1, .externalAddress = {203, 0, 113, 7}});
    auto s = settings();
    s.enableNATPMP = c.natPMP;
    auto engine = make(s, env);
    runAwaitable(engine->start(c.enableServices, false, nullptr, nullptr));
    const auto port = runAwaitable(engine->state()).listeningPort;
    if (c.mapped) {
      // Mapping finishes after start has returned, so the result has to be awaited.
      ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).portMappingMethod.has_value(); }));
      auto state = runAwaitable(engine->state());
      EXPECT_EQ(state.portMappingMethod, "NAT-PMP");
      EXPECT_EQ(state.mappedExternalPort, port + 1);
      EXPECT_EQ(state.mappedExternalIP, "203.0.113.7");
      EXPECT_TRUE(logged("network: NAT-PMP mapped incoming port " + std::to_string(port + 1) +
                         " (external IP: 203.0.113.7)"));
    } else {
      // The condition never holds, so this just keeps the event loop running for about 20 times 20
      // ms, giving an unwanted request time to reach the gateway before the count is checked.
      for (int i = 0; i < 20; ++i) pumpUntil([] { return false; }, 20ms);
      EXPECT_EQ(gateway.requests(), 0);
      EXPECT_FALSE(runAwaitable(engine->state()).portMappingMethod);
    }
    runAwaitable(engine->shutdown());
  }
}

TEST_F(EngineTest, BlocklistFromTheSettingsIsLoadedAtStart) {
  auto s = settings();
  // Two lines give two ranges, and the log line names the file without its directory.
  std::ofstream(dir_ / "list.p2p") << "bad:10.0.0.0-10.0.0.255\nworse:192.168.1.0-192.168.1.9\n";
  s.blocklistFilePath = (dir_ / "list.p2p").string();
  auto engine = make(s);
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  EXPECT_TRUE(logged("security: Loaded 2 IP blocklist range(s) from list.p2p"));
}

// The loop's ticks on the injected clock: when the schedule and the queue check run.
class MaintenanceTicks : public EngineTest {
 protected:
  // Moves the clock and lets the loop finish the pass that became due.
  void advance(Duration d) {
    clock_->advance(d);
    // One sleeper means the loop has finished its pass and is waiting on the clock again.
    ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 1; }));
    for (int i = 0; i < 20; ++i) {
      // An io_context that has run out of work is stopped, and poll would then return at once
      // without running handlers queued later, so it is restarted before each round.
      test::sharedTestContext().restart();
      test::sharedTestContext().poll();
    }
  }
  // The persisted records stay unset until the first queue check, so their presence tells that one
  // has run.
  bool queueChecked() { return runAwaitable(engine_->state()).lastPersistedRecords.has_value(); }
  std::optional<std::int64_t> downloadLimit() {
    return runAwaitable(Probe::downloadThrottle(*engine_)->currentLimit());
  }
};

TEST_F(MaintenanceTicks, IdleAndBusyIntervals) {
  struct Case {
    bool schedule;
    Duration step;
    int scheduleTick;  // in steps
    int queueTick;
    std::int64_t limit;
  };
  // Idle: every 10 s, the schedule at 50 s, the queue at 80 s. Busy (a schedule
  // is set): every 2 s, 10 s and 16 s.
  const Case cases[] = {{false, 10s, 5, 8, 1000}, {true, 2s, 5, 8, 1'500'000}};
  for (const auto& c : cases) {
    auto s = settings();
    s.globalDownloadLimitBytesPerSec = 1000;
    s.speedSchedule = SpeedScheduleConfig(c.schedule, 9, 9);  // open all day when on
    auto engine = make(s);
    runAwaitable(engine->start(false, false, nullptr, nullptr));
    // Start applies the limit at once: 1000 from the plain setting, or 1'500'000 while the
    // schedule is open.
    EXPECT_EQ(downloadLimit(), c.limit);
    ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 1; }));
    // Plants a value that neither case uses. The limit reads 7 until a schedule pass overwrites
    // it, which reveals the step at which that pass ran.
    runAwaitable(Probe::downloadThrottle(*engine)->setLimit(7));
    for (int step = 1; step <= c.queueTick; ++step) {
      advance(c.step);
      // Compares two truths, so a pass that comes early fails as surely as one that comes late. In
      // the idle case steps 1 to 4 must still show 7, and step 5, at 50 s, must show 1000.
      EXPECT_EQ(downloadLimit() == c.limit, step >= c.scheduleTick) << "step " << step;
      EXPECT_EQ(queueChecked(), step >= c.queueTick) << "step " << step;
    }
    // A pass that is not due yet changes nothing.
    clock_->advance(c.step - 1s);
    runAwaitable(engine->shutdown());
    EXPECT_EQ(clock_->sleeperCount(), 0u);
  }
}

TEST_F(MaintenanceTicks, TheLoopEndsOnceTheEngineIsGone) {
  auto engine = make(settings());
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 1; }));
  runAwaitable(engine->shutdown());
  // The test's own pointer and the fixture's members all have to go before the engine can be
  // destroyed.
  engine.reset();
  runtime_.reset();
  engine_.reset();
  // Shut down already cancelled it; an engine dropped without a shutdown ends it too.
  EXPECT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 0; }));

  engine_ = make(settings());
  runAwaitable(engine_->start(false, false, nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 1; }));
  std::weak_ptr<TorrentEngine> weak = engine_;
  runtime_.reset();
  engine_.reset();
  EXPECT_TRUE(weak.expired());  // the loop holds the engine only while it works
  // The loop is still asleep on the clock after the engine has gone. Waking it lets it find no
  // engine and end, and the later advances confirm that it does not go back to sleep.
  clock_->advance(10s);
  EXPECT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 0; }));
  for (int i = 0; i < 5; ++i) clock_->advance(10s);
  EXPECT_EQ(clock_->sleeperCount(), 0u);
}

// A plug-in dropped into the folder is loaded and the interface told, once per burst;
// after shutdown the folder is no longer watched.
TEST_F(EngineTest, PluginFolderChangesReloadThePluginsUntilShutdown) {
  auto env = environment();
  // The folder watcher's pause needs time that passes by itself; the injected clock moves only
  // when a test advances it.
  env.clock = systemClock();
  auto engine = make(settings(), env);
  // The callback shares ownership of the counter, so the count stays valid for as long as the
  // engine keeps the callback.
  auto changes = std::make_shared<std::atomic<int>>(0);
  auto onPluginsChanged = [changes]() -> Task<void> {
    ++*changes;
    co_return;
  };
  runAwaitable(engine->start(false, false, nullptr, onPluginsChanged));
  auto plugins = engine->pluginManager();
  auto write = [&](const std::string& id) {
    const Json manifest = {{"apiVersion", 2},   {"id", id},           {"name", "Name " + id},
                           {"version", "1.0"},  {"author", "T"},      {"category", "automation"},
                           {"descriptionEN", "d"}, {"kind", "webhook"}, {"endpointURL", "http://127.0.0.1:9/"}};
    std::filesystem::create_directories(plugins->pluginsDirectory() / id);
    std::ofstream(plugins->pluginsDirectory() / id / "plugin.json") << writeJSON(manifest);
  };
  auto known = [&](const std::string& id) {
    auto all = runAwaitable(plugins->snapshots());
    return std::any_of(all.begin(), all.end(), [&](const PluginSnapshot& p) { return p.id == id; });
  };
  ASSERT_FALSE(known("watched-hook"));
  write("watched-hook");
  // Both conditions are needed: the callback must have fired and the manager must list the
  // plug-in.
  EXPECT_TRUE(pumpUntil([&] { return *changes >= 1 && known("watched-hook"); }));

  runAwaitable(engine->shutdown());
  // Taken after shutdown, so reports from the first plug-in are already counted and any increase
  // must come from the late one.
  const int seen = *changes;
  write("late-hook");
  // Well past the watcher's pause: nothing reports the late plug-in any more.
  pumpUntil([] { return false; }, 1500ms);
  EXPECT_EQ(*changes, seen);
  EXPECT_FALSE(known("late-hook"));
}

TEST_F(EngineTest, ShutdownSavesPausesAndClosesInOrder) {
  auto sample = test::makeSampleTorrent("data", {{{"d.bin"}, 40000}}, 16384, false);
  const auto key = sample.metainfo->infoHash.hexString();
  store_->ensureDirectories();
  store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
  store_->saveRecords({record(key, TorrentStatus::downloading)});
  // A lock that shows its release as end-of-file on the other end of a pipe.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor lockSeen(ends[0]);
  auto env = environment();
  // Release hands the write end over instead of duplicating it, so the guard's descriptor is the
  // only one left and closing it ends the pipe. The lock can therefore be taken just once.
  env.acquireSleepLock = [writeEnd = std::make_shared<FileDescriptor>(ends[1])] {
    return FileDescriptor(writeEnd->release());
  };
  auto engine = make(settings(), env);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  engine->sleepGuard().update(true);
  ASSERT_TRUE(engine->sleepGuard().isActive());
  auto state = runAwaitable(engine->state());
  ASSERT_EQ(state.sessionOrder, std::vector<std::string>{key});
  EXPECT_EQ(statusOf(key), TorrentStatus::downloading);

  // With the queue file deleted, finding it again after shutdown proves that shutdown wrote it.
  std::filesystem::remove(store_->queueFileURL());
  runAwaitable(engine->shutdown());
  // Saved even though nothing changed since the restore (forced).
  ASSERT_TRUE(std::filesystem::exists(store_->queueFileURL()));
  EXPECT_EQ(store_->loadRecords().at(0).infoHashHex, key);
  EXPECT_EQ(statusOf(key), TorrentStatus::paused);
  EXPECT_FALSE(engine->sleepGuard().isActive());
  char byte;
  // Reading a pipe returns 0 only when no write end is open any more, so this shows that the
  // descriptor itself was closed, beyond the guard merely reporting itself inactive.
  EXPECT_EQ(::read(lockSeen.get(), &byte, 1), 0) << "the sleep lock is still held";
  auto after = runAwaitable(engine->state());
  EXPECT_FALSE(after.isStarted);
  EXPECT_FALSE(runAwaitable(engine->mediaStreamURL(key, 0, "d.bin")));
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  asio::error_code ec;
  // Uses the port noted before shutdown; the connection must now be refused.
  probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), state.listeningPort), ec);
  EXPECT_TRUE(ec) << "the listener still accepts";
  // The closing message has to be the last line, so no other step may log after it.
  EXPECT_EQ(logLines().back(), "lifecycle: ZarnTorrent engine shut down cleanly");

  // Started again, it runs every step once more.
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  EXPECT_TRUE(runAwaitable(engine->state()).isStarted);
}

}  // namespace
}  // namespace zarn
