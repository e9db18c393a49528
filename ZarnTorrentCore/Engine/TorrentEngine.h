#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/FileChangeWatcher.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncMutex.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/KeptList.h"
#include "ZarnTorrentCore/Engine/MacSleepAssertionGuard.h"
#include "ZarnTorrentCore/Engine/QueueBase.h"
#include "ZarnTorrentCore/Engine/WatchFolderMonitor.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Network/DHTClient.h"
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"
#include "ZarnTorrentCore/Network/NATPortMapper.h"
#include "ZarnTorrentCore/Network/NetworkPathWatcher.h"
#include "ZarnTorrentCore/Network/UPnPPortMapper.h"
#include "ZarnTorrentCore/Plugins/PluginDirectoryWatcher.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryService.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "ZarnTorrentCore/Storage/UncleanStopMarker.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"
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
  // The holder of the bound interface every socket of the engine reads when it
  // opens; the engine makes its own when none is given, and sets its name.
  std::shared_ptr<InterfaceBinding> interfaceBinding;
  // Looks the UDP trackers' host names up, remembering failed names for a while; the
  // engine makes its own on `clock` when none is given.
  std::shared_ptr<HostNameLookup> hostNameLookup;
  // Re-read "queue.json" and "settings.json" when another program changes them, whatever
  // tells the engine so; off for tests that drive the re-reads themselves.
  bool watchStateFiles = true;
};

// The one service object that owns every torrent's swarm session and the shared
// network services: listener, DHT, local discovery, stream server, throttles, disk
// cache and blocklist. An actor: every operation runs on its strand and may
// interleave with others at each co_await, so sessions are looked up again by key
// after every await. Also the data source of the loopback stream server.
class TorrentEngine : public Actor,
                      public TorrentEngineAPI,
                      public LocalStreamDataSource,
                      public std::enable_shared_from_this<TorrentEngine> {
 public:

  static constexpr const char* peerIDVersionDigits = "1160";
  static constexpr std::int64_t minCacheMB = 16;
  static constexpr std::int64_t maxOpenFiles = 64;
  // A cache size past this many MiB does not fit in bytes; it is held here instead.
  static constexpr std::int64_t maxCacheMB = std::int64_t{1} << 42;
  static constexpr Duration busyInterval = std::chrono::seconds(2);
  static constexpr Duration idleInterval = std::chrono::seconds(10);
  static constexpr Duration sleepLockRetryInterval = std::chrono::seconds(60);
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
  // The shutdown's first part, on its own: stops the loops, saves the queue and clears
  // the mark of a running engine. A shutdown after it goes on from there.
  Task<void> saveForShutdown();

  Task<std::optional<StreamFileMetadata>> streamMetadata(std::string infoHashHex, std::int64_t fileIndex) override;
  Task<std::optional<Bytes>> readStreamBytes(std::string infoHashHex, std::int64_t fileIndex, std::int64_t offset,
                                             std::int64_t length) override;
  // None while the stream server has no port.
  Task<std::optional<std::string>> mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex,
                                                  std::string fileName) override;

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
  // The path watcher's report: the kill switch looks again, and while online the
  // magnets' named peers are dialled again (an address that was not usable yet, such
  // as an IPv6 one still being checked, may be now).
  Task<void> handleNetworkPathChange();
  // (Re)starts the path watcher, reporting to handleNetworkPathChange.
  void watchNetworkPath();
  Task<void> loadConfiguredBlocklist() override;
  Task<void> routeIncomingPeer(AcceptedIncomingPeer peer);
  Task<void> handleLSDPeer(InfoHash infoHash, DirectPeerEndpoint peer);
  Task<void> recordPortMapping(std::uint16_t port, std::optional<std::string> ip, std::string method);

  // MARK: - Adding torrents
  // Registers a new session at index 0 of the queue order and returns its snapshot
  // (queue position 0). Throws the parse errors, TorrentError::invalidMetainfo without
  // input and TorrentError::duplicateTorrent for a torrent already held or being added.
  Task<TorrentSnapshot> addTorrent(AddTorrentRequest request) override;

  // MARK: - State commands

  // Commands address a torrent by its key as exact text; an absent key changes nothing
  // (moveStorage alone throws for it). While the bound interface is offline nothing is
  // started: resume and force start only note the torrent for the kill switch.
  Task<void> pauseTorrent(std::string infoHashHex) override;
  Task<void> resumeTorrent(std::string infoHashHex) override;
  Task<void> forceStartTorrent(std::string infoHashHex) override;
  // Pauses every torrent at once and waits for all of them.
  Task<void> pauseAll() override;
  Task<void> resumeAll() override;
  Task<void> removeTorrent(std::string infoHashHex, bool deleteData) override;
  // Drops the completed torrents (their data stays); returns how many.
  Task<std::int64_t> removeCompletedTorrents() override;
  Task<std::optional<RecheckReport>> forceRecheck(std::string infoHashHex) override;
  // An empty report while the bound interface is offline: nothing is announced.
  Task<std::optional<TrackerReannounceReport>> forceReannounce(std::string infoHashHex) override;
  Task<StorageMoveReport> moveStorage(std::string infoHashHex, std::filesystem::path destination) override;

  // MARK: - Per-torrent options, trackers and peers


  Task<void> setSequentialMode(std::string infoHashHex, bool enabled) override;
  Task<void> setCategory(std::string infoHashHex, TorrentCategory category) override;
  // Recorded for later on a torrent still without metadata.
  Task<void> setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority) override;
  // Changes nothing on a torrent still without metadata.
  Task<void> setAllFilePriorities(std::string infoHashHex, FilePriority priority) override;
  Task<void> addTracker(std::string infoHashHex, std::string url) override;
  Task<bool> removeTracker(std::string infoHashHex, std::string url) override;
  // The catalogue's public trackers (the built-in boosters when it has none); returns how many were new.
  Task<std::int64_t> boostTrackersFromCatalog(std::string infoHashHex) override;
  // None, zero or a negative value is unlimited.
  Task<void> setTorrentSpeedLimits(std::string infoHashHex, std::optional<std::int64_t> downloadBytesPerSec,
                                   std::optional<std::int64_t> uploadBytesPerSec) override;
  // `top` moves to the last index, the head of the queue.
  Task<void> moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction) override;
  // The .torrent rebuilt from the metadata, else the stored file; writes nothing.
  Task<std::optional<ExportedTorrent>> exportTorrentData(std::string infoHashHex) override;
  Task<void> injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer) override;
  // Bans the host for every torrent and closes its open connections.
  Task<void> banPeerHost(std::string host, std::string reason) override;
  // Forgets every ban, by hand or automatic, and the hash-failure strikes.
  Task<void> clearAutoBannedPeers() override;

  // MARK: - Settings

  // Stores and saves the record, then brings the throttles, cache, blocklist, listener,
  // path watcher, sessions, guards and queue limits in line with it. Calls take effect
  // one after another in the order they were made, together with the engine's other
  // settings writers.
  Task<void> updateSettings(TorrentSettings settings) override;
  Task<TorrentSettings> currentSettings() override;
  Task<TorrentSettings> applySettingsChanges(TorrentSettings before, TorrentSettings after) override;
  // The port the listener is bound to; 0 while none is.
  Task<std::uint16_t> currentListenPort() override;

  // MARK: - Telemetry

  // Everything the interface shows, built anew on each call; each call also takes one
  // sample of the two speed histories and keeps the sleep guard in step with the transfers.
  Task<EngineTelemetrySnapshot> telemetrySnapshot() override;
  // The same pass; the snapshot only when its revision is not `knownRevision`.
  Task<TelemetryReading> telemetrySince(std::uint64_t knownRevision) override;
  Task<TelemetryReading> telemetryChangeSince(std::uint64_t knownRevision, Duration recheck) override;

  // MARK: - Port mapping and wake

  // Local discovery runs only while switched on, online and not shielded by a strict proxy.
  Task<void> syncLocalDiscoveryShieldState();
  // Maps the listening port now (NAT-PMP, then UPnP) unless offline or shielded.
  Task<PortMappingProbeResult> remapIncomingPortNow() override;
  // After the system woke: the kill switch, a remap when asked, a re-announce of active swarms.
  Task<WakeRecovery> handleSystemWake(bool reprobePorts) override;
  // Keeps the mapping the engine made alive: renewed at half its lifetime, remade
  // after the listener moved, forgotten once it lapsed. Every maintenance tick.
  Task<void> maintainPortMapping();

  // MARK: - RSS

  static constexpr Duration rssCheckInterval = std::chrono::seconds(600);
  // Entries tried per rule in one check; the rest stay unhandled for the next check.
  static constexpr std::int64_t maxRSSAddsPerRule = 50;
  // Handled entry ids kept in "rss-seen.json", the newest ones.
  static constexpr std::size_t maxRememberedRSSItems = 10000;
  // One check 600 s after this call, then 600 s after each check ended.
  void startRSSLoop();
  // Fetches every enabled rule's feed, records each rule's status in the settings and
  // adds the matching entries of auto-download rules not handled before.
  Task<RSSCheckReport> checkRSSFeedsDetailed() override;
  Task<std::vector<RSSFeedItem>> checkRSSFeedsNow() override;

  // MARK: - External queue resync

  // Re-reads "queue.json" after the command-line program changed it: drops the sessions
  // no record names, applies pause and resume, and creates sessions for new records at
  // the front of the queue. A missing or unreadable file changes nothing.
  Task<ExternalQueueChanges> syncExternalQueueChangesFromDisk() override;
  // The same; only the number added.
  Task<std::int64_t> syncNewRecordsFromDisk();

  // MARK: - Watch folder
  // Hands the monitor the settings' folder and switches, with a callback that adds
  // each offered file as a torrent.
  Task<void> reconfigureWatchFolder();
  [[nodiscard]] const std::shared_ptr<WatchFolderMonitor>& watchMonitor() const noexcept { return watchMonitor_; }

  // MARK: - Plug-in, search and discover facade
  // Forwarded to the plug-in manager, the registry and the search engine; "then
  // sync" operations resynchronise the runtime with the plug-ins after success.
  Task<std::vector<PluginSnapshot>> pluginSnapshots() override;
  Task<void> setPluginEnabled(std::string id, bool enabled) override;
  Task<bool> updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                std::map<std::string, std::string> secrets) override;
  Task<PluginTestResult> testPlugin(std::string id) override;
  Task<std::int64_t> reloadExternalPlugins() override;
  Task<PluginInstallResult> installPlugin(std::filesystem::path source) override;
  Task<PluginInstallResult> installPluginFromRemoteURL(std::string urlString,
                                                       std::optional<std::string> expectedSHA256) override;
  Task<PluginRegistryFeed> fetchPluginRegistry(std::string address) override;
  Task<std::vector<ProviderSearchStatus>> enabledSearchPluginStatuses() override;
  Task<void> uninstallPlugin(std::string id) override;
  Task<std::filesystem::path> exportPlugin(std::string id, std::filesystem::path destination) override;
  Task<void> trustPluginExecution(std::string id, bool trusted) override;
  Task<GeneratedPluginTemplate> generateTemplatePlugin(PluginTemplateKind kind) override;
  Task<std::filesystem::path> generateSampleExternalPlugin() override;
  Task<std::vector<DiscoverTorrentItem>> searchWithPlugins(std::string query) override;
  Task<SearchUpdateStream> streamDynamicSearch(DynamicSearchRequest request) override;
  Task<DynamicSearchEngine::CatalogSyncResult> syncDiscoverCatalog(bool force) override;
  Task<DynamicSearchEngine::CatalogState> discoverCatalogState() override;
  Task<std::optional<ActiveProxyConfig>> activeProxyForFetch() override;
  // Pushes the plug-ins' proxy into every session, sets the strict shield, adopts the
  // VPN-shield plug-in's interface when none is bound, then re-runs the guards. Runs
  // never overlap: a call during a run waits for one more run that starts after it.
  Task<void> syncRuntimeWithPlugins() override;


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
  // A stored record's hash; none when its text is no hash.
  static std::optional<InfoHash> recordInfoHash(const std::string& infoHashHex);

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
  Task<void> saveForShutdownOnStrand();
  bool savedForShutdown_ = false;
  // Callbacks handed to every session made now.
  TorrentSessionCallbacks makeSessionCallbacks();
  // Those callbacks, made once and shared by the sessions (made again once the start sets
  // the completion hook).
  std::shared_ptr<const TorrentSessionCallbacks> sessionCallbacks_;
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
  std::shared_ptr<FileChangeWatcher> stateFileWatcher_;
  // After files of the state folder changed (`names`, as the watcher reports them): each
  // of those is read once, and only another program's edit goes further (the engine's own
  // saves compare equal to what it wrote).
  static Task<void> stateFilesChanged(std::weak_ptr<TorrentEngine> weak, std::set<std::string> names);
  Task<void> syncStateFilesOnStrand(std::set<std::string> names);
  Task<void> reloadSettingsOnStrand();
  NetworkPathWatcher pathWatcher_;
  MacSleepAssertionGuard sleepGuard_;
  const std::shared_ptr<BandwidthThrottle> downloadThrottle_;
  const std::shared_ptr<BandwidthThrottle> uploadThrottle_;
  const std::shared_ptr<DiskIOCoordinator> diskIO_;
  const std::shared_ptr<TorrentPluginManager> pluginManager_;
  const std::shared_ptr<DynamicSearchEngine> searchEngine_;

  std::map<std::string, std::shared_ptr<TorrentSwarmSession>> sessions_;
  std::vector<std::string> sessionOrder_;
  // Moved by every change of the order: a pass that read the order at a count knows it
  // stands while the count does, without a copy of its thousands of keys.
  std::uint64_t sessionOrderChanges_ = 0;
  // The order to change; every change goes through here.
  std::vector<std::string>& editSessionOrder() {
    ++sessionOrderChanges_;
    return sessionOrder_;
  }
  // What the engine last read of each session, with the session's change count before
  // the read: while the count stands (and the session was still), it is read again
  // without a visit to the session. Kept in the session itself (see OwnerReading). The
  // snapshot and the record themselves are kept once, in the shown list
  // (`shownTorrents_`) and the kept records (`keptRecords_`).
  using SessionReading = TorrentSwarmSession::OwnerReading;
  // The session's reading if the session has not changed since.
  static SessionReading* unchangedReading(const std::shared_ptr<TorrentSwarmSession>& session);
  static SessionReading& readingFor(const std::shared_ptr<TorrentSwarmSession>& session, std::uint64_t changeCount);
  // The session's status; asked of it only when it is active and not still, or has changed
  // since last asked.
  Task<TorrentStatus> statusOf(std::string key, std::shared_ptr<TorrentSwarmSession> session);
  // Whether the session needs the maintenance at its busy pace.
  Task<bool> keepsBusy(std::string key, std::shared_ptr<TorrentSwarmSession> session);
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
  // The queue's records as last read, one per listed session in queue order, and their
  // keys; a save reads again only the sessions that changed and patches these in place
  // while the order stands. Shared with the write in flight: a change copies them first.
  KeptList<PersistedTorrentRecord> keptRecords_;
  // Held while a save reads the sessions and patches the kept records.
  AsyncMutex keptRecordsLock_;
  // The records the last save wrote (the kept ones while nothing changed since), and
  // that save's number.
  std::shared_ptr<const std::vector<PersistedTorrentRecord>> lastPersistedRecords_;
  std::uint64_t lastPersistedNumber_ = 0;
  bool isStarted_ = false;
  TaskHandle maintenanceTask_;
  TaskHandle rssTask_;
  std::vector<double> globalDownloadHistory_ = std::vector<double>(60, 0.0);
  std::vector<double> globalUploadHistory_ = std::vector<double>(60, 0.0);
  OnTorrentCompleted onTorrentCompleted_;
  OnPluginsChanged onPluginsChanged_;

  // MARK: - State of adding torrents
  Task<TorrentSnapshot> addTorrentOnStrand(AddTorrentRequest request);
  // The arguments every session of this engine shares; the caller fills in the torrent.
  TorrentSwarmSession::Arguments sessionArguments(std::optional<ActiveProxyConfig> activeProxy);
  // Hashes whose add is under way, reserved from the duplicate test to registration.
  std::set<std::string> addingHashes_;

  // MARK: - State of state commands

  // The session under this exact key, or none.
  std::shared_ptr<TorrentSwarmSession> sessionByExactKey(const std::string& infoHashHex) const;
  // The session to start now; none when absent, or when the bound interface is offline
  // (the torrent is then held until it is back).
  Task<std::shared_ptr<TorrentSwarmSession>> sessionToStart(const std::string& infoHashHex);
  // Set when the shutdown begins. A command arriving later would change torrents no
  // save records (a removal would delete the stored .torrent the queue still names, a
  // recheck would start queued torrents): it does nothing, and the log says so.
  bool shutDown_ = false;
  // Set when the shutdown begins before any start: a start after it is ignored.
  bool quitBeforeStart_ = false;
  // True, with a log line naming `command`, once the shutdown has begun.
  bool ignoredAfterShutdown(std::string_view command);
  // For commands whose caller waits for a result: their failure.
  [[noreturn]] static void refuseAfterShutdown(std::string_view command);

  // MARK: - State of per-torrent options

  // MARK: - State of settings

  // Held by every writer of `settings_` across its awaits (settings updates, RSS rule
  // status, the runtime sync's bound interface), so writers take effect in the order
  // they began and an older one never applies its record after a newer one. Take it
  // first thing on the strand: `auto writing = co_await settingsWriteLock_.lock();`.
  // Not recursive: never await, while holding it, an operation that takes it too.
  AsyncMutex settingsWriteLock_;
  Task<void> updateSettingsOnStrand(TorrentSettings settings);
  // The body of a settings update; the caller holds settingsWriteLock_.
  Task<void> applySettingsLocked(TorrentSettings settings);
  // Saves `next`, the engine's change of `settings_`. When another program edited the
  // file since the engine last read or wrote it, that edit is merged in first (the
  // engine's change wins a field both changed) and the merge is what is saved and
  // returned. Lock held.
  Task<TorrentSettings> saveSettingsTakingOutsideEdits(TorrentSettings next);
  // An engine-made change of a few settings (no effect to apply but what the caller
  // does): saved as above, and applied whole when an outside edit came in. Lock held.
  Task<void> saveOwnSettingsChange(TorrentSettings next);
  // What a settings change does once saved. Lock held.
  Task<void> applySavedSettingsLocked(TorrentSettings next);
  // (Re)starts the listener on the configured port. One that binds nothing leaves
  // `listeningPort_` 0 and logs why; false then.
  Task<bool> startIncomingListener();

  // MARK: - State of telemetry

  // Brings `telemetry_` up to date; moves `telemetryRevision_` when it may show something new.
  Task<void> refreshTelemetryOnStrand();
  // Brings `shownTorrents_` up to date with the sessions `order` lists, taking
  // a snapshot again only where its session changed or moves: while the listed sessions
  // keep their order, only those entries are replaced. True when what they show changed.
  Task<bool> refreshTorrentsOnStrand(const std::vector<std::string>& order);
  // What a poller holding `knownRevision` is missing of `telemetry_`.
  TelemetryReading readingSince(std::uint64_t knownRevision);
  // `telemetry_` with its torrents.
  EngineTelemetrySnapshot shownTelemetry() const;
  // A waiting reader's pause before its next pass; the shutdown ends it early.
  Task<void> telemetryRecheckPause(Duration recheck);
  // Set in the past at the shutdown, waking every reader waiting for a change.
  std::shared_ptr<asio::steady_timer> telemetryWake_;
  // All but the torrents, which are `shownTorrents_`.
  EngineTelemetrySnapshot telemetry_;
  // The torrents shown, one per listed session, and the revision at which each entry last
  // changed.
  KeptList<TorrentSnapshot, TorrentRows> shownTorrents_;
  std::vector<std::uint64_t> telemetryStamps_;
  // The revision at which the entries last moved (a new order, an add, a removal): a
  // poller holding an older one gets the whole list, a newer one only the changed entries.
  std::uint64_t telemetryListRevision_ = 0;
  // One pass at a time: a pass patches `telemetry_` across its awaits.
  AsyncMutex telemetryLock_;
  std::uint64_t telemetryRevision_ = 0;
  // Moved by every change of every session (`TorrentSwarmSession::changeCount`).
  std::shared_ptr<std::atomic<std::uint64_t>> sessionChanges_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // What the torrents of `telemetry_` were taken at: while all sessions were still, the
  // shared count stands and the order is the same, they hold without a visit.
  std::uint64_t telemetrySessionChanges_ = 0;
  std::uint64_t telemetryOrderChanges_ = 0;
  std::size_t telemetrySessionCount_ = 0;
  bool telemetrySessionsStill_ = false;
  // What the maintenance pass found: the session that kept the engine busy, or the shared
  // change count at which no session did.
  std::string busyKey_;
  std::optional<std::uint64_t> idleAtChanges_;
  // What the queue's records last saved (or found unchanged) were taken at.
  std::optional<std::uint64_t> savedAtChanges_;
  std::uint64_t savedOrderChanges_ = 0;
  std::size_t savedSessionCount_ = 0;
  // After the sleep lock could not be taken, when the telemetry pass tries again.
  std::optional<MonoTime> sleepLockRetryAt_;

  // MARK: - State of network guards and port mapping
  static TorrentEngineEnvironment withInterfaceBinding(TorrentEngineEnvironment environment);
  // Binds the sockets opened from now on to `settings.boundNetworkInterface` (none
  // when absent or empty), the HTTP client's included. Call after changing it.
  void applyBoundInterfaceBinding();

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

  std::optional<PortMappingLease> portMappingLease_;
  bool portMappingRenewalRunning_ = false;
  std::optional<MonoTime> nextPortMappingRetry_;
  // Kill-switch passes run one at a time, in call order, so a recovery never overtakes
  // a loss still pausing.
  AsyncMutex killSwitchLock_;

  // MARK: - State of RSS

  static Task<void> runRSSLoop(std::weak_ptr<TorrentEngine> weak, std::shared_ptr<Clock> clock);
  Task<RSSCheckReport> checkRSSOnStrand();
  // Adds one matching entry; true when a torrent was added.
  Task<bool> addRSSItem(RSSFeedItem item, TorrentCategory category, std::optional<ActiveProxyConfig> proxy);
  // Takes the ids of "rss-seen.json" once; later calls do nothing.
  Task<void> loadSeenRSSItems();
  Task<void> saveSeenRSSItems();
  // False when the id was handled before.
  bool rememberRSSItem(const std::string& id);

  std::vector<std::string> seenRSSItemOrder_;  // oldest first, each id of seenRSSItemIDs_ once
  bool seenRSSItemsLoaded_ = false;

  // MARK: - State of the external queue resync

  // A save that finds "queue.json" changed by another program re-reads it first, at
  // most this many times in a row.
  static constexpr int maxResyncsPerSave = 2;
  // The torrents "queue.json" named, with their statuses, when the engine last read or
  // wrote it: the base of the three-way merge with another program's change, so that
  // neither side's additions, removals, pauses or resumes undo the other's. None until
  // the engine first read or wrote the file.
  QueueBase queueBase_;
  void noteQueueBase(const std::vector<PersistedTorrentRecord>& records);
  // The last save of "queue.json" could not write it.
  bool queueSaveFailed_ = false;
  // Adds arriving together share one settling of the queue limits and one save, so
  // that each does not rewrite the whole queue: an add asks once its session is
  // registered, and a save that begins after the ask covers it. True when the save
  // that covered the caller wrote the file.
  Task<bool> settleAddedTorrentOnStrand();
  AsyncMutex addSettleLock_;
  std::uint64_t addSettleRequests_ = 0;
  std::uint64_t addSettledThrough_ = 0;
  bool addSettleFailed_ = false;
  // Saves interleave at their awaits and write on the pool: each is numbered when it
  // begins reading the sessions, and one never writes over a later one's records. The
  // shutdown closes it after its own save: the pauses that follow are no state to keep,
  // whatever report (a completion, a ratio reached) still asks for a save then.
  struct QueueWriter {
    std::mutex lock;
    std::uint64_t begun = 0;    // engine strand only
    std::uint64_t written = 0;  // under the lock
    bool closed = false;        // under the lock
  };
  const std::shared_ptr<QueueWriter> queueWriter_ = std::make_shared<QueueWriter>();
  void closeQueueWriter();
  // The restore's records not yet made sessions. A save during the restore (a quit at
  // start-up) writes them after the sessions' own, so it loses none. Each re-read of the
  // queue meanwhile brings them to what the file says now: the other program's pause,
  // resume or removal of a torrent the restore has not reached holds.
  struct RestoreBacklog {
    std::vector<PersistedTorrentRecord> records;
    std::vector<bool> removed;  // removed from the file before the restore reached it
    std::size_t next = 0;       // records before it are sessions now, or were dropped
    // The last run did not shut down: the records left still lack their check.
    bool unchecked = false;
  };
  std::optional<RestoreBacklog> restoreBacklog_;
  // Re-reads that changed something, so the restore knows to look at its sessions again.
  std::uint64_t queueResyncs_ = 0;
  // The file's records (`records`, the base before them `base`) applied to the backlog's
  // records not yet reached.
  void followQueueInBacklog(const std::vector<PersistedTorrentRecord>& records,
                            const std::map<std::string, TorrentStatus>& base);
  // Held by a start that restores until the restore has read the queue: a save waits for
  // it rather than write a queue that lacks every torrent not yet read.
  AsyncMutex restoreReadLock_;
  Task<void> restoreOnStrand(AsyncMutex::Guard readGuard);
  // The backlog's records whose torrent has no session now.
  std::vector<PersistedTorrentRecord> unrestoredRecords() const;
  // The restore's records left unchecked after an unclean stop: the running mark keeps
  // its time and stays, so that the next start checks them.
  bool restoreLeavesUnchecked() const { return restoreBacklog_ && restoreBacklog_->unchecked; }
  Task<void> persistQueueOnStrand(bool force, int resyncsLeft);
  // Brings `keptRecords_` up to date with the sessions `order` lists, reading a record
  // again only where its session changed or moves. Called with `keptRecordsLock_` held.
  Task<void> refreshKeptRecordsOnStrand(const std::vector<std::string>& order);
  // Held from a read of the queue file until the engine has taken in what it read, and by
  // a save from the records it takes until the file is written. A read marks the file as
  // seen: a save in between would find it unchanged and write records that lack the other
  // program's edit over it.
  AsyncMutex queueFileLock_;
  // What a re-read reads: the whole file, or the file only when another program changed it.
  enum class QueueRead { whole, ifChangedElsewhere };
  Task<ExternalQueueChanges> resyncQueueOnStrand(int resyncsLeft, QueueRead read = QueueRead::whole);
  // Sessions the restore made whose files have not yet been checked against the other
  // torrents': nothing starts them before that check has held those that overlap.
  std::set<std::string> overlapUnchecked_;
  // The stored .torrent of a record (by its key, else as the record spells it) when it
  // parses and is this torrent's.
  // `problem` says what is wrong with a file that is there but unusable, or one that is
  // missing although the record holds verified pieces (it had metadata then).
  struct StoredMetainfo {
    std::shared_ptr<const TorrentMetainfo> metainfo;
    std::optional<std::string> problem;
  };
  Task<StoredMetainfo> loadStoredMetainfo(PersistedTorrentRecord record, std::string key, InfoHash infoHash);
  // Without its metadata a record's verified pieces cannot be told to the session's piece
  // map: the torrent stops with the reason (its record keeps the pieces), and it is logged.
  std::optional<std::string> metainfoProblemShown(const PersistedTorrentRecord& record,
                                                  const std::optional<std::string>& problem) const;
  // What the restore reads off the strand for a record: its stored metadata and, when
  // files hold fewer of the pieces the record says were verified, the pieces they still
  // hold and what is missing.
  struct PreparedRecord {
    std::shared_ptr<const TorrentMetainfo> metainfo;
    std::optional<std::string> metainfoProblem;
    std::optional<std::string> bitfieldFound;
    std::optional<std::string> missingData;
  };
  static constexpr std::size_t restoreBatchSize = 64;
  // The pool's work for records [first, end): made in a plain function, not a coroutine.
  static std::function<std::vector<PreparedRecord>()> prepareRestoreBatch(
      std::shared_ptr<TorrentPersistenceStore> store, const std::vector<PersistedTorrentRecord>& records,
      std::size_t first, std::size_t end);
  // The metainfo's tiers, then each extra tracker not yet in one as a tier of its own.
  static std::vector<std::vector<std::string>> recordTrackerTiers(const TorrentMetainfo* metainfo,
                                                                  const PersistedTorrentRecord& record);
  // A session built from a stored record, as the restore and the re-read build it.
  std::shared_ptr<TorrentSwarmSession> makeRecordSession(const PersistedTorrentRecord& record, InfoHash infoHash,
                                                         std::shared_ptr<const TorrentMetainfo> metainfo,
                                                         std::vector<std::string> boosters,
                                                         std::optional<ActiveProxyConfig> proxy);

  // MARK: - State of progress saves

  // Verified pieces are saved this long after the first one since the last save, so a
  // kill loses little and a fast download does not rewrite the queue per piece.
  static constexpr Duration progressSaveDelay = std::chrono::seconds(3);
  // Present once the restore began the run on the state folder: its time follows the
  // saves, and it goes at a clean shutdown.
  std::shared_ptr<const UncleanStopMarker> stopMarker_;
  // The progress save waiting for its delay, shared with the sessions' hook (any thread).
  // The shutdown cancels it: a delay still running would keep the engine's context busy
  // past its drain, and the runtime would have to abandon the context with the engine.
  struct ProgressSaveTimer {
    std::mutex lock;
    bool pending = false;
    bool stopped = false;
    TaskHandle task;
  };
  const std::shared_ptr<ProgressSaveTimer> progressSaveTimer_ = std::make_shared<ProgressSaveTimer>();
  // Set by the shutdown: its own save is the last one.
  bool progressSavesStopped_ = false;
  // The sessions' hook for a verified piece: schedules one progress save.
  std::function<void()> progressSaveHook();
  // The sessions' hook for a failure that stopped one: saves at once, so the error
  // state outlives a kill (a full disk leaves no time for a delay).
  std::function<void()> failureSaveHook();
  static Task<void> saveProgressAfterDelay(std::weak_ptr<TorrentEngine> weak,
                                           std::shared_ptr<ProgressSaveTimer> timer, std::shared_ptr<Clock> clock);
  Task<void> saveProgress();
  void stopProgressSaves();
  // After an unclean stop: the pieces the record lacks in files written since `since`
  // are checked and those that verify are added to its bitfield.
  Task<void> recheckWrittenSinceSave(PersistedTorrentRecord& record, std::shared_ptr<const TorrentMetainfo> metainfo,
                                     std::filesystem::file_time_type since);

  // MARK: - State of storage conflicts

  // The first torrent among `candidates` (every other one when none are given) with a
  // file at one of `paths`, or at a folder of one, or with a folder where one of them
  // is: the text that names it; none when the paths are clear.
  Task<std::optional<std::string>> overlappingTorrent(std::string key, std::vector<std::filesystem::path> paths,
                                                      std::optional<std::vector<std::string>> candidates);
  // Holds the session in its error state when its files would overlap a candidate's;
  // true then.
  Task<bool> holdIfOverlapping(std::string key, std::shared_ptr<TorrentSwarmSession> session,
                               std::optional<std::vector<std::string>> candidates);
  // Of restored sessions, first to last by priority: each whose files would overlap an
  // earlier one's that was kept is held.
  Task<void> holdOverlappingRestored(
      std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> byPriority);
  // The sessions' question once a magnet's metadata came: whether its files would
  // overlap another torrent's.
  static Task<std::optional<std::string>> metadataStorageConflict(std::weak_ptr<TorrentEngine> weak,
                                                                  std::string infoHashHex,
                                                                  std::vector<std::filesystem::path> paths);

  // MARK: - State of the watch folder
  const std::shared_ptr<WatchFolderMonitor> watchMonitor_ =
      WatchFolderMonitor::create(ioExecutor_, environment_.clock);

  // MARK: - State of the facade
  Task<void> syncRuntimeOnce();
  // The start-up sync of the discover catalogue; holds neither the engine nor its settings.
  static Task<void> syncCatalogAtStart(std::shared_ptr<TorrentPluginManager> manager,
                                       std::shared_ptr<DynamicSearchEngine> searchEngine,
                                       std::optional<std::string> catalogURL);
  // Requests made and requests covered by a finished run; callers that asked during a
  // run sleep on their timer until a later run covers them.
  std::uint64_t runtimeSyncRequests_ = 0;
  std::uint64_t runtimeSyncCovered_ = 0;
  bool runtimeSyncRunning_ = false;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<asio::steady_timer>>> runtimeSyncWaiters_;
};

}  // namespace zarn
