#pragma once

// Shared by the engine's test files: a probe into the engine's private state and a
// fixture with a state folder, a log, a manual clock and every outside endpoint off.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {

struct TorrentEngineProbe {
  template <typename F>
  static auto on(TorrentEngine& e, F body) {
    return e.onStrand([&e, body = std::move(body)]() { return body(e); });
  }
  static std::shared_ptr<BandwidthThrottle> downloadThrottle(TorrentEngine& e) { return e.downloadThrottle_; }
  static std::shared_ptr<LocalPeerDiscovery> lsd(TorrentEngine& e) { return e.lsdService_; }
  static std::shared_ptr<LocalMediaStreamServer> streamServer(TorrentEngine& e) { return e.streamServer_; }
  // Read between steps of the shared context, which runs the engine.
  static std::size_t sessionCount(const TorrentEngine& e) { return e.sessions_.size(); }
  // As a session does when it verified a piece.
  static void pieceVerified(TorrentEngine& e) { e.progressSaveHook()(); }
  static bool progressSaveWaiting(TorrentEngine& e) {
    std::lock_guard guard(e.progressSaveTimer_->lock);
    return !e.progressSaveTimer_->task.finished();
  }
  static void setForceStarted(TorrentEngine& e, std::set<std::string> keys) {
    test::runAwaitable(on(e, [keys](TorrentEngine& t) -> Task<void> {
      t.forceStartedHashes_ = keys;
      co_return;
    }));
  }

  // MARK: - Adding torrents

  // MARK: - State commands and options

  static std::shared_ptr<PeerBlocklist> blocklist(TorrentEngine& e) { return e.blocklist_; }
  // As the kill switch leaves it when the bound interface goes or comes back.
  static void setInterfaceOnline(TorrentEngine& e, bool online) {
    test::runAwaitable(on(e, [online](TorrentEngine& t) -> Task<void> {
      t.vpnInterfaceOnline_ = online;
      co_return;
    }));
  }

  // MARK: - Settings and telemetry
  static std::shared_ptr<DiskIOCoordinator> diskIO(TorrentEngine& e) { return e.diskIO_; }
  static Duration maintenanceInterval(TorrentEngine& e) { return test::runAwaitable(e.maintenanceInterval()); }
  static std::shared_ptr<BandwidthThrottle> uploadThrottle(TorrentEngine& e) { return e.uploadThrottle_; }
  static bool settingsWriteLocked(TorrentEngine& e) { return e.settingsWriteLock_.isLocked(); }
  static void setSessionOrder(TorrentEngine& e, std::vector<std::string> order) {
    test::runAwaitable(on(e, [order](TorrentEngine& t) -> Task<void> {
      t.editSessionOrder() = order;
      co_return;
    }));
  }

  // MARK: - Network guards
  static bool pathWatcherRunning(TorrentEngine& e) { return e.pathWatcher_.isWatching(); }
  static bool portMappingRenewalRunning(TorrentEngine& e) {
    return test::runAwaitable(on(e, [](TorrentEngine& t) -> Task<bool> { co_return t.portMappingRenewalRunning_; }));
  }
  static void changeBoundInterface(TorrentEngine& e, std::optional<std::string> name) {
    test::runAwaitable(on(e, [name](TorrentEngine& t) -> Task<void> {
      t.settings_.boundNetworkInterface = name;
      t.applyBoundInterfaceBinding();
      co_return;
    }));
  }

  // Edits the settings in place, as a settings change would before its effects.
  static void editSettings(TorrentEngine& e, std::function<void(TorrentSettings&)> edit) {
    test::runAwaitable(on(e, [edit](TorrentEngine& t) -> Task<void> {
      edit(t.settings_);
      co_return;
    }));
  }
  static void setStrictProxyShield(TorrentEngine& e, bool active) {
    test::runAwaitable(on(e, [active](TorrentEngine& t) -> Task<void> {
      t.strictProxyShieldActive_ = active;
      co_return;
    }));
  }
  // As if the listener had moved to `port` (the mapping should follow it).
  static void setListeningPort(TorrentEngine& e, std::uint16_t port) {
    test::runAwaitable(on(e, [port](TorrentEngine& t) -> Task<void> {
      t.listeningPort_ = port;
      co_return;
    }));
  }

  // MARK: - RSS and resync

  static std::set<std::string> seenRSSItemIDs(TorrentEngine& e) {
    return test::runAwaitable(on(e, [](TorrentEngine& t) -> Task<std::set<std::string>> { co_return t.seenRSSItemIDs_; }));
  }
  static bool rssLoopRunning(TorrentEngine& e) {
    return test::runAwaitable(on(e, [](TorrentEngine& t) -> Task<bool> {
      co_return t.rssTask_.valid() && !t.rssTask_.finished();
    }));
  }

  // As the state-file watcher calls the engine once the files `names` changed.
  static void stateFilesChanged(TorrentEngine& e, std::set<std::string> names) {
    test::runAwaitable(stateFilesChangedTask(e, std::move(names)));
  }
  // The same call, to run beside another.
  static Task<void> stateFilesChangedTask(TorrentEngine& e, std::set<std::string> names) {
    return TorrentEngine::stateFilesChanged(e.weak_from_this(), std::move(names));
  }

  // MARK: - Watch folder and facade
};

namespace enginetest {

using namespace std::chrono_literals;
using test::runAwaitable;
using Probe = TorrentEngineProbe;

inline std::string readText(const std::filesystem::path& path) { return readFileIfExists(path, std::size_t{64} << 20).value_or(""); }

// Runs the shared context until `done` holds.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return swarmtest::pumpUntil(done, limit);
}

// A hash whose 40 digits are all `digit`.
inline std::string hashOf(char digit) { return std::string(40, digit); }

// The settings an engine host runs with in the tests: a free loopback port, no port
// mapping, DHT or local discovery.
inline void saveHostSettings(TorrentPersistenceStore& store) {
  auto settings = TorrentSettings::defaults();
  settings.listenPort = test::freeLoopbackPort();
  settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
  store.saveSettings(settings);
}

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (runtime_) runAwaitable(runtime_->shutdown());
  }

  TorrentSettings settings() {
    auto s = TorrentSettings::defaults();
    s.defaultSaveDirectoryPath = (dir_ / "downloads").string();
    s.listenPort = test::freeLoopbackPort();
    s.enableNATPMP = false;
    s.enableUPnP = false;
    s.enableDHT = false;
    s.enableLSD = false;
    s.autoBoostPublicTrackers = false;
    s.autoSyncDiscoverCatalog = false;
    s.stopSeedingAtRatio.reset();
    return s;
  }

  TorrentEngineEnvironment environment() {
    TorrentEngineEnvironment env;
    env.clock = clock_;
    env.dhtOptions.routers = {};
    env.lsdEndpoints.group = "239.192.152.143";
    env.natPMPEndpoints.gatewayOverride = "127.0.0.1";
    env.natPMPEndpoints.port = test::freeLoopbackPort(true);
    env.acquireSleepLock = [] { return FileDescriptor(); };
    env.httpTrackerTimeoutSeconds = 2;
    // These tests re-read the queue themselves, at the moments they check.
    env.watchStateFiles = false;
    return env;
  }

  std::shared_ptr<TorrentEngine> make(std::optional<TorrentSettings> s, TorrentEngineEnvironment env) {
    EngineRuntimeOptions options;
    options.store = store_;
    options.initialSettings = std::move(s);
    options.usePluginKeychain = false;
    options.logger = logger_;
    options.environment = std::make_shared<const TorrentEngineEnvironment>(std::move(env));
    // A loaded test machine may take long to shut down; the tests check their own bounds.
    options.shutdownLimit = std::chrono::seconds(60);
    runtime_ = std::make_unique<EngineRuntime>(test::sharedTestContext().get_executor(), std::move(options));
    engine_ = runtime_->engine();
    return engine_;
  }
  std::shared_ptr<TorrentEngine> make(std::optional<TorrentSettings> s) { return make(std::move(s), environment()); }

  PersistedTorrentRecord record(const std::string& hash, TorrentStatus status) {
    PersistedTorrentRecord r;
    r.id = "id-" + hash.substr(0, 4);
    r.infoHashHex = hash;
    r.displayName = "torrent " + hash.substr(0, 4);
    r.magnetURI = "magnet:?xt=urn:btih:" + hash;
    r.saveDirectoryPath = (dir_ / "downloads").string();
    r.status = status;
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    return r;
  }

  TorrentStatus statusOf(const std::string& key) {
    auto session = runAwaitable(engine_->session(key));
    if (!session) throw std::runtime_error("no session " + key);
    return runAwaitable(session->currentStatus());
  }

  // The engine's log lines, oldest first, as "category: message".
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    for (const auto& entry : logger_->recentEntries(1000, ZarnLogLevel::debug))
      lines.insert(lines.begin(), entry.category + ": " + entry.message);
    return lines;
  }
  bool logged(const std::string& line) {
    auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::TempHome home_;
  test::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<TorrentPersistenceStore> store_ = std::make_shared<TorrentPersistenceStore>(dir_ / "state");
  std::shared_ptr<ZarnAppLogger> logger_ =
      std::make_shared<ZarnAppLogger>("ZarnTorrent", dir_ / "logs", 2'097'152, 5, nullptr);
  std::unique_ptr<EngineRuntime> runtime_;
  std::shared_ptr<TorrentEngine> engine_;
};

}  // namespace enginetest
}  // namespace zarn
