/*
 * Changes single torrents of a running engine, exports them and bans peer hosts. Each method hands
 * onStrand a coroutine that holds a shared_ptr to the engine, so the engine outlives the work it
 * has queued. The per-torrent setters follow one path: stop after a shutdown, find the session by
 * its key, await the change in the session, then save the queue. An unknown key is no error; the
 * call ends without an effect or returns an empty result. Sessions, their order and the blocklist
 * are shared state, and a co_await can let other work change them.
 */
#include <algorithm>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {
Task<void> TorrentEngine::setSequentialMode(std::string infoHashHex, bool enabled) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), enabled]() -> Task<void> {
    if (self->ignoredAfterShutdown("set sequential mode")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    co_await session->setSequentialMode(enabled);
    // Saved only after the session has taken the change; the other way round, the saved queue
    // could still hold the old mode.
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::setCategory(std::string infoHashHex, TorrentCategory category) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), category]() -> Task<void> {
    if (self->ignoredAfterShutdown("set category")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    co_await session->setCategory(category);
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), fileIndex, priority]() -> Task<void> {
    if (self->ignoredAfterShutdown("set file priority")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    // The index goes to the session as given; nothing here compares it with the torrent's file
    // count.
    co_await session->setFilePriority(fileIndex, priority);
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::setAllFilePriorities(std::string infoHashHex, FilePriority priority) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), priority]() -> Task<void> {
    if (self->ignoredAfterShutdown("set file priorities")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    co_await session->setAllFilePriorities(priority);
    co_await self->persistQueueNow(false);
  });
}

Task<void> TorrentEngine::addTracker(std::string infoHashHex, std::string url) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), url = std::move(url)]() -> Task<void> {
    if (self->ignoredAfterShutdown("add tracker")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    co_await session->addTracker(url);
    co_await self->persistQueueNow(false);
  });
}

// True only if the session removed the URL. A shutdown, an unknown torrent and a URL the session
// did not remove all give false, and none of them saves the queue.
Task<bool> TorrentEngine::removeTracker(std::string infoHashHex, std::string url) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), url = std::move(url)]() -> Task<bool> {
    if (self->ignoredAfterShutdown("remove tracker")) co_return false;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return false;
    if (!co_await session->removeTracker(url)) co_return false;
    co_await self->persistQueueNow(false);
    co_return true;
  });
}

Task<std::int64_t> TorrentEngine::boostTrackersFromCatalog(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<std::int64_t> {
    if (self->ignoredAfterShutdown("add trackers")) co_return 0;
    // Checked before the catalog is asked, so an unknown torrent costs no lookup.
    if (!self->sessionByExactKey(key)) co_return 0;
    auto trackers = (co_await self->searchEngine_->discoverCatalogState()).publicTrackers;
    if (trackers.empty()) trackers = TorrentSwarmSession::boosterPublicTrackers();
    // Looked up again because the torrent may have been removed while the catalog was awaited; a
    // session kept from before the wait could be one the engine has dropped.
    auto session = self->sessionByExactKey(key);
    if (!session) co_return 0;
    const auto added = co_await session->addTrackers(std::move(trackers));
    // With nothing added the queue is unchanged, so the save is skipped.
    if (added > 0) co_await self->persistQueueNow(false);
    co_return added;
  });
}

Task<void> TorrentEngine::setTorrentSpeedLimits(std::string infoHashHex, std::optional<std::int64_t> downloadBytesPerSec,
                                                std::optional<std::int64_t> uploadBytesPerSec) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), downloadBytesPerSec,
                   uploadBytesPerSec]() -> Task<void> {
    if (self->ignoredAfterShutdown("set speed limits")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    // Both limits are handed over together, and an empty optional is passed on as such rather than
    // turned into a number.
    co_await session->setSpeedLimits(downloadBytesPerSec, uploadBytesPerSec);
    co_await self->persistQueueNow(false);
  });
}

// The order is kept with its top at the back: "up" raises the index and "down" lowers it. In [a,
// b, c], moving b up gives [a, c, b], and moving it down gives [b, a, c].
Task<void> TorrentEngine::moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), direction]() -> Task<void> {
    if (self->ignoredAfterShutdown("move in queue")) co_return;
    auto& order = self->editSessionOrder();
    auto found = std::find(order.begin(), order.end(), key);
    if (found == order.end() || order.size() == 1) co_return;
    // Taken before the erase, which invalidates the iterator.
    const auto i = static_cast<std::size_t>(found - order.begin());
    order.erase(found);
    // Counted after the erase, so 0 to n are the valid insert positions. The min keeps the last
    // entry in place on "up": for c in [a, b, c], i is 2 and n is 2, so it goes back to 2.
    const auto n = order.size();
    std::size_t to = 0;
    switch (direction) {
      case TorrentQueueMoveDirection::top: to = n; break;
      case TorrentQueueMoveDirection::up: to = std::min(i + 1, n); break;
      case TorrentQueueMoveDirection::down: to = i == 0 ? 0 : i - 1; break;
      case TorrentQueueMoveDirection::bottom: to = 0; break;
    }
    // No co_await may come between the erase and this insert, or other work could see the order
    // without this torrent.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), key);
    // Runs on the new order, before the save, so that the saved queue includes what it changes.
    co_await self->reconcileQueueLimits();
    co_await self->persistQueueNow(false);
  });
}

Task<std::optional<TorrentEngine::ExportedTorrent>> TorrentEngine::exportTorrentData(std::string infoHashHex) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex)]() -> Task<std::optional<ExportedTorrent>> {
    auto session = self->sessionByExactKey(key);
    if (!session) co_return std::nullopt;
    // The session's own data comes first; the stored file is read only if the session can't supply
    // any.
    if (auto rebuilt = co_await session->serializedTorrentData()) {
      co_return ExportedTorrent{std::move(rebuilt->first), std::move(rebuilt->second)};
    }
    // Captures the store and a copy of the key, not the engine, since it runs on the blocking
    // pool, away from the strand.
    auto read = [store = self->store_, key] { return store->loadTorrentFile(key); };
    auto stored = co_await runBlocking(std::move(read));
    if (!stored) co_return std::nullopt;
    auto snapshot = co_await session->snapshot(0);
    co_return ExportedTorrent{std::move(snapshot.name), std::move(*stored)};
  });
}

// Unlike the setters above, this does not save the queue.
Task<void> TorrentEngine::injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer) {
  return onStrand([self = shared_from_this(), key = std::move(infoHashHex), peer = std::move(peer)]() -> Task<void> {
    if (self->ignoredAfterShutdown("add peer")) co_return;
    auto session = self->sessionByExactKey(key);
    if (!session) co_return;
    std::vector<DirectPeerEndpoint> peers{peer};
    co_await session->injectDiscoveredPeers(std::move(peers));
  });
}

Task<void> TorrentEngine::banPeerHost(std::string host, std::string reason) {
  return onStrand([self = shared_from_this(), raw = std::move(host), reason = std::move(reason)]() -> Task<void> {
    const auto host = trimWhitespaceAndNewlines(raw);
    if (host.empty()) co_return;
    // The ban comes before the disconnects, so that it is already in place when the host's
    // connections close.
    co_await self->blocklist_->banHost(host, reason);
    // Copied first because sessions_ may change during the awaits below, which would invalidate an
    // iterator over it. The shared_ptrs also keep a session removed meanwhile alive until its
    // turn.
    std::vector<std::shared_ptr<TorrentSwarmSession>> sessions;
    for (const auto& [key, session] : self->sessions_) sessions.push_back(session);
    std::int64_t closed = 0;
    for (const auto& session : sessions) closed += co_await session->disconnectPeers(host);
    self->log(ZarnLogLevel::warn, "security",
              "Banned peer host " + host + " (disconnected " + std::to_string(closed) + " active connection(s))");
  });
}

Task<void> TorrentEngine::clearAutoBannedPeers() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    co_await self->blocklist_->clearBannedHosts();
    self->log(ZarnLogLevel::info, "security", "Cleared auto-banned peer list");
  });
}

}  // namespace zarn
