#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncMutex.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Engine/MacSleepAssertionGuard.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Network/DHTClient.h"
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"
#include "ZarnTorrentCore/Network/NATPortMapper.h"
#include "ZarnTorrentCore/Network/NetworkPathWatcher.h"
#include "ZarnTorrentCore/Network/UPnPPortMapper.h"
#include "ZarnTorrentCore/Plugins/PluginDirectoryWatcher.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"

namespace zarn {

// Where the engine reaches outside its process and how it tells time. The defaults
// are the program's; tests point every endpoint at loopback and use a ManualClock.
struct TorrentEngineEnvironment {
  std::shared_ptr<Clock> clock = systemClock();
  DHTOptions dhtOptions;
  LSDEndpoints lsdEndpoints;
  NATPMPEndpoints natPMPEndpoints;
  SSDPEndpoints ssdpEndpoints;
  // Takes the sleep inhibitor lock (logind by default).
  MacSleepAssertionGuard::Acquire acquireSleepLock;
  // Real-time limit of each HTTP(S) tracker announce of the sessions.
  double httpTrackerTimeoutSeconds = 15;
  // Where the built-in public search plug-ins send their requests.
  PublicSearchEndpoints pluginSearchEndpoints;
  // Feed cache and archive host of the search engine's providers.
  ProviderExecutionContext searchContext;
};

// The one service object that owns every torrent's swarm session and the shared
// network services: listener, DHT, local discovery, stream server, throttles, disk
// cache and blocklist. An actor: every operation runs on its strand and may
// interleave with others at each co_await, so sessions are looked up again by key
// after every await. Also the data source of the loopback stream server.
class TorrentEngine : public Actor,
                      public LocalStreamDataSource,
                      public std::enable_shared_from_this<TorrentEngine> {
 public:
  using OnTorrentCompleted = std::function<Task<void>(std::string sessionID, std::string name)>;
  using OnPluginsChanged = std::function<Task<void>()>;

  static constexpr const char* peerIDVersionDigits = "1160";
  static constexpr std::int64_t minCacheMB = 16;
  static constexpr std::int64_t maxOpenFiles = 64;
  // A cache size past this many MiB does not fit in bytes; it is held here instead.
  static constexpr std::int64_t maxCacheMB = std::int64_t{1} << 42;
  static constexpr Duration busyInterval = std::chrono::seconds(2);
  static constexpr Duration idleInterval = std::chrono::seconds(10);
  static constexpr std::uint32_t portMappingLifetimeSeconds = 3600;
  static constexpr std::int32_t natPMPTimeoutMs = 1200;
  static constexpr std::int32_t upnpTimeoutMs = 1600;

  // Opens nothing and starts nothing; reads "settings.json" only when no settings are
  // given, and the plug-in manager's configuration (blocking: call it off any strand).
  static std::shared_ptr<TorrentEngine> create(Executor executor, std::shared_ptr<TorrentPersistenceStore> store,
                                               std::optional<TorrentSettings> initialSettings, bool usePluginKeychain,
                                               std::shared_ptr<ZarnAppLogger> logger,
                                               TorrentEngineEnvironment environment = {});

  [[nodiscard]] const Bytes& localPeerID() const noexcept { return localPeerID_; }
  [[nodiscard]] const std::shared_ptr<TorrentPersistenceStore>& store() const noexcept { return store_; }
  [[nodiscard]] const std::shared_ptr<TorrentPluginManager>& pluginManager() const noexcept { return pluginManager_; }
  [[nodiscard]] const std::shared_ptr<DynamicSearchEngine>& searchEngine() const noexcept { return searchEngine_; }
  [[nodiscard]] MacSleepAssertionGuard& sleepGuard() noexcept { return sleepGuard_; }
  [[nodiscard]] std::int64_t diskCacheBytes() const noexcept { return diskCacheBytes_; }
  // max(ramCacheSizeMB, 16) MiB, held below the size whose bytes overflow.
  static std::int64_t cacheBytesForSetting(std::int64_t ramCacheSizeMB);

  // Runs once; a second call returns at once and keeps the first call's callbacks.
  Task<void> start(bool enableNetworkServices, bool restorePersistedQueue, OnTorrentCompleted onTorrentCompleted,
                   OnPluginsChanged onPluginsChanged);
  // Stops the loops and services, saves the queue, pauses every session and closes all files.
  Task<void> shutdown();

  Task<std::optional<StreamFileMetadata>> streamMetadata(std::string infoHashHex, std::int64_t fileIndex) override;
  Task<std::optional<Bytes>> readStreamBytes(std::string infoHashHex, std::int64_t fileIndex, std::int64_t offset,
                                             std::int64_t length) override;
  // None while the stream server has no port.
  Task<std::optional<std::string>> mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex,
                                                  std::string fileName);

  // Queue limits: re-queues surplus downloads, starts waiting torrents, pauses surplus seeds.
  Task<std::int64_t> countActiveDownloads();
  Task<void> reconcileQueueLimits();
  // Saves the queue; a save that failed is retried on the next call even without a change.
  Task<void> persistQueueNow(bool force);
  // Recreates the sessions of "queue.json" in its order.
  Task<void> restorePersistedSessions();

  // Completion and ratio reports of the sessions.
  Task<void> handleSessionCompleted(std::string id, std::string name);
  Task<void> handleSessionRatioReached(std::string id);
  // Re-reads the plug-ins after their folder changed; gives the interface's callback,
  // which the caller awaits off the engine.
  Task<OnPluginsChanged> reloadChangedPlugins();

  // Network guards used by start-up.
  Task<void> evaluateVPNKillSwitch();
  Task<void> loadConfiguredBlocklist();
  Task<void> routeIncomingPeer(AcceptedIncomingPeer peer);
  Task<void> handleLSDPeer(InfoHash infoHash, DirectPeerEndpoint peer);
  Task<void> recordPortMapping(std::uint16_t port, std::optional<std::string> ip, std::string method);

  // MARK: - Adding torrents

  // MARK: - State commands

  // MARK: - Per-torrent options, trackers and peers

  // MARK: - Settings

  // Stores and saves the record, then brings the throttles, cache, blocklist, listener,
  // path watcher, sessions, guards and queue limits in line with it. Calls take effect
  // one after another in the order they were made, together with the engine's other
  // settings writers.
  Task<void> updateSettings(TorrentSettings settings);
  Task<TorrentSettings> currentSettings();
  // The port the listener is bound to; 0 while none is.
  Task<std::uint16_t> currentListenPort();

  // MARK: - Telemetry

  // Everything the interface shows, built anew on each call; each call also takes one
  // sample of the two speed histories and keeps the sleep guard in step with the transfers.
  Task<EngineTelemetrySnapshot> telemetrySnapshot();

  // MARK: - Port mapping and wake

  // Local discovery runs only while switched on, online and not shielded by a strict proxy.
  Task<void> syncLocalDiscoveryShieldState();
  // Maps the listening port now (NAT-PMP, then UPnP) unless offline or shielded.
  Task<PortMappingProbeResult> remapIncomingPortNow();
  struct WakeRecovery {
    std::int64_t reannounced = 0;
    bool portRefreshed = false;
    friend bool operator==(const WakeRecovery&, const WakeRecovery&) = default;
  };
  // After the system woke: the kill switch, a remap when asked, a re-announce of active swarms.
  Task<WakeRecovery> handleSystemWake(bool reprobePorts);
  // Keeps the mapping the engine made alive: renewed at half its lifetime, remade
  // after the listener moved, forgotten once it lapsed. Every maintenance tick.
  Task<void> maintainPortMapping();

  // MARK: - RSS

  // MARK: - External queue resync

  // MARK: - Watch folder

  // MARK: - Plug-in, search and discover facade


  // What the engine holds now, for the programs' status and the tests.
  struct State {
    bool isStarted = false;
    bool networkServicesEnabled = false;
    bool vpnInterfaceOnline = true;
    bool strictProxyShieldActive = false;
    std::uint16_t listeningPort = 0;
    std::uint16_t streamServerPort = 0;
    std::optional<std::uint16_t> mappedExternalPort;
    std::optional<std::string> mappedExternalIP;
    std::optional<std::string> portMappingMethod;
    std::vector<std::string> sessionOrder;
    std::set<std::string> vpnSuspendedHashes;
    std::set<std::string> forceStartedHashes;
    std::optional<std::vector<PersistedTorrentRecord>> lastPersistedRecords;
    TorrentSettings settings;
  };
  Task<State> state();
  Task<std::shared_ptr<TorrentSwarmSession>> session(std::string infoHashHex);

 private:
  friend struct TorrentEngineProbe;
  struct Private {};

 public:
  TorrentEngine(Private, Executor executor, std::shared_ptr<TorrentPersistenceStore> store,
                std::optional<TorrentSettings> initialSettings, bool usePluginKeychain,
                std::shared_ptr<ZarnAppLogger> logger, TorrentEngineEnvironment environment);

 private:
  Task<void> startOnStrand(bool enableNetworkServices, bool restorePersistedQueue,
                           OnTorrentCompleted onTorrentCompleted, OnPluginsChanged onPluginsChanged);
  Task<void> shutdownOnStrand();
  // Callbacks handed to every session made now.
  TorrentSessionCallbacks makeSessionCallbacks();
  // One maintenance pass; `tick` counts from 1.
  Task<void> maintenanceTick(std::int64_t tick);
  Task<Duration> maintenanceInterval();
  Task<void> applySpeedSchedule();
  // The first key whose session has this id.
  std::optional<std::string> keyForSessionID(const std::string& id) const;
  void log(ZarnLogLevel level, std::string_view category, const std::string& message) const;

  static Task<void> runMaintenanceLoop(std::weak_ptr<TorrentEngine> weak, std::shared_ptr<Clock> clock);
  static Task<void> runPortMapping(std::weak_ptr<TorrentEngine> weak, bool natPMP, bool upnp, std::uint16_t port,
                                   NATPMPEndpoints natPMPEndpoints, SSDPEndpoints ssdpEndpoints);

  const std::shared_ptr<TorrentPersistenceStore> store_;
  const std::shared_ptr<ZarnAppLogger> logger_;
  const TorrentEngineEnvironment environment_;
  const Executor ioExecutor_;
  TorrentSettings settings_;
  const Bytes localPeerID_;
  const std::int64_t diskCacheBytes_;
  const std::shared_ptr<PeerBlocklist> blocklist_;
  const std::shared_ptr<LocalMediaStreamServer> streamServer_;
  const std::shared_ptr<IncomingPeerListener> incomingListener_;
  const std::shared_ptr<DHTClient> dhtClient_;
  const std::shared_ptr<LocalPeerDiscovery> lsdService_;
  PluginDirectoryWatcher pluginWatcher_;
  NetworkPathWatcher pathWatcher_;
  MacSleepAssertionGuard sleepGuard_;
  const std::shared_ptr<BandwidthThrottle> downloadThrottle_;
  const std::shared_ptr<BandwidthThrottle> uploadThrottle_;
  const std::shared_ptr<DiskIOCoordinator> diskIO_;
  const std::shared_ptr<TorrentPluginManager> pluginManager_;
  const std::shared_ptr<DynamicSearchEngine> searchEngine_;

  std::map<std::string, std::shared_ptr<TorrentSwarmSession>> sessions_;
  std::vector<std::string> sessionOrder_;
  std::uint16_t listeningPort_ = 0;
  std::uint16_t streamServerPort_ = 0;
  std::optional<std::uint16_t> mappedExternalPort_;
  std::optional<std::string> mappedExternalIP_;
  std::optional<std::string> portMappingMethod_;
  bool vpnInterfaceOnline_ = true;
  bool strictProxyShieldActive_ = false;
  bool networkServicesEnabled_ = false;
  std::set<std::string> vpnSuspendedHashes_;
  std::set<std::string> forceStartedHashes_;
  std::set<std::string> seenRSSItemIDs_;
  std::optional<std::vector<PersistedTorrentRecord>> lastPersistedRecords_;
  bool isStarted_ = false;
  TaskHandle maintenanceTask_;
  TaskHandle rssTask_;
  std::vector<double> globalDownloadHistory_ = std::vector<double>(60, 0.0);
  std::vector<double> globalUploadHistory_ = std::vector<double>(60, 0.0);
  OnTorrentCompleted onTorrentCompleted_;
  OnPluginsChanged onPluginsChanged_;

  // MARK: - State of adding torrents

  // MARK: - State of state commands

  // MARK: - State of per-torrent options

  // MARK: - State of settings

  // Held by every writer of `settings_` across its awaits (settings updates, RSS rule
  // status, the runtime sync's bound interface), so writers take effect in the order
  // they began and an older one never applies its record after a newer one. Take it
  // first thing on the strand: `auto writing = co_await settingsWriteLock_.lock();`.
  // Not recursive: never await, while holding it, an operation that takes it too.
  AsyncMutex settingsWriteLock_;
  Task<void> updateSettingsOnStrand(TorrentSettings settings);
  // (Re)starts the listener on the configured port. One that binds nothing leaves
  // `listeningPort_` 0 and logs why; false then.
  Task<bool> startIncomingListener();

  // MARK: - State of telemetry

  Task<EngineTelemetrySnapshot> telemetrySnapshotOnStrand();

  // MARK: - State of network guards and port mapping

  // What renewing or removing the mapping the engine made takes.
  struct PortMappingLease {
    std::uint16_t internalPort = 0;
    MonoTime mappedAt{};
    Duration lifetime{};
    std::optional<UPnPMappingResult> upnp;  // absent for NAT-PMP
  };
  // One attempt to map a port, NAT-PMP first, whoever asked.
  struct PortMappingAttempt {
    bool natPMPAttempted = false;
    bool upnpAttempted = false;
    std::optional<std::string> method;
    std::uint16_t externalPort = 0;
    std::optional<std::string> externalIP;
    std::uint32_t lifetimeSeconds = 0;
    std::optional<UPnPMappingResult> upnp;
  };
  static constexpr Duration portMappingRetryDelay = std::chrono::seconds(60);
  static Task<PortMappingAttempt> attemptPortMapping(std::weak_ptr<TorrentEngine> weak, bool natPMP, bool upnp,
                                                     std::uint16_t port, NATPMPEndpoints natPMPEndpoints,
                                                     SSDPEndpoints ssdpEndpoints);
  static Task<void> renewPortMapping(std::weak_ptr<TorrentEngine> weak, bool natPMP, bool upnp, std::uint16_t port,
                                     std::optional<PortMappingLease> moved, NATPMPEndpoints natPMPEndpoints,
                                     SSDPEndpoints ssdpEndpoints);
  static Task<void> releasePortMapping(std::optional<PortMappingLease> lease, NATPMPEndpoints natPMPEndpoints);
  // Records a mapping that `attempt` made for `internalPort` and the lease to keep it.
  Task<void> adoptPortMapping(PortMappingAttempt attempt, std::uint16_t internalPort);
  Task<void> finishPortMappingRenewal(bool renewed);
  void notePortMapping(std::uint16_t port, const std::optional<std::string>& ip, const std::string& method);
  void forgetPortMapping();
  // Forgets the engine's mapping at once; the task removes it from the gateway
  // (nothing is sent while offline or shielded).
  Task<void> releaseHeldPortMapping();
  // Kill-switch passes run one at a time, so a recovery never overtakes a loss still pausing.
  Task<std::shared_ptr<void>> takeKillSwitchTurn();
  void endKillSwitchTurn();

  std::optional<PortMappingLease> portMappingLease_;
  bool portMappingRenewalRunning_ = false;
  std::optional<MonoTime> nextPortMappingRetry_;
  bool killSwitchRunning_ = false;
  std::vector<std::shared_ptr<asio::steady_timer>> killSwitchWaiters_;

  // MARK: - State of RSS

  // MARK: - State of the external queue resync

  // MARK: - State of the watch folder

  // MARK: - State of the facade
};

}  // namespace zarn
