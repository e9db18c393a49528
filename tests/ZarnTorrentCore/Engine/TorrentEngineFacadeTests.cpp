/*
 * Checks that the engine's plug-in, search and catalogue calls hand on what lies behind them, and
 * that plug-in changes reach the engine's settings, strict-proxy shield and torrent sessions.
 * Where a test starts from plug-ins already enabled, it writes their configuration to disk before
 * it makes the engine, then runs engine calls to completion and reads the engine's state back. A
 * sync is the step that carries the manager's proxy or interface into the engine, so the shield
 * flag doubles as the sign that one has run. The last test repeats the proxy switch on a live
 * download and is skipped where its outside programs are not installed.
 */
#include <algorithm>
#include <limits>
#include <sstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/LimitedSeed.h"
#include "tests/support/NetnsSupport.h"

namespace zarn {
namespace facadetest {

namespace fs = std::filesystem;
using namespace enginetest;

class EngineFacade : public EngineTest {
 protected:
  // "plugins-config.json" as the next engine made reads it.
  void writePluginConfig(const Json& config) {
    fs::create_directories(dir_ / "state");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before any engine is made.
    std::ofstream(dir_ / "state" / "plugins-config.json") << config.dump();
  }
  // One plug-in's entry. For example, enabled({{"port", "9150"}}) gives {"isEnabled": true,
  // "values": {"port": "9150"}}. Without values the plug-in runs on its defaults, which for
  // tor-privacy-proxy include the strict mode that the sync test below relies on.
  static Json enabled(Json values = Json::object()) { return Json{{"isEnabled", true}, {"values", values}}; }

  TorrentSettings offlineSettings() {
    auto s = settings();
    s.discoverCatalogURL = "http://127.0.0.1:9/catalog.json";  // nothing listens on the discard port here
    return s;
  }
  // Reads the flag the engine itself holds, not the manager's configuration, so it stays false for
  // a strict proxy that is enabled on disk until a sync has run.
  bool shieldOn() { return runAwaitable(engine_->state()).strictProxyShieldActive; }
};

// A strict proxy enabled on disk before the engine exists shows in the engine only
// once it syncs: after the operations that can change the plug-ins, never after the others.
TEST_F(EngineFacade, OnlyOperationsThatChangePluginsSyncTheRuntime) {
  struct Case {
    const char* name;
    // The lambdas stored here capture nothing, which matters because a coroutine lambda's captures
    // live in the lambda object and not in the coroutine. The engine and the scratch path are
    // taken by reference and must outlive the task; the loop below finishes each task within one
    // statement.
    std::function<Task<void>(TorrentEngine&, const fs::path& scratch)> run;
    bool syncs;
    bool throws = false;
  };
  using E = TorrentEngine;
  // The shield comes on through tor-privacy-proxy whichever plug-in a row touches: "enable"
  // switches a search plug-in off, and the sync that follows still picks up the proxy. Rows that
  // throw expect no sync, so a refused operation must leave the engine as it was.
  const std::vector<Case> table = {
      {"snapshots", [](E& e, const fs::path&) -> Task<void> { co_await e.pluginSnapshots(); }, false},
      {"enable", [](E& e, const fs::path&) -> Task<void> { co_await e.setPluginEnabled("search-distrowatch", false); }, true},
      {"configure",
       [](E& e, const fs::path&) -> Task<void> {
         // Only the port is given. The plug-in stays enabled from the file, so the shield is
         // expected on afterwards.
         std::map<std::string, std::string> values{{"port", "9150"}}, secrets;
         co_await e.updatePluginConfig("tor-privacy-proxy", values, secrets);
       },
       true},
      {"test", [](E& e, const fs::path&) -> Task<void> { co_await e.testPlugin("no-such-plugin"); }, false},
      {"reload", [](E& e, const fs::path&) -> Task<void> { co_await e.reloadExternalPlugins(); }, true},
      {"install",
       [](E& e, const fs::path& scratch) -> Task<void> {
         // The package is built in the scratch folder without the engine, which leaves the install
         // as the one engine operation in this row.
         auto made = PluginPackageManager::generateTemplate(PluginTemplateKind::trackerPack, scratch);
         co_await e.installPlugin(made.folderURL);
       },
       true},
      {"install missing", [](E& e, const fs::path& scratch) -> Task<void> { co_await e.installPlugin(scratch / "none"); },
       false, true},
      {"remote install refused",
       [](E& e, const fs::path&) -> Task<void> { co_await e.installPluginFromRemoteURL("ftp://127.0.0.1/p.zip", std::nullopt); },
       false, true},
      {"registry refused", [](E& e, const fs::path&) -> Task<void> { co_await e.fetchPluginRegistry("file:///etc/passwd"); },
       false, true},
      {"statuses", [](E& e, const fs::path&) -> Task<void> { co_await e.enabledSearchPluginStatuses(); }, false},
      {"uninstall",
       [](E& e, const fs::path&) -> Task<void> {
         // Made through the manager because the engine's own generateTemplatePlugin syncs, as the
         // "template" row shows. That sync would turn the shield on whether or not the uninstall
         // does.
         auto made = co_await e.pluginManager()->generateTemplatePlugin(PluginTemplateKind::proxyPreset);
         co_await e.uninstallPlugin(made.manifest.id);
       },
       true},
      {"uninstall missing", [](E& e, const fs::path&) -> Task<void> { co_await e.uninstallPlugin("no-such-plugin"); }, false,
       true},
      {"export",
       [](E& e, const fs::path& scratch) -> Task<void> {
         // Again through the manager: a sync from the engine's own call would turn the shield on
         // and fail this row, which expects none.
         auto made = co_await e.pluginManager()->generateTemplatePlugin(PluginTemplateKind::trackerPack);
         co_await e.exportPlugin(made.manifest.id, scratch);
       },
       false},
      {"trust missing", [](E& e, const fs::path&) -> Task<void> { co_await e.trustPluginExecution("no-such-plugin", true); },
       false, true},
      {"template", [](E& e, const fs::path&) -> Task<void> { co_await e.generateTemplatePlugin(PluginTemplateKind::trackerPack); },
       true},
      {"sample", [](E& e, const fs::path&) -> Task<void> { co_await e.generateSampleExternalPlugin(); }, false},
      {"plugin search", [](E& e, const fs::path&) -> Task<void> { co_await e.searchWithPlugins("ubuntu"); }, false},
      {"stream", [](E& e, const fs::path&) -> Task<void> {
         DynamicSearchRequest blank;
         co_await e.streamDynamicSearch(blank);
       }, false},
      {"catalogue", [](E& e, const fs::path&) -> Task<void> { co_await e.syncDiscoverCatalog(false); }, false},
      {"catalogue state", [](E& e, const fs::path&) -> Task<void> { co_await e.discoverCatalogState(); }, false},
      {"proxy", [](E& e, const fs::path&) -> Task<void> { co_await e.activeProxyForFetch(); }, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh state folder, so plug-ins installed or switched by the row
    // before cannot carry over. The configuration has to be written after this and before make().
    fs::remove_all(dir_ / "state");
    writePluginConfig({{"tor-privacy-proxy", enabled()}});
    make(offlineSettings());
    // Rules out a shield that is already on, with which every syncing row would pass without a
    // sync.
    ASSERT_FALSE(shieldOn());
    const auto scratch = dir_ / ("scratch-" + std::string(c.name));
    fs::create_directories(scratch);
    bool threw = false;
    try {
      runAwaitable(c.run(*engine_, scratch));
    } catch (const std::exception&) {
      // The failure is noted instead of ending the test, so the shield is also checked after
      // operations that throw.
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(shieldOn(), c.syncs);
  }
}

TEST_F(EngineFacade, ForwardsAnswersAsTheyCome) {
  // The "no" makes this proxy non-strict, which the shield check further down depends on.
  writePluginConfig({{"tor-privacy-proxy", enabled({{"strictNoUDP", "no"}})},
                     {"search-distrowatch", enabled()},
                     {"search-academic-torrents", enabled()}});
  make(offlineSettings());
  // The engine's own manager, so its direct answers serve as the expected values.
  auto manager = engine_->pluginManager();
  EXPECT_EQ(runAwaitable(engine_->pluginSnapshots()), runAwaitable(manager->snapshots()));
  EXPECT_EQ(runAwaitable(engine_->activeProxyForFetch()), runAwaitable(manager->activeProxyConfig()));

  // Two enabled search plug-ins: two idle, enabled plug-in rows in the manager's order.
  auto statuses = runAwaitable(engine_->enabledSearchPluginStatuses());
  auto targets = runAwaitable(manager->enabledSearchPluginTargets());
  ASSERT_EQ(statuses.size(), 2u);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].id, targets[i].id);
    EXPECT_TRUE(statuses[i].id.starts_with("plugin-"));
    EXPECT_EQ(statuses[i].name, targets[i].name);
    EXPECT_EQ(statuses[i].kind, SearchProviderKind::pluginEngine);
    EXPECT_TRUE(statuses[i].isEnabled);
    EXPECT_EQ(statuses[i].phase, ProviderRunPhase::idle());
  }

  // A non-strict proxy routes sessions but leaves the shield off.
  runAwaitable(engine_->syncRuntimeWithPlugins());
  EXPECT_FALSE(shieldOn());

  // The sample is the tracker-pack template's folder.
  auto folder = runAwaitable(engine_->generateSampleExternalPlugin());
  EXPECT_TRUE(fs::exists(folder / "plugin.json"));
  EXPECT_EQ(folder.parent_path(), manager->pluginsDirectory());

  // Unreachable catalogue, no sync forced: nothing updated; the record is applied all the same.
  auto synced = runAwaitable(engine_->syncDiscoverCatalog(false));
  EXPECT_FALSE(synced.updated);
  auto state = runAwaitable(engine_->discoverCatalogState());
  EXPECT_EQ(state.meta, synced.meta);
  EXPECT_EQ(state.items, synced.items);
}

TEST_F(EngineFacade, TheVPNShieldsInterfaceIsBoundOnlyWhenNoneIs) {
  struct Case {
    const char* name;
    // No value and an empty string differ here: only the first lets the sync fill in "zk9", while
    // an empty name counts as a choice and is kept.
    std::optional<std::string> bound;
    std::optional<std::string> expected;
  };
  const std::vector<Case> table = {
      {"none bound", std::nullopt, "zk9"},
      {"empty name kept", "", ""},
      {"other kept", "eth7", "eth7"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "state");
    writePluginConfig({{"vpn-shield", enabled({{"interfaceName", "zk9"}})}});
    auto s = offlineSettings();
    s.boundNetworkInterface = c.bound;
    make(s);
    runAwaitable(engine_->syncRuntimeWithPlugins());
    EXPECT_EQ(runAwaitable(engine_->state()).settings.boundNetworkInterface, c.expected);
    // The state folder was removed at the start of the row, so a settings file found now was
    // written during this row.
    const bool saved = fs::exists(store_->settingsFileURL());
    EXPECT_EQ(saved, !c.bound.has_value()) << "settings are saved only when the binding changed";
    if (saved) {
      EXPECT_EQ(store_->loadSettings().boundNetworkInterface, "zk9");
      // The second sync finds it bound and changes nothing.
      runAwaitable(engine_->syncRuntimeWithPlugins());
      EXPECT_EQ(runAwaitable(engine_->state()).settings.boundNetworkInterface, "zk9");
    }
  }
}

// Many syncs and plug-in changes at once: whatever order they ran in, once all have
// returned the engine shows the manager's last state.
TEST_F(EngineFacade, OverlappingSyncsEndOnTheManagersLastState) {
  writePluginConfig({{"tor-privacy-proxy", enabled()}});
  make(offlineSettings());
  for (int round = 0; round < 3; ++round) {
    std::vector<Task<void>> work;
    for (int i = 0; i < 4; ++i) {
      // The values alternate and the pattern flips each round: on, off, on, off in round 0, then
      // off, on, off, on in round 1. Each change is paired with a separate sync that may overlap
      // it.
      work.push_back(engine_->setPluginEnabled("tor-privacy-proxy", (i + round) % 2 == 0));
      work.push_back(engine_->syncRuntimeWithPlugins());
    }
    runAwaitable(whenAll(std::move(work)));
    auto proxy = runAwaitable(engine_->activeProxyForFetch());
    // The final state depends on the order the tasks ran in, so the expected value is read from
    // the manager after all have returned. No proxy at all must mean no shield.
    EXPECT_EQ(shieldOn(), proxy && proxy->strictNoDirectUDP()) << "round " << round;
  }
}

// Switching the proxy plug-in on and off reaches every session, with the shield.
TEST_F(EngineFacade, TheProxyReachesEverySession) {
  make(offlineSettings());
  std::vector<std::shared_ptr<TorrentSwarmSession>> sessions;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    // The seed varies the sample, so the two torrents get sessions of their own.
    auto sample = test::makeSampleTorrent("p" + std::to_string(seed), {{{"a.bin"}, 20000}}, 16384, false, seed);
    AddTorrentRequest request;
    request.torrentData = sample.metainfo->serializedTorrentData();
    request.saveDirectory = dir_ / "downloads";
    request.startImmediately = false;
    auto snapshot = runAwaitable(engine_->addTorrent(std::move(request)));
    sessions.push_back(runAwaitable(engine_->session(snapshot.infoHashHex)));
  }
  // Configured before it is enabled, so the proxy that the next call brings in already has port
  // 1081 and the strict mode.
  runAwaitable(engine_->updatePluginConfig("socks5-http-proxy", {{"port", "1081"}, {"strictNoUDP", "yes"}}, {}));
  runAwaitable(engine_->setPluginEnabled("socks5-http-proxy", true));
  auto proxy = runAwaitable(engine_->activeProxyForFetch());
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->port(), 1081);
  EXPECT_TRUE(shieldOn());
  for (auto& session : sessions) EXPECT_EQ(TorrentSwarmSessionProbe::activeProxy(*session), proxy);

  runAwaitable(engine_->setPluginEnabled("socks5-http-proxy", false));
  EXPECT_FALSE(shieldOn());
  for (auto& session : sessions) EXPECT_EQ(TorrentSwarmSessionProbe::activeProxy(*session), std::nullopt);
}

// The local addresses of this namespace's established TCP links to `port`, as `ss` lists them.
std::vector<std::string> linkSourcesTo(std::uint16_t port) {
  std::string listing;
  // Filtering on the destination port lists only the connecting side; the seed's own ends of the
  // same links have that port as their source.
  if (test::shOutput("ss -Htn state established '( dport = :" + std::to_string(port) + " )'", listing) != 0) return {};
  std::vector<std::string> sources;
  std::istringstream lines(listing);
  std::string receiveQueue, sendQueue, local;
  while (lines >> receiveQueue >> sendQueue >> local) {
    sources.push_back(local.substr(0, local.rfind(':')));
    // Drops the rest of the line. Otherwise the peer's address would be read as the next line's
    // first field.
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

// Switching the proxy plug-in on mid-download: the engine's swarm drops its direct
// link to the seed and carries on through microsocks (whose links leave from
// 127.0.0.3), to a whole, identical file.
TEST_F(EngineFacade, AProxySwitchMidDownloadReconnectsTheSwarmThroughMicrosocks) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  auto sample = test::makeSampleTorrent("via proxy", {{{"a.bin"}, 1'500'000}}, 32768, true, 12);
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "proxy.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  // At 192 KiB/s the 1,500,000 bytes take between seven and eight seconds, which leaves time to
  // switch the proxy while pieces are still missing.
  auto seed = swarmtest::startLimitedSeed(torrentPath, dir_ / "seed", dir_ / "seed.json", 192 * 1024);
  const auto seedPort = swarmtest::waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";
  const auto socksPort = test::freeLoopbackPort();
  test::ServerProcess socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-b", "127.0.0.3"});
  ASSERT_TRUE(test::waitForPort(socksPort));

  auto env = environment();
  env.clock = systemClock();
  make(offlineSettings(), std::move(env));
  runAwaitable(engine_->start(false, false, nullptr, nullptr));
  AddTorrentRequest request;
  request.torrentData = sample.metainfo->serializedTorrentData();
  request.saveDirectory = dir_ / "downloads";
  auto session = runAwaitable(engine_->session(runAwaitable(engine_->addTorrent(std::move(request))).infoHashHex));
  ASSERT_TRUE(session);
  runAwaitable(session->injectDiscoveredPeers({{"127.0.0.1", *seedPort}}));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->snapshot(0)).verifiedBytes > 0; }, 30s))
      << "nothing came directly";
  EXPECT_EQ(linkSourcesTo(*seedPort), std::vector<std::string>{"127.0.0.1"});

  runAwaitable(engine_->updatePluginConfig(
      "socks5-http-proxy", {{"port", std::to_string(socksPort)}, {"strictNoUDP", "false"}}, {}));
  runAwaitable(engine_->setPluginEnabled("socks5-http-proxy", true));
  // Taken right after the switch, for the check below that the download was still incomplete then.
  // Had it finished directly, the rest would prove nothing about the proxy.
  const auto atSwitch = runAwaitable(session->snapshot(0)).verifiedBytes;
  EXPECT_TRUE(pumpUntil([&] { return linkSourcesTo(*seedPort) == std::vector<std::string>{"127.0.0.3"}; }, 30s))
      << "links to the seed: " << ::testing::PrintToString(linkSourcesTo(*seedPort));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }, 90s))
      << "the download stalled after the switch at " << runAwaitable(session->snapshot(0)).verifiedBytes;
  EXPECT_LT(atSwitch, sample.metainfo->totalLength);
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "downloads"), sample.content);
}

}  // namespace facadetest
}  // namespace zarn
