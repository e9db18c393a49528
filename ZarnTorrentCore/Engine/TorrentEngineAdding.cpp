#include <algorithm>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TrackerTiers.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {
namespace engineadding {

// The torrent's identity and first trackers and peers, from either kind of input.
struct ParsedInput {
  InfoHash infoHash;
  std::string displayName;
  std::vector<std::vector<std::string>> tiers;
  std::vector<std::string> webSeeds;
  std::vector<DirectPeerEndpoint> directPeers;
  std::shared_ptr<const TorrentMetainfo> metainfo;
};

ParsedInput fromMetainfo(std::shared_ptr<const TorrentMetainfo> metainfo) {
  ParsedInput input;
  input.infoHash = metainfo->infoHash;
  input.displayName = metainfo->name;
  input.tiers = metainfo->trackerTiers;
  input.webSeeds = metainfo->webSeeds;
  input.metainfo = std::move(metainfo);
  return input;
}

ParsedInput fromMagnet(const MagnetURI& magnet) {
  ParsedInput input;
  input.infoHash = magnet.infoHash;
  input.displayName = magnet.displayName ? *magnet.displayName : "Magnet " + magnet.infoHash.hexString().substr(0, 12);
  for (const auto& url : magnet.trackers) input.tiers.push_back({url});
  input.webSeeds = magnet.webSeeds;
  input.directPeers = magnet.directPeers;
  return input;
}

// The status a new session is built with, before any start or recheck.
TorrentStatus initialStatus(bool startNow, bool heldBack, bool hasMetainfo) {
  if (startNow) return hasMetainfo ? TorrentStatus::downloading : TorrentStatus::fetchingMetadata;
  return heldBack ? TorrentStatus::queued : TorrentStatus::paused;
}

// Frees the hash reserved by an add on every way out of it; runs on the engine's strand.
class Reservation {
 public:
  Reservation(std::set<std::string>& hashes, std::string key) : hashes_(hashes), key_(std::move(key)) {
    hashes_.insert(key_);
  }
  ~Reservation() { release(); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  void release() {
    if (held_) hashes_.erase(key_);
    held_ = false;
  }

 private:
  std::set<std::string>& hashes_;
  std::string key_;
  bool held_ = true;
};

Task<void> dispatchAdded(std::shared_ptr<TorrentPluginManager> manager, TorrentPluginEvent event) {
  co_await manager->dispatchEvent(std::move(event));
}

}  // namespace engineadding

using namespace engineadding;

TorrentSwarmSession::Arguments TorrentEngine::sessionArguments(std::optional<ActiveProxyConfig> activeProxy) {
  TorrentSwarmSession::Arguments a;
  a.localPeerID = localPeerID_;
  a.sharedChangeCount = sessionChanges_;
  a.listenPort = listeningPort_;
  a.settings = settings_;
  a.activeProxy = std::move(activeProxy);
  a.diskIO = diskIO_;
  a.blocklist = blocklist_;
  a.downloadThrottle = downloadThrottle_;
  a.uploadThrottle = uploadThrottle_;
  a.dhtClient = dhtClient_;
  a.lsdService = lsdService_;
  a.interfaceBinding = environment_.interfaceBinding;
  a.hostNameLookup = environment_.hostNameLookup;
  a.logger = logger_;
  if (!sessionCallbacks_) sessionCallbacks_ = std::make_shared<const TorrentSessionCallbacks>(makeSessionCallbacks());
  a.sharedCallbacks = sessionCallbacks_;
  a.clock = environment_.clock;
  a.httpTrackerTimeoutSeconds = environment_.httpTrackerTimeoutSeconds;
  return a;
}

Task<TorrentSnapshot> TorrentEngine::addTorrent(AddTorrentRequest request) {
  return onStrand([self = shared_from_this(), request = std::move(request)]() mutable {
    return self->addTorrentOnStrand(std::move(request));
  });
}

Task<TorrentSnapshot> TorrentEngine::addTorrentOnStrand(AddTorrentRequest request) {
  if (shutDown_) refuseAfterShutdown("add the torrent");
  // The .torrent data wins over the link; neither throws invalidMetainfo.
  ParsedInput input;
  if (request.source() == AddTorrentRequest::Source::torrentData) {
    // Hashing a large info dictionary is no work for the strand.
    auto parse = [data = *request.torrentData] {
      return std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(data));
    };
    input = fromMetainfo(co_await runBlocking(std::move(parse)));
  } else {
    input = fromMagnet(MagnetURI::parse(*request.magnetURI));
  }
  const std::string key = input.infoHash.hexString();

  // Tested before anything is written, so a refused add leaves the stored .torrent of
  // the torrent already held as it was. A hash being added by another call counts as
  // held: two adds of one torrent never both get past here.
  if (sessions_.count(key) || addingHashes_.count(key)) throw TorrentError::duplicateTorrent(key);
  Reservation reservation(addingHashes_, key);

  std::filesystem::path saveDirectory = request.saveDirectory;
  if (settings_.smartCategorySubfolders && request.category != TorrentCategory::general) {
    saveDirectory /= std::string(subfolderName(request.category));
    auto create = [saveDirectory] {
      std::error_code ignored;
      std::filesystem::create_directories(saveDirectory, ignored);
    };
    co_await runBlocking(std::move(create));
  }

  const bool offline = !vpnInterfaceOnline_;
  const bool mayStart = request.startImmediately && !offline;
  const std::int64_t active = co_await countActiveDownloads();
  const std::int64_t limit = settings_.maxActiveDownloads;
  const bool heldBack = mayStart && limit > 0 && active >= limit;
  const bool startNow = mayStart && !heldBack;

  auto proxy = co_await pluginManager_->activeProxyConfig();

  std::vector<std::string> boosters;
  const bool privateTorrent = input.metainfo && input.metainfo->isPrivate;
  if (!privateTorrent) {
    const auto extra = co_await pluginManager_->extraTrackersFromPlugins();
    appendUnlistedTrackers(input.tiers, extra);
    if (input.tiers.empty() && settings_.autoBoostPublicTrackers) {
      auto catalog = co_await searchEngine_->discoverCatalogState();
      boosters = std::move(catalog.publicTrackers);
    }
  }

  auto a = sessionArguments(std::move(proxy));
  a.id = makeUUID();
  a.infoHash = input.infoHash;
  a.displayName = input.displayName;
  a.metainfo = input.metainfo;
  a.initialTrackers = std::move(input.tiers);
  a.dynamicBoosterTrackers = std::move(boosters);
  a.webSeeds = std::move(input.webSeeds);
  a.initialDirectPeers = std::move(input.directPeers);
  a.saveDirectory = saveDirectory;
  a.category = request.category;
  a.initialStatus = initialStatus(startNow, heldBack, input.metainfo != nullptr);
  a.filePriorities = request.filePriorities;
  a.isSequential = request.sequentialDownload;
  a.addedAt = environment_.clock->wallNow();

  if (input.metainfo) {
    auto paths = FileOverlap::filePaths(*input.metainfo, saveDirectory);
    if (auto conflict = co_await overlappingTorrent(key, std::move(paths), std::nullopt))
      throw TorrentError::unsafeFilePath(*conflict);
  }

  // Restore and the queue re-read register sessions without a reservation: test again
  // with no suspension before registering.
  if (sessions_.count(key)) throw TorrentError::duplicateTorrent(key);
  auto session = TorrentSwarmSession::create(ioExecutor_, std::move(a));
  sessions_[key] = session;
  auto& order = editSessionOrder();
  order.insert(order.begin(), key);
  reservation.release();

  // Written only once the torrent is ours; a failure is absorbed.
  std::optional<std::filesystem::path> firstFile;
  const auto& addedFiles = input.metainfo ? input.metainfo->files : std::vector<TorrentFileDescriptor>{};
  if (auto first = std::find_if(addedFiles.begin(), addedFiles.end(), [](auto& file) { return !file.isPadding; });
      first != addedFiles.end()) {
    try {
      firstFile = PieceStorageIO(saveDirectory).resolvedURL(*first);
    } catch (const std::exception&) {
    }
  }
  auto storeAndLook = [store = store_, data = request.torrentData, key, firstFile] {
    bool stored = true;
    if (data) {
      try {
        store->ensureDirectories();
        stored = store->saveTorrentFile(*data, key);
      } catch (const std::exception&) {
        stored = false;
      }
    }
    std::error_code ignored;
    return std::make_pair(stored, firstFile && std::filesystem::exists(*firstFile, ignored));
  };
  const auto [stored, dataPresent] = co_await runBlocking(std::move(storeAndLook));

  // A torrent whose state cannot be saved would be gone after a restart: the add fails
  // with the reason instead of reporting success.
  auto undoAdd = [&](const std::string& what) -> Task<void> {
    auto found = sessions_.find(key);
    if (found != sessions_.end() && found->second == session) {
      sessions_.erase(found);
      std::erase(editSessionOrder(), key);
      co_await session->stopAndCleanup(false);
    }
    if (request.torrentData) store_->deleteTorrentFile(key);
    log(ZarnLogLevel::error, "storage", "Could not add '" + input.displayName + "': " + what);
  };
  if (!stored) {
    const std::string what = "its .torrent could not be saved to " + store_->torrentsDirectory().string();
    co_await undoAdd(what);
    throw TorrentError::fileIOFailed(what);
  }

  // A torrent removed meanwhile is neither rechecked nor started.
  auto registered = [&] {
    auto found = sessions_.find(key);
    return found != sessions_.end() && found->second == session;
  };
  bool rechecked = false;
  if (dataPresent && registered()) {
    co_await session->forceRecheck();
    rechecked = true;
  }
  if (registered()) {
    if (startNow) {
      co_await session->start();
    } else if (heldBack) {
      if (rechecked) {
        const auto status = co_await session->currentStatus();
        if (status != TorrentStatus::seeding && status != TorrentStatus::completed)
          co_await session->markQueued(false);
      }
    } else if (request.startImmediately && offline) {
      vpnSuspendedHashes_.insert(key);
      co_await session->holdForInterface();
    }
  }

  const bool saved = co_await settleAddedTorrentOnStrand();
  if (!saved && registered()) {
    const std::string what = "the queue could not be saved to " + store_->queueFileURL().string();
    co_await undoAdd(what);
    co_await reconcileQueueLimits();
    throw TorrentError::fileIOFailed(what);
  }
  auto snapshot = co_await session->snapshot(0);

  // Plug-ins are never waited for: a slow or failing one cannot hold up or fail the add.
  spawnTask(ioExecutor_, dispatchAdded(pluginManager_,
                                       TorrentPluginEvent::torrentAdded(snapshot.name, snapshot.infoHashHex,
                                                                        snapshot.saveDirectoryPath,
                                                                        snapshot.totalSizeBytes, snapshot.category)));
  co_return snapshot;
}

Task<bool> TorrentEngine::settleAddedTorrentOnStrand() {
  const auto ticket = ++addSettleRequests_;
  auto turn = co_await addSettleLock_.lock();
  // Saves run one at a time, in the order asked: an add still uncovered when its turn
  // comes saves for itself and for every add that asked before this moment, whose
  // sessions are all registered by now.
  if (addSettledThrough_ < ticket) {
    const auto covered = addSettleRequests_;
    co_await reconcileQueueLimits();
    co_await persistQueueOnStrand(false, maxResyncsPerSave);
    addSettledThrough_ = covered;
    addSettleFailed_ = queueSaveFailed_;
  }
  co_return !addSettleFailed_;
}

}  // namespace zarn
