#include "ZarnTorrentCore/Engine/TorrentEngine.h"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"

namespace zarn {
namespace {

bool isActiveDownload(TorrentStatus status) {
  return status == TorrentStatus::fetchingMetadata || status == TorrentStatus::downloading;
}

bool keepsEngineBusy(TorrentStatus status) {
  return status == TorrentStatus::checking || isActiveDownload(status) || status == TorrentStatus::seeding;
}

bool hasBoundInterface(const TorrentSettings& settings) {
  return settings.boundNetworkInterface && !settings.boundNetworkInterface->empty();
}

// Runs on the engine's executor, never on the watcher's thread, so the watcher's
// thread never holds the last reference to the engine.
Task<void> pluginFolderChanged(std::weak_ptr<TorrentEngine> weak) {
  auto engine = weak.lock();
  if (!engine) co_return;
  auto callback = co_await engine->reloadChangedPlugins();
  if (callback) co_await callback();
}

Task<void> dispatchPluginEvent(std::shared_ptr<TorrentPluginManager> manager, TorrentPluginEvent event) {
  co_await manager->dispatchEvent(std::move(event));
}

Task<void> bootstrapDHT(std::shared_ptr<DHTClient> client) { co_await client->bootstrap(); }

Task<void> sessionCompleted(std::weak_ptr<TorrentEngine> weak, TorrentEngine::OnTorrentCompleted kept, std::string id,
                            std::string name) {
  if (auto engine = weak.lock()) co_await engine->handleSessionCompleted(id, name);
  if (kept) co_await kept(id, name);
}

Task<void> sessionRatioReached(std::weak_ptr<TorrentEngine> weak, std::string id) {
  if (auto engine = weak.lock()) co_await engine->handleSessionRatioReached(id);
}

Task<void> storeResolvedTorrent(std::shared_ptr<TorrentPersistenceStore> store, std::string infoHashHex, Bytes data) {
  auto write = [store, infoHashHex, data = std::move(data)] { (void)store->saveTorrentFile(data, infoHashHex); };
  co_await runBlocking(std::move(write));
}

}  // namespace

std::int64_t TorrentEngine::cacheBytesForSetting(std::int64_t ramCacheSizeMB) {
  return std::clamp(ramCacheSizeMB, minCacheMB, maxCacheMB) * 1'048'576;
}

std::shared_ptr<TorrentEngine> TorrentEngine::create(Executor executor, std::shared_ptr<TorrentPersistenceStore> store,
                                                     std::optional<TorrentSettings> initialSettings,
                                                     bool usePluginKeychain, std::shared_ptr<ZarnAppLogger> logger,
                                                     TorrentEngineEnvironment environment) {
  return std::make_shared<TorrentEngine>(Private{}, std::move(executor), std::move(store), std::move(initialSettings),
                                         usePluginKeychain, std::move(logger), std::move(environment));
}

TorrentEngine::TorrentEngine(Private, Executor executor, std::shared_ptr<TorrentPersistenceStore> store,
                             std::optional<TorrentSettings> initialSettings, bool usePluginKeychain,
                             std::shared_ptr<ZarnAppLogger> logger, TorrentEngineEnvironment environment)
    : Actor(executor),
      store_(std::move(store)),
      logger_(std::move(logger)),
      environment_(withInterfaceBinding(std::move(environment))),
      ioExecutor_(executor),
      settings_(initialSettings ? std::move(*initialSettings) : store_->loadSettings()),
      localPeerID_(PeerClientIdentifier::makeZarnPeerID(peerIDVersionDigits)),
      diskCacheBytes_(cacheBytesForSetting(settings_.ramCacheSizeMB)),
      blocklist_(std::make_shared<PeerBlocklist>(executor)),
      streamServer_(std::make_shared<LocalMediaStreamServer>(executor, environment_.clock)),
      incomingListener_(std::make_shared<IncomingPeerListener>(executor, blocklist_, environment_.clock, logger_,
                                                               environment_.interfaceBinding)),
      dhtClient_(std::make_shared<DHTClient>(executor, std::nullopt, environment_.dhtOptions, environment_.clock,
                                             environment_.interfaceBinding)),
      lsdService_(std::make_shared<LocalPeerDiscovery>(executor, environment_.lsdEndpoints,
                                                       environment_.interfaceBinding)),
      pluginWatcher_(environment_.clock),
      sleepGuard_(environment_.acquireSleepLock),
      downloadThrottle_(std::make_shared<BandwidthThrottle>(executor, std::nullopt, nullptr, environment_.clock)),
      uploadThrottle_(std::make_shared<BandwidthThrottle>(executor, std::nullopt, nullptr, environment_.clock)),
      diskIO_(std::make_shared<DiskIOCoordinator>(executor, diskCacheBytes_, maxOpenFiles)),
      pluginManager_(std::make_shared<TorrentPluginManager>(
          executor, TorrentPluginManager::Options{store_->baseDirectory(), usePluginKeychain, std::nullopt, logger_,
                                                  environment_.pluginSearchEndpoints, {}})),
      searchEngine_(std::make_shared<DynamicSearchEngine>(executor, store_->baseDirectory(), usePluginKeychain,
                                                          environment_.searchContext)) {
  applyBoundInterfaceBinding();
}

void TorrentEngine::log(ZarnLogLevel level, std::string_view category, const std::string& message) const {
  if (logger_) logger_->log(level, category, message);
}

// MARK: - Start-up and shutdown

Task<void> TorrentEngine::start(bool enableNetworkServices, bool restorePersistedQueue,
                                OnTorrentCompleted onTorrentCompleted, OnPluginsChanged onPluginsChanged) {
  return onStrand([self = shared_from_this(), enableNetworkServices, restorePersistedQueue,
                   onTorrentCompleted = std::move(onTorrentCompleted),
                   onPluginsChanged = std::move(onPluginsChanged)]() mutable {
    return self->startOnStrand(enableNetworkServices, restorePersistedQueue, std::move(onTorrentCompleted),
                               std::move(onPluginsChanged));
  });
}

Task<void> TorrentEngine::startOnStrand(bool enableNetworkServices, bool restorePersistedQueue,
                                        OnTorrentCompleted onTorrentCompleted, OnPluginsChanged onPluginsChanged) {
  if (isStarted_) co_return;
  // A quit came first: a start now would open the listener and mark a run that no
  // shutdown ends, so the next start would take it for a crash.
  if (quitBeforeStart_ && ignoredAfterShutdown("start")) co_return;
  isStarted_ = true;
  // Taken before the first await: no save can come before the restore has read the queue.
  auto restoreReadGuard = restorePersistedQueue ? restoreReadLock_.tryLock() : AsyncMutex::Guard{};
  onTorrentCompleted_ = std::move(onTorrentCompleted);
  sessionCallbacks_.reset();  // they hold the completion hook
  onPluginsChanged_ = std::move(onPluginsChanged);
  std::weak_ptr<TorrentEngine> weak = weak_from_this();

  {
    auto executor = ioExecutor_;
    pluginWatcher_.start(pluginManager_->pluginsDirectory(),
                         [weak, executor] { spawnTask(executor, pluginFolderChanged(weak)); });
  }

  // Watched before the restore reads the queue: an edit during the restore reaches it.
  if (environment_.watchStateFiles) {
    stateFileWatcher_ = FileChangeWatcher::create(ioExecutor_, environment_.clock);
    std::error_code ignored;
    std::filesystem::create_directories(store_->baseDirectory(), ignored);
    auto executor = ioExecutor_;
    const std::set<std::string> names = {store_->queueFileURL().filename().string(),
                                         store_->settingsFileURL().filename().string()};
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    FileChangeWatcher::OnChange onChange = [weak, executor](std::set<std::string> changed) {
      spawnTask(executor, stateFilesChanged(weak, std::move(changed)));
    };
    if (!co_await stateFileWatcher_->start(store_->baseDirectory(), names, std::move(onChange)))
      log(ZarnLogLevel::warn, "queue",
          "Cannot watch " + store_->baseDirectory().string() +
              " for changes: edits of the command-line program are read when it says so, or at the next save");
  }

  co_await applySpeedSchedule();
  co_await loadConfiguredBlocklist();

  applyBoundInterfaceBinding();
  vpnInterfaceOnline_ =
      hasBoundInterface(settings_) ? NetworkInterfaceMonitor::isInterfaceActive(*settings_.boundNetworkInterface) : true;
  networkServicesEnabled_ = enableNetworkServices;
  {
    auto proxy = co_await pluginManager_->activeProxyConfig();
    strictProxyShieldActive_ = proxy && proxy->strictNoDirectUDP();
  }

  // A quit meanwhile has stopped the watcher and the RSS loop already.
  if (!shutDown_ && (enableNetworkServices || hasBoundInterface(settings_))) {
    watchNetworkPath();
  }

  if (co_await startIncomingListener()) {
    log(ZarnLogLevel::info, "network", "BitTorrent TCP listener active on port " + std::to_string(listeningPort_));
  }

  {
    std::optional<std::uint16_t> port;
    try {
      port = co_await streamServer_->start(shared_from_this());
    } catch (const std::exception&) {
    }
    if (port) {
      streamServerPort_ = *port;
      log(ZarnLogLevel::info, "stream", "Local Media Stream Server ready on 127.0.0.1:" + std::to_string(*port));
    }
  }

  if (enableNetworkServices) {
    if (vpnInterfaceOnline_ && !strictProxyShieldActive_) {
      if (listeningPort_ != 0) {
        spawnTask(ioExecutor_, runPortMapping(weak, settings_.enableNATPMP, settings_.enableUPnP, listeningPort_,
                                              environment_.natPMPEndpoints, environment_.ssdpEndpoints));
      }
      if (settings_.enableDHT) spawnTask(ioExecutor_, bootstrapDHT(dhtClient_));
      co_await syncLocalDiscoveryShieldState();
    } else if (strictProxyShieldActive_) {
      log(ZarnLogLevel::info, "security",
          "Strict Proxy Leak Shield active \u2014 skipping direct NAT-PMP/UPnP, DHT bootstrap, and LAN LSD");
    }
    co_await reconfigureWatchFolder();
    if (!shutDown_) startRSSLoop();
    if (settings_.autoSyncDiscoverCatalog)
      spawnTask(ioExecutor_, syncCatalogAtStart(pluginManager_, searchEngine_, settings_.discoverCatalogURL));
  }

  if (restorePersistedQueue) co_await restoreOnStrand(std::move(restoreReadGuard));
  // A quit during the start has stopped the maintenance already.
  if (shutDown_) co_return;

  maintenanceTask_ = spawnTask(ioExecutor_, runMaintenanceLoop(weak, environment_.clock));
}

Task<void> TorrentEngine::applySpeedSchedule() {
  // Read both limits before the first await: a settings change in between must not mix.
  auto download = settings_.effectiveDownloadLimitBytesPerSec(*environment_.clock);
  auto upload = settings_.effectiveUploadLimitBytesPerSec(*environment_.clock);
  co_await downloadThrottle_->setLimit(download);
  co_await uploadThrottle_->setLimit(upload);
}

Task<void> TorrentEngine::runMaintenanceLoop(std::weak_ptr<TorrentEngine> weak, std::shared_ptr<Clock> clock) {
  std::int64_t tick = 0;
  for (;;) {
    Duration interval = idleInterval;
    {
      auto engine = weak.lock();
      // Nothing is left to maintain: the loop ends rather than sleep forever.
      if (!engine) co_return;
      interval = co_await engine->maintenanceInterval();
    }
    co_await clock->sleepFor(interval);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    ++tick;
    auto engine = weak.lock();
    if (!engine) co_return;
    co_await engine->maintenanceTick(tick);
  }
}

Task<Duration> TorrentEngine::maintenanceInterval() {
  return onStrand([self = shared_from_this()]() -> Task<Duration> {
    if (hasBoundInterface(self->settings_) || self->settings_.speedSchedule.isEnabled) co_return busyInterval;
    // The session that kept the engine busy last time most likely still does: one visit.
    if (auto found = self->sessions_.find(self->busyKey_); found != self->sessions_.end()) {
      if (co_await self->keepsBusy(found->first, found->second)) co_return busyInterval;
    }
    self->busyKey_.clear();
    // Found idle and no session changed since: idle still, without a look at each.
    const auto changes = self->sessionChanges_->load(std::memory_order_acquire);
    if (self->idleAtChanges_ == changes) co_return idleInterval;
    self->idleAtChanges_.reset();
    std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> sessions(self->sessions_.begin(),
                                                                                        self->sessions_.end());
    for (const auto& [key, session] : sessions) {
      if (co_await self->keepsBusy(key, session)) {
        self->busyKey_ = key;
        co_return busyInterval;
      }
    }
    self->idleAtChanges_ = changes;
    co_return idleInterval;
  });
}

Task<bool> TorrentEngine::keepsBusy(std::string key, std::shared_ptr<TorrentSwarmSession> session) {
  const auto status = co_await statusOf(key, session);
  // A seed with no link, no transfer and no change since its last snapshot has nothing to
  // save or renew: the engine's slow pace serves it, and any change makes it busy again.
  if (status == TorrentStatus::seeding && session->isStill()) co_return false;
  co_return keepsEngineBusy(status);
}

Task<void> TorrentEngine::maintenanceTick(std::int64_t tick) {
  return onStrand([self = shared_from_this(), tick]() -> Task<void> {
    co_await self->evaluateVPNKillSwitch();
    co_await self->maintainPortMapping();
    if (tick % 5 == 0) co_await self->applySpeedSchedule();
    if (tick % 8 == 0) co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::shutdown() {
  return onStrand([self = shared_from_this()] { return self->shutdownOnStrand(); });
}

Task<void> TorrentEngine::saveForShutdown() {
  return onStrand([self = shared_from_this()] { return self->saveForShutdownOnStrand(); });
}

Task<void> TorrentEngine::saveForShutdownOnStrand() {
  if (savedForShutdown_) co_return;
  savedForShutdown_ = true;
  shutDown_ = true;
  quitBeforeStart_ = !isStarted_;
  // Past, not cancelled: a reader about to wait finds it so too.
  if (telemetryWake_) telemetryWake_->expires_at(asio::steady_timer::time_point::min());
  maintenanceTask_.cancel();
  rssTask_.cancel();
  maintenanceTask_ = {};
  rssTask_ = {};
  pathWatcher_.stop();
  if (stateFileWatcher_) co_await stateFileWatcher_->stop();
  sleepGuard_.update(false);
  stopProgressSaves();
  // An engine that never started has read no queue: an empty save would wipe the one on disk.
  if (isStarted_ || !sessions_.empty()) co_await persistQueueNow(true);
  closeQueueWriter();
  // Saved whole: the next start trusts the queue without a look at the files.
  if (stopMarker_ && !queueSaveFailed_ && !restoreLeavesUnchecked()) {
    auto endRun = [marker = stopMarker_] { marker->end(); };
    co_await runBlocking(std::move(endRun));
  }
}

Task<void> TorrentEngine::shutdownOnStrand() {
  co_await saveForShutdownOnStrand();
  pluginWatcher_.stop();
  co_await watchMonitor_->stop();
  co_await lsdService_->stop();
  co_await streamServer_->stop();
  streamServerPort_ = 0;
  co_await incomingListener_->stop();
  listeningPort_ = 0;

  const bool announceStop = vpnInterfaceOnline_;
  std::vector<Task<void>> pauses;
  for (const auto& [key, session] : sessions_) pauses.push_back(session->pause(announceStop));
  pauses.push_back(releaseHeldPortMapping());
  co_await whenAll(std::move(pauses));
  co_await diskIO_->closeAll();
  isStarted_ = false;
  log(ZarnLogLevel::info, "lifecycle", "ZarnTorrent engine shut down cleanly");
}

// MARK: - Stream data source

Task<std::optional<StreamFileMetadata>> TorrentEngine::streamMetadata(std::string infoHashHex, std::int64_t fileIndex) {
  return onStrand([self = shared_from_this(), infoHashHex = std::move(infoHashHex),
                   fileIndex]() -> Task<std::optional<StreamFileMetadata>> {
    auto found = self->sessions_.find(infoHashHex);
    if (found == self->sessions_.end()) co_return std::nullopt;
    auto session = found->second;
    co_return co_await session->streamMetadata(fileIndex);
  });
}

Task<std::optional<Bytes>> TorrentEngine::readStreamBytes(std::string infoHashHex, std::int64_t fileIndex,
                                                          std::int64_t offset, std::int64_t length) {
  return onStrand([self = shared_from_this(), infoHashHex = std::move(infoHashHex), fileIndex, offset,
                   length]() -> Task<std::optional<Bytes>> {
    auto found = self->sessions_.find(infoHashHex);
    if (found == self->sessions_.end()) co_return std::nullopt;
    auto session = found->second;
    co_return co_await session->readStreamBytes(fileIndex, offset, length);
  });
}

Task<std::optional<std::string>> TorrentEngine::mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex,
                                                               std::string fileName) {
  return streamServer_->streamURL(std::move(infoHashHex), fileIndex, std::move(fileName));
}

// MARK: - Session callbacks and completion

TorrentSessionCallbacks TorrentEngine::makeSessionCallbacks() {
  std::weak_ptr<TorrentEngine> weak = weak_from_this();
  TorrentSessionCallbacks callbacks;
  callbacks.onCompleted = [weak, kept = onTorrentCompleted_](std::string id, std::string name) {
    return sessionCompleted(weak, kept, std::move(id), std::move(name));
  };
  callbacks.onMetadataResolved = [store = store_](std::string infoHashHex, Bytes data) {
    return storeResolvedTorrent(store, std::move(infoHashHex), std::move(data));
  };
  callbacks.onSeedingRatioReached = [weak](std::string id, std::string) {
    return sessionRatioReached(weak, std::move(id));
  };
  callbacks.onPieceVerified = progressSaveHook();
  callbacks.onStoppedByFailure = failureSaveHook();
  callbacks.storageConflict = [weak](std::string infoHashHex, std::vector<std::filesystem::path> paths) {
    return metadataStorageConflict(weak, std::move(infoHashHex), std::move(paths));
  };
  return callbacks;
}

std::optional<std::string> TorrentEngine::keyForSessionID(const std::string& id) const {
  for (const auto& [key, session] : sessions_) {
    if (session->id() == id) return key;
  }
  return std::nullopt;
}

Task<void> TorrentEngine::handleSessionCompleted(std::string id, std::string name) {
  (void)name;
  return onStrand([self = shared_from_this(), id = std::move(id)]() -> Task<void> {
    auto key = self->keyForSessionID(id);
    if (!key) co_return;
    self->forceStartedHashes_.erase(*key);
    auto session = self->sessions_.at(*key);
    auto snapshot = co_await session->snapshot(0);
    auto verifiedFiles = co_await session->filesWithVerifiedData();
    // Plug-ins are never waited for: their outcome stays inside the manager.
    spawnTask(self->ioExecutor_,
              dispatchPluginEvent(self->pluginManager_,
                                  TorrentPluginEvent::torrentCompleted(
                                      snapshot.name, snapshot.infoHashHex, snapshot.saveDirectoryPath,
                                      snapshot.totalSizeBytes, snapshot.shareRatio(), snapshot.category,
                                      std::move(verifiedFiles))));
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
  });
}

Task<TorrentEngine::OnPluginsChanged> TorrentEngine::reloadChangedPlugins() {
  return onStrand([self = shared_from_this()]() -> Task<OnPluginsChanged> {
    co_await self->pluginManager_->reloadExternalPlugins();
    co_await self->syncRuntimeWithPlugins();
    co_return self->onPluginsChanged_;
  });
}

Task<void> TorrentEngine::handleSessionRatioReached(std::string id) {
  return onStrand([self = shared_from_this(), id = std::move(id)]() -> Task<void> {
    auto key = self->keyForSessionID(id);
    if (!key) co_return;
    self->forceStartedHashes_.erase(*key);
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
  });
}

// MARK: - Queue limits
//
// Index 0 of the queue order is its tail (new torrents enter there) and the last
// index its head ("#1", "Moved to top of queue"): waiting torrents start from the
// head back, and surplus downloads and seeds give up their slots from the tail on.

Task<std::int64_t> TorrentEngine::countActiveDownloads() {
  return onStrand([self = shared_from_this()]() -> Task<std::int64_t> {
    std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> sessions(self->sessions_.begin(),
                                                                                        self->sessions_.end());
    std::int64_t count = 0;
    for (const auto& [key, session] : sessions) {
      if (isActiveDownload(co_await self->statusOf(key, session))) ++count;
    }
    co_return count;
  });
}

Task<void> TorrentEngine::reconcileQueueLimits() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // After the shutdown nothing starts; its save has the last word on the queue.
    if (!self->vpnInterfaceOnline_ || self->shutDown_) co_return;
    std::vector<std::string> downloads, seeds, waiting;
    const auto order = self->sessionOrder_;
    for (const auto& key : order) {
      auto found = self->sessions_.find(key);
      if (found == self->sessions_.end()) continue;
      auto session = found->second;
      auto status = co_await self->statusOf(key, session);
      if (isActiveDownload(status)) downloads.push_back(key);
      else if (status == TorrentStatus::seeding) seeds.push_back(key);
      // A restored one waits for the restore's overlap check, which starts it if it may.
      else if (status == TorrentStatus::queued && !self->overlapUnchecked_.contains(key)) waiting.push_back(key);
    }

    // Surplus from the tail on; force-started and vanished ones do not count against it.
    auto yieldSurplus = [](TorrentEngine& engine, std::vector<std::string> keys, std::int64_t limit,
                           bool requeue) -> Task<void> {
      if (limit <= 0 || static_cast<std::int64_t>(keys.size()) <= limit) co_return;
      auto surplus = static_cast<std::int64_t>(keys.size()) - limit;
      for (const auto& key : keys) {
        if (surplus == 0) break;
        if (engine.forceStartedHashes_.count(key)) continue;
        auto found = engine.sessions_.find(key);
        if (found == engine.sessions_.end()) continue;
        auto session = found->second;
        if (requeue) co_await session->markQueued(true);
        else co_await session->pause(true);
        --surplus;
      }
    };

    const std::int64_t maxDownloads = self->settings_.maxActiveDownloads;
    co_await yieldSurplus(*self, downloads, maxDownloads, true);

    std::int64_t running = co_await self->countActiveDownloads();
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
      if (maxDownloads > 0 && running >= maxDownloads) break;
      auto found = self->sessions_.find(*it);
      if (found == self->sessions_.end()) continue;
      auto session = found->second;
      co_await session->start();
      if (isActiveDownload(co_await session->currentStatus())) ++running;
    }

    co_await yieldSurplus(*self, seeds, self->settings_.maxActiveSeeds, false);
  });
}

// MARK: - Queue persistence and restore

Task<void> TorrentEngine::persistQueueNow(bool force) {
  return onStrand([self = shared_from_this(), force] { return self->persistQueueOnStrand(force, maxResyncsPerSave); });
}

std::optional<InfoHash> TorrentEngine::recordInfoHash(const std::string& infoHashHex) {
  try {
    return InfoHash::fromHex(infoHashHex);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Task<void> TorrentEngine::restorePersistedSessions() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    auto readGuard = co_await self->restoreReadLock_.lock();
    co_await self->restoreOnStrand(std::move(readGuard));
  });
}

Task<void> TorrentEngine::restoreOnStrand(AsyncMutex::Guard readGuard) {
  // Held to the end, as the operation that restores does.
  auto self = shared_from_this();
  // However the restore ends, a failure among them, the sessions it made are no longer
  // kept from starting.
  struct ClearOnExit {
    std::set<std::string>& keys;
    ~ClearOnExit() { keys.clear(); }
  } overlapChecked{self->overlapUnchecked_};
  auto store = self->store_;
  if (!self->stopMarker_)
    self->stopMarker_ = std::make_shared<const UncleanStopMarker>(store->baseDirectory() / "engine-running");
  auto load = [store, marker = self->stopMarker_] {
    store->removeStaleTemporaryFiles();
    auto queue = store->loadQueue();
    // An entry with no valid hash, or the hash of an earlier one, cannot become a
    // torrent and leaves with the next save: the file as it was is kept first.
    if (!queue.damage) {
      std::set<std::string> seen;
      for (const auto& record : queue.records) {
        const auto hash = recordInfoHash(record.infoHashHex);
        if (!hash || !seen.insert(hash->hexString()).second) {
          queue.damage = "entries with an invalid or repeated info hash";
          break;
        }
      }
    }
    // Kept aside before any save of what could be read can replace it.
    std::optional<std::string> problem;
    if (queue.damage) problem = store->keepDamagedQueue(*queue.damage);
    return std::make_tuple(std::move(queue.records), std::move(problem), marker->begin());
  };
  auto [records, problem, uncleanSince] = co_await runBlocking(std::move(load));
  if (problem) self->log(ZarnLogLevel::error, "storage", *problem);
  self->noteQueueBase(records);
  self->restoreBacklog_ = RestoreBacklog{records, std::vector<bool>(records.size(), false), 0, uncleanSince.has_value()};
  const auto resyncsBefore = self->queueResyncs_;
  readGuard.release();
  const auto proxy = co_await self->pluginManager_->activeProxyConfig();

  struct Restored {
    std::string key;
    std::shared_ptr<TorrentSwarmSession> session;
    TorrentStatus status;
    std::optional<std::string> missingData;
  };
  std::vector<Restored> restored;
  bool quitting = false;
  // A batch of records at a time: one trip to the pool reads their stored .torrent files
  // and looks at their data, where each record took two.
  for (std::size_t first = 0; first < records.size() && !quitting; first += restoreBatchSize) {
    const auto end = std::min(records.size(), first + restoreBatchSize);
    auto prepare = prepareRestoreBatch(store, records, first, end);
    auto prepared = co_await runBlocking(std::move(prepare));
    for (std::size_t index = first; index < end; ++index) {
      self->restoreBacklog_->next = index;
      // Quitting: the records left stay as they were read, and the save keeps them.
      if (self->shutDown_) {
        quitting = true;
        break;
      }
      // The record as the file says now: a re-read meanwhile may have removed or changed it.
      if (self->restoreBacklog_->removed[index]) continue;
      auto record = self->restoreBacklog_->records[index];
      const auto infoHash = recordInfoHash(record.infoHashHex);
      if (!infoHash) continue;
      // Keyed by the hash itself, so a record spelled in upper case is found by
      // inbound peers, discovery and the duplicate test like any other.
      const std::string key = infoHash->hexString();
      if (self->sessions_.count(key)) continue;  // restored meanwhile by another call
      auto& ready = prepared[index - first];
      auto metainfo = std::move(ready.metainfo);
      // A stored .torrent gone or damaged: the torrent stops with the reason and keeps its pieces.
      std::optional<std::string> missingData = self->metainfoProblemShown(record, ready.metainfoProblem);
      // Files deleted or cut short since the last run no longer hold the pieces the
      // record says were verified (looked at for the record as first read).
      const auto& read = records[index];
      if (ready.bitfieldFound && record.bitfieldBase64 == read.bitfieldBase64 &&
          record.saveDirectoryPath == read.saveDirectoryPath) {
        record.bitfieldBase64 = std::move(ready.bitfieldFound);
        missingData = std::move(ready.missingData);
      }

      // Pieces finished after the last save of a run that never shut down are on disk.
      if (uncleanSince) {
        const auto before = self->restoreBacklog_->records[index];
        co_await self->recheckWrittenSinceSave(record, metainfo, *uncleanSince);
        if (self->restoreBacklog_->removed[index]) continue;
        // Changed by a re-read during the check: its pieces stay as checked, the rest is the file's.
        if (const auto& now = self->restoreBacklog_->records[index]; !(now == before)) {
          auto checked = std::move(record.bitfieldBase64);
          record = now;
          record.bitfieldBase64 = std::move(checked);
        }
      }
      if (self->sessions_.count(key)) continue;
      const auto status = record.status;
      // The session holds the error from the start: a quit before the loop below shows it
      // would save the fewer pieces under the old status, and the next start would carry
      // on from them with no word of the missing files.
      if (missingData) {
        record.status = TorrentStatus::error;
        record.lastError = *missingData;
      }

      auto session = self->makeRecordSession(record, *infoHash, std::move(metainfo), {}, proxy);
      self->sessions_[key] = session;
      self->editSessionOrder().push_back(key);
      self->overlapUnchecked_.insert(key);
      self->restoreBacklog_->next = index + 1;
      restored.push_back({key, session, status, std::move(missingData)});
    }
  }
  // Sessions restored so far stay as read: the shutdown pauses them and the save holds
  // their records.
  if (self->shutDown_) {
    self->log(ZarnLogLevel::info, "lifecycle",
              "Quit during the restore: " + std::to_string(self->restoreBacklog_->next) + " of " +
                  std::to_string(records.size()) + " torrents restored, the rest kept in the queue as they were");
    co_return;
  }
  // An edit of the other program since the last re-read is taken in before anything starts.
  co_await self->resyncQueueOnStrand(maxResyncsPerSave, QueueRead::ifChangedElsewhere);
  if (self->shutDown_) co_return;
  self->restoreBacklog_.reset();
  // Re-reads during the restore removed, paused or resumed some of its sessions: those
  // gone are not started, the others start from the state the re-read left.
  if (self->queueResyncs_ != resyncsBefore) {
    std::erase_if(restored, [&](const Restored& r) {
      auto found = self->sessions_.find(r.key);
      return found == self->sessions_.end() || found->second != r.session;
    });
    for (auto& r : restored) {
      if (!r.missingData) r.status = co_await r.session->currentStatus();
    }
  }

  // Of torrents whose files overlap, the one nearer the head of the queue (the end of
  // the order) keeps them; the others are held until moved.
  std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> byPriority;
  for (auto it = restored.rbegin(); it != restored.rend(); ++it) byPriority.emplace_back(it->key, it->session);
  co_await self->holdOverlappingRestored(std::move(byPriority));
  self->overlapUnchecked_.clear();

  // Torrents past a limit would start only for the queue limits to stop them at once,
  // each after a started and before a stopped announce (a large queue's start-up spent
  // seconds on them): those the limits would stop stay stopped from the start. The
  // limits' own rule decides: seeds and downloads each against their own limit, counted
  // from the tail, force-started ones never counted against it.
  std::set<std::string> heldBackSeeds, heldBackDownloads;
  if (self->vpnInterfaceOnline_) {
    // What each restored torrent will be in once the loop below has run; only those it
    // starts can be held back, one already running is the limits' to stop, as before.
    std::map<std::string, TorrentStatus> afterStart;
    std::set<std::string> startable;
    for (const auto& r : restored) {
      std::optional<TorrentStatus> status;
      if (r.missingData) {
        status = TorrentStatus::error;
      } else if (keepsEngineBusy(r.status)) {
        status = co_await r.session->statusOnStart();
        if (status) startable.insert(r.key);
      }
      afterStart[r.key] = status ? *status : co_await r.session->currentStatus();
    }
    std::vector<std::string> seeds, downloads;  // tail first, as the limits count them
    for (const auto& key : self->sessionOrder_) {
      std::optional<TorrentStatus> status;
      if (auto found = afterStart.find(key); found != afterStart.end()) {
        status = found->second;
      } else if (auto session = self->sessions_.find(key); session != self->sessions_.end()) {
        auto running = session->second;
        status = co_await running->currentStatus();
      }
      if (!status) continue;
      if (*status == TorrentStatus::seeding) seeds.push_back(key);
      else if (isActiveDownload(*status)) downloads.push_back(key);
    }
    auto holdBack = [&](const std::vector<std::string>& keys, std::int64_t limit, std::set<std::string>& held) {
      if (limit <= 0) return;
      auto surplus = static_cast<std::int64_t>(keys.size()) - limit;
      for (const auto& key : keys) {
        if (surplus <= 0) break;
        if (self->forceStartedHashes_.count(key)) continue;
        if (startable.count(key)) held.insert(key);
        --surplus;
      }
    };
    holdBack(seeds, self->settings_.maxActiveSeeds, heldBackSeeds);
    holdBack(downloads, self->settings_.maxActiveDownloads, heldBackDownloads);
  }

  for (const auto& [key, session, status, missingData] : restored) {
    if (missingData) {
      co_await session->showStoppedError(*missingData);
      continue;
    }
    if (heldBackSeeds.count(key)) {
      co_await session->holdBackRestoredSeed();
      continue;
    }
    if (heldBackDownloads.count(key)) {
      co_await session->markQueued(false);
      continue;
    }
    if (keepsEngineBusy(status)) {
      if (self->vpnInterfaceOnline_) co_await session->start();
      else self->vpnSuspendedHashes_.insert(key);
    }
  }
  co_await self->reconcileQueueLimits();
  // What the check found is saved at once, before another stop can lose it.
  if (uncleanSince) co_await self->persistQueueOnStrand(false, maxResyncsPerSave);
  // The restore read and parsed every stored .torrent on the pool's threads: hand the
  // pages it freed back to the system rather than keep them resident in their arenas.
  co_await runBlocking([] { ::malloc_trim(0); });
}

// MARK: - Inspection

Task<TorrentEngine::State> TorrentEngine::state() {
  return onStrand([self = shared_from_this()]() -> Task<State> {
    State s;
    s.isStarted = self->isStarted_;
    s.networkServicesEnabled = self->networkServicesEnabled_;
    s.vpnInterfaceOnline = self->vpnInterfaceOnline_;
    s.strictProxyShieldActive = self->strictProxyShieldActive_;
    s.listeningPort = self->listeningPort_;
    s.streamServerPort = self->streamServerPort_;
    s.mappedExternalPort = self->mappedExternalPort_;
    s.mappedExternalIP = self->mappedExternalIP_;
    s.portMappingMethod = self->portMappingMethod_;
    s.sessionOrder = self->sessionOrder_;
    s.vpnSuspendedHashes = self->vpnSuspendedHashes_;
    s.forceStartedHashes = self->forceStartedHashes_;
    if (self->lastPersistedRecords_) s.lastPersistedRecords = *self->lastPersistedRecords_;
    s.settings = self->settings_;
    co_return s;
  });
}

Task<std::shared_ptr<TorrentSwarmSession>> TorrentEngine::session(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), infoHashHex = std::move(infoHashHex)]() -> Task<std::shared_ptr<TorrentSwarmSession>> {
    auto found = self->sessions_.find(infoHashHex);
    co_return found == self->sessions_.end() ? nullptr : found->second;
  });
}

}  // namespace zarn
