/*
 * Runs the commands on torrents the engine already holds: pause, resume, force start, remove,
 * clear completed, recheck, reannounce and move. A command enters the strand through onStrand,
 * looks its session up by info hash, acts on it, and most then bring the queue limits up to date
 * and save the queue. Other strand work can run at each co_await, so the code copies session
 * pointers and the order list before waiting and looks things up again afterwards. Two sets are
 * shared with the kill switch and the queue: vpnSuspendedHashes_ holds torrents to start when the
 * interface returns, forceStartedHashes_ those started past the limits.
 */
#include <algorithm>
#include <stdexcept>

#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {
namespace enginecommands {

// A failed delete leaves a file the next add of the torrent rewrites anyway.
Task<void> deleteStoredTorrent(std::shared_ptr<TorrentPersistenceStore> store, std::string infoHashHex) {
  // The delete runs on the blocking pool, so the strand never waits for the disk. The lambda owns
  // copies of the store pointer and the hash, and catches inside, so the command that awaits it
  // carries on to save the queue.
  auto remove = [store, infoHashHex] {
    try {
      store->deleteTorrentFile(infoHashHex);
    } catch (const std::exception&) {
    }
  };
  co_await runBlocking(std::move(remove));
}

// Takes the session by value: the coroutine's frame then keeps it alive while pauseAll waits, even
// if it leaves sessions_ meanwhile.
Task<void> pauseOne(std::shared_ptr<TorrentSwarmSession> session, bool sendStoppedAnnounce) {
  co_await session->pause(sendStoppedAnnounce);
}

}  // namespace enginecommands

// Logs and returns true once the engine is shut down, and the caller then returns an empty result.
// Commands whose caller must learn of the failure use refuseAfterShutdown instead.
bool TorrentEngine::ignoredAfterShutdown(std::string_view command) {
  if (!shutDown_) return false;
  log(ZarnLogLevel::warn, "lifecycle", "Ignored " + std::string(command) + ": the engine has shut down");
  return true;
}

// Throws whatever the state, so the caller tests shutDown_ first.
void TorrentEngine::refuseAfterShutdown(std::string_view command) {
  throw std::runtime_error("Cannot " + std::string(command) + ": the engine has shut down");
}

// The key is compared as it stands, so it has to be spelled as InfoHash::hexString() spells it. An
// unknown key gives null, which callers must test.
std::shared_ptr<TorrentSwarmSession> TorrentEngine::sessionByExactKey(const std::string& infoHashHex) const {
  auto found = sessions_.find(infoHashHex);
  return found == sessions_.end() ? nullptr : found->second;
}

// Null means either that the torrent is unknown or that the bound interface is offline. In the
// second case the hash is noted before the session is held, and evaluateVPNKillSwitch starts it
// once the interface is back, so the caller has nothing left to do.
Task<std::shared_ptr<TorrentSwarmSession>> TorrentEngine::sessionToStart(const std::string& infoHashHex) {
  auto session = sessionByExactKey(infoHashHex);
  if (!session || vpnInterfaceOnline_) co_return session;
  vpnSuspendedHashes_.insert(infoHashHex);
  co_await session->holdForInterface();
  co_return nullptr;
}

Task<void> TorrentEngine::pauseTorrent(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<void> {
    if (self->ignoredAfterShutdown("pause")) co_return;
    // Without this the return of the interface would start a torrent the user has just paused.
    self->vpnSuspendedHashes_.erase(key);
    self->forceStartedHashes_.erase(key);
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    // The stopped announce is asked for only while the interface is online.
    co_await session->pause(self->vpnInterfaceOnline_);
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::resumeTorrent(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<void> {
    if (self->ignoredAfterShutdown("resume")) co_return;
    auto session = co_await self->sessionToStart(key);
    if (!session) co_return;
    // The status decides between two meanings of resume: a queued torrent is forced past the
    // limits, while one in another state has to fit within them.
    if (co_await session->currentStatus() == TorrentStatus::queued) {
      // Resuming a waiting torrent starts it now, past the limits.
      self->forceStartedHashes_.insert(key);
      co_await session->start();
    } else {
      // This torrent counts too when it is itself downloading.
      const auto running = co_await self->countActiveDownloads();
      const auto limit = self->settings_.maxActiveDownloads;
      // A limit of 0 or less means no limit. With a limit of 3, two running downloads let this one
      // start, while three send it to the queue.
      if (limit <= 0 || running < limit) co_await session->start();
      else co_await session->markQueued(false);
    }
    co_await self->persistQueueNow(false);
  });
}

// Starts the torrent whatever its status and the limits. While the interface is offline
// sessionToStart returns null, so no force mark is added here and the torrent is started later by
// the kill switch's recovery.
Task<void> TorrentEngine::forceStartTorrent(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<void> {
    if (self->ignoredAfterShutdown("force start")) co_return;
    auto session = co_await self->sessionToStart(key);
    if (!session) co_return;
    self->forceStartedHashes_.insert(key);
    co_await session->start();
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::pauseAll() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    if (self->ignoredAfterShutdown("pause all")) co_return;
    // Both sets are emptied before the first wait, so a returning interface finds nothing noted
    // from before this command to start again.
    self->vpnSuspendedHashes_.clear();
    self->forceStartedHashes_.clear();
    const bool announceStop = self->vpnInterfaceOnline_;
    std::vector<Task<void>> pauses;
    // The pauses are gathered first and awaited together, so one slow stopped announce does not
    // delay the request to the next session.
    for (const auto& [key, session] : self->sessions_) pauses.push_back(enginecommands::pauseOne(session, announceStop));
    co_await whenAll(std::move(pauses));
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::resumeAll() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    if (self->ignoredAfterShutdown("resume all")) co_return;
    if (!self->vpnInterfaceOnline_) co_return;
    // A copy, because sessionOrder_ may be edited while a status is awaited. New torrents go in at
    // the front, so walking from the back takes the earlier added ones first unless the order was
    // changed.
    const auto order = self->sessionOrder_;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      auto session = self->sessionByExactKey(*it);
      if (!session) continue;
      const auto status = co_await session->currentStatus();
      if (status == TorrentStatus::queued || status == TorrentStatus::paused || status == TorrentStatus::error) {
        // Nothing is started here: the torrents are only marked as waiting, and
        // reconcileQueueLimits below applies the limits to them as a whole.
        co_await session->markQueued(false);
      }
    }
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::removeTorrent(std::string infoHashHex, bool deleteData) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), deleteData]() -> Task<void> {
    if (self->ignoredAfterShutdown("remove")) co_return;
    self->vpnSuspendedHashes_.erase(key);
    self->forceStartedHashes_.erase(key);
    auto found = self->sessions_.find(key);
    if (found == self->sessions_.end()) co_return;
    auto session = found->second;
    // The session leaves the map and the order before the first wait, so a command that runs
    // during the cleanup no longer finds it and a second remove returns early. The pointer copied
    // above keeps it alive until the cleanup is done.
    self->sessions_.erase(found);
    std::erase(self->editSessionOrder(), key);
    // Asks for the stopped announce even while the bound interface is offline.
    co_await session->stopAndCleanup(deleteData);
    co_await enginecommands::deleteStoredTorrent(self->store_, key);
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
    self->log(ZarnLogLevel::info, "queue",
              "Removed torrent " + key.substr(0, 8) + "\u2026 (deleteData: " + (deleteData ? "true" : "false") + ")");
  });
}

// Works in two passes, first collecting the completed torrents and then removing them, because
// reading a status waits and sessions_ may change meanwhile. Returns how many were really removed,
// which can be fewer than were collected.
Task<std::int64_t> TorrentEngine::removeCompletedTorrents() {
  return onStrand([self = shared_from_this()]() -> Task<std::int64_t> {
    if (self->ignoredAfterShutdown("clear completed")) co_return 0;
    std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> completed;
    const auto order = self->sessionOrder_;
    for (const auto& key : order) {
      auto session = self->sessionByExactKey(key);
      if (!session) continue;
      if (co_await session->currentStatus() == TorrentStatus::completed) completed.emplace_back(key, session);
    }
    if (completed.empty()) co_return 0;

    std::int64_t cleared = 0;
    for (const auto& [key, session] : completed) {
      self->vpnSuspendedHashes_.erase(key);
      self->forceStartedHashes_.erase(key);
      // A torrent removed, and perhaps added again, while the statuses were read is
      // not this one: leave it.
      auto found = self->sessions_.find(key);
      if (found == self->sessions_.end() || found->second != session) continue;
      ++cleared;
      self->sessions_.erase(found);
      std::erase(self->editSessionOrder(), key);
      // The session is paused rather than cleaned up with a delete flag, as removeTorrent does.
      // Its snapshot supplies the save directory that diskIO_ needs, along with the hash, to
      // release what it holds for this torrent.
      co_await session->pause(true);
      const auto snapshot = co_await session->snapshot(0);
      co_await self->diskIO_->releaseResources(session->infoHash().hexString(), snapshot.saveDirectoryPath);
      co_await enginecommands::deleteStoredTorrent(self->store_, key);
    }
    co_await self->persistQueueNow(false);
    self->log(ZarnLogLevel::info, "queue", "Cleared " + std::to_string(cleared) + " completed torrent(s) from queue");
    co_return cleared;
  });
}

Task<std::optional<RecheckReport>> TorrentEngine::forceRecheck(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<std::optional<RecheckReport>> {
    if (self->ignoredAfterShutdown("recheck")) co_return std::nullopt;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return std::nullopt;
    auto report = co_await session->forceRecheck();
    // A recheck can change the torrent's status and so the number of active downloads, which is
    // why the limits are applied again before the save.
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
    co_return report;
  });
}

// An empty optional means the engine is shut down or the torrent unknown; an empty report means
// the torrent exists but the interface is offline.
Task<std::optional<TrackerReannounceReport>> TorrentEngine::forceReannounce(std::string infoHashHex) {
  return onStrand(
      [self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<std::optional<TrackerReannounceReport>> {
        if (self->ignoredAfterShutdown("reannounce")) co_return std::nullopt;
        auto session = self->sessionByExactKey(key);
        if (!session) co_return std::nullopt;
        // Trackers, the DHT and local discovery would all be reached past the kill switch.
        if (!self->vpnInterfaceOnline_) co_return TrackerReannounceReport{};
        co_return co_await session->forceReannounce();
      });
}

Task<StorageMoveReport> TorrentEngine::moveStorage(std::string infoHashHex, std::filesystem::path destination) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex),
                   destination = std::move(destination)]() -> Task<StorageMoveReport> {
    // A move throws where other commands are ignored: its report has no form for "not done".
    if (self->shutDown_) refuseAfterShutdown("move");
    auto session = self->sessionByExactKey(key);
    if (!session) throw TorrentError::torrentNotFound(key);
    // The paths the files would have at the destination are tested against the other torrents
    // before anything is moved, so a refused move leaves the files where they are.
    if (auto conflict = co_await self->overlappingTorrent(key, co_await session->filePaths(destination), std::nullopt))
      throw TorrentError::unsafeFilePath(*conflict);
    auto report = co_await session->moveStorage(destination);
    co_await self->persistQueueNow(false);
    co_return report;
  });
}

}  // namespace zarn
