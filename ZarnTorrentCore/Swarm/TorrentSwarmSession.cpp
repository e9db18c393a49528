/*
 * Runs one torrent's swarm as an actor: state changes happen on one strand and need no locks, but
 * each co_await lets other calls in, so status, links and the piece manager are tested again after
 * waits. startOnStrand spawns runSwarmLoop, which announces, looks up peers and dials; discovered
 * peers pass through intakePeers into knownPeers and on to dialAvailablePeers. Connections report
 * back through the peerDid methods, which update counters and lead to checkDownloadCompletion.
 * Rechecks and storage moves take turns through beginFileWork and decide at their end whether the
 * torrent starts again.
 */
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "ZarnTorrentCore/Swarm/TorrentFileMover.h"
#include "ZarnTorrentCore/Swarm/WebSeedWorker.h"

namespace zarn {

namespace {

// Zero and negative limits become nullopt, so a stored limit is at least one byte per second and
// later code needs to test only whether there is one.
std::optional<std::int64_t> positiveLimit(std::optional<std::int64_t> limit) {
  if (limit && *limit >= 1) return limit;
  return std::nullopt;
}

}  // namespace

// MARK: - Construction

const std::vector<std::string>& TorrentSwarmSession::boosterPublicTrackers() {
  return TrackerAnnouncer::boosterPublicTrackers();
}

// A session has to be owned by a shared_ptr: its methods call shared_from_this and weak_from_this
// to stay alive across waits, or to avoid keeping the session alive from a background task.
// Neither works inside the constructor, so nothing is started there.
std::shared_ptr<TorrentSwarmSession> TorrentSwarmSession::create(Executor executor, Arguments arguments) {
  return std::make_shared<TorrentSwarmSession>(Private{}, std::move(executor), std::move(arguments));
}

// trackerAnnouncer is left out because it is built from the timeout, clock, interface binding and
// host lookup, which are compared. A new field in Shared must be compared here as well, or a
// session could be handed a record holding another session's value.
bool TorrentSwarmSession::Shared::sameAs(const Shared& other) const {
  return localPeerID == other.localPeerID && clock == other.clock && diskIO == other.diskIO &&
         blocklist == other.blocklist && downloadThrottle == other.downloadThrottle &&
         uploadThrottle == other.uploadThrottle && dhtClient == other.dhtClient && lsdService == other.lsdService &&
         interfaceBinding == other.interfaceBinding && hostNameLookup == other.hostNameLookup &&
         httpTrackerTimeoutSeconds == other.httpTrackerTimeoutSeconds && logger == other.logger &&
         callbacks == other.callbacks && sharedChangeCount == other.sharedChangeCount;
}

std::shared_ptr<const TorrentSwarmSession::Shared> TorrentSwarmSession::sharedPart(Arguments& a) {
  auto clock = a.clock ? std::move(a.clock) : systemClock();
  // Zero, a negative number and NaN all fail the comparison and give the 15 second timeout.
  const double timeout = a.httpTrackerTimeoutSeconds > 0 ? a.httpTrackerTimeoutSeconds : 15;
  auto made = std::make_shared<const Shared>(Shared{
      .localPeerID = std::move(a.localPeerID),
      .clock = clock,
      .diskIO = std::move(a.diskIO),
      .blocklist = std::move(a.blocklist),
      .downloadThrottle = std::move(a.downloadThrottle),
      .uploadThrottle = std::move(a.uploadThrottle),
      .dhtClient = std::move(a.dhtClient),
      .lsdService = std::move(a.lsdService),
      .interfaceBinding = a.interfaceBinding,
      .hostNameLookup = a.hostNameLookup,
      .httpTrackerTimeoutSeconds = timeout,
      .logger = std::move(a.logger),
      .callbacks = a.sharedCallbacks ? std::move(a.sharedCallbacks)
                                     : std::make_shared<const TorrentSessionCallbacks>(std::move(a.callbacks)),
      .sharedChangeCount = std::move(a.sharedChangeCount),
      .trackerAnnouncer = TrackerAnnouncer(timeout, clock, a.interfaceBinding, a.hostNameLookup),
  });
  // Only the last record is remembered, weakly: an engine makes its sessions with the
  // same services, and a record outlives no session that holds it.
  static std::mutex lock;
  static std::weak_ptr<const Shared> last;
  std::lock_guard guard(lock);
  // By now the arguments have been moved into the new record, so the comparison works on that
  // record and drops it if an equal one is alive. Callbacks are compared by pointer, so sessions
  // share a record only when they were given the same sharedCallbacks; a callbacks object wrapped
  // just above is new each time.
  if (auto kept = last.lock(); kept && kept->sameAs(*made)) return kept;
  last = made;
  return made;
}

// Members are initialised in the order the class declares them, not in the order listed here.
// shared_ has to come before lastSampleTime_, which reads its clock, and displayName_ before
// metainfo_, which moves out the metainfo the name is read from.
TorrentSwarmSession::TorrentSwarmSession(Private, Executor executor, Arguments a)
    : Actor(executor),
      id_(std::move(a.id)),
      infoHash_(a.infoHash),
      listenPort_(a.listenPort),
      shared_(sharedPart(a)),
      downloadLimitBytesPerSec_(positiveLimit(a.initialDownloadLimitBytesPerSec)),
      uploadLimitBytesPerSec_(positiveLimit(a.initialUploadLimitBytesPerSec)),
      settings_(a.settings),
      activeProxy_(a.activeProxy ? std::make_shared<const ActiveProxyConfig>(std::move(*a.activeProxy)) : nullptr),
      saveDirectory_(PieceStorageIO::sharedFolder(std::move(a.saveDirectory))),
      displayName_(a.metainfo ? a.metainfo->name : std::move(a.displayName)),
      category_(a.category),
      status_(a.initialStatus),
      metainfo_(std::move(a.metainfo)),
      totalDownloadedBytes_(a.totalDownloadedBytes),
      totalUploadedBytes_(a.totalUploadedBytes),
      lastSampleTime_(shared_->clock->now()),
      addedAt_(a.addedAt),
      completedAt_(a.completedAt),
      isSequential_(a.isSequential) {
  if (!a.webSeeds.empty()) rare().webSeeds = std::move(a.webSeeds);
  // A reason that comes with any other status is dropped, so a restored torrent shows an error
  // text only when it is in the error state.
  if (a.initialStatus == TorrentStatus::error && a.lastError) rare().lastError = std::move(a.lastError);
  // A session new to its owner is a change to the owner's sessions.
  if (shared_->sharedChangeCount) shared_->sharedChangeCount->fetch_add(1, std::memory_order_acq_rel);
  if (metainfo_) {
    pieceManager_ = PieceManager::create(strand(), metainfo_, *saveDirectory_, shared_->diskIO, a.initialBitfield,
                                         a.filePriorities, isSequential_, shared_->clock);
  } else if (a.initialBitfield && !a.initialBitfield->empty()) {
    // Pieces verified when the metadata was at hand: saved as they are until it is back.
    rare().unplacedBitfield = std::move(a.initialBitfield);
  }
  // Applied when the metadata arrives.
  if (!metainfo_ && !a.filePriorities.empty()) rare().pendingFilePriorities = std::move(a.filePriorities);

  // A private torrent gets no added trackers, because its peers are meant to come only from the
  // trackers named in the torrent itself.
  const bool boost = !isPrivate() && settings_.autoBoostPublicTrackers;
  const auto& boosters = a.dynamicBoosterTrackers.empty() ? boosterPublicTrackers() : a.dynamicBoosterTrackers;
  trackers_ = TrackerAnnouncer::initialTrackers(a.initialTrackers, boost ? &boosters : nullptr);
  if (!a.initialDirectPeers.empty()) {
    rare().magnetPeers = std::move(a.initialDirectPeers);
    auto& known = running().knownPeers;
    // These peers enter without the maxKnownPeers test and the blocklist query that intakePeers
    // applies. selectDialCandidates still asks the blocklist before one of them is dialled.
    for (const auto& peer : rare_->magnetPeers) known[peer.displayAddress()] = peer;
  }
}

void TorrentSwarmSession::log(ZarnLogLevel level, std::string_view category, const std::string& message) const {
  if (shared_->logger) shared_->logger->log(level, category, message);
}

// MARK: - Start, loop, pause

Task<void> TorrentSwarmSession::start() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    self->clearRare(&Rare::resumesAs);
    // A recheck or move owns the files now: it starts the torrent when it ends.
    if (self->fileWorkRunning_) {
      // Here downloading only means that a start was asked for. When the file work ends,
      // resumesAfterFileWork reads it and startOnStrand picks the real status from what is on
      // disk.
      self->rare().requestedDuringFileWork = TorrentStatus::downloading;
      co_return;
    }
    co_await self->startOnStrand();
  });
}

// Puts the peers named by the link back among the known ones and ends their cool-down, so the next
// dial may choose them at once. When knownPeers is full, a named peer that is missing from it is
// not added, but one already there is refreshed.
void TorrentSwarmSession::reviveNamedPeers() {
  for (const auto& peer : rareSoFar().magnetPeers) {
    const auto key = peer.displayAddress();
    auto& known = running().knownPeers;
    if (known.size() < maxKnownPeers || known.contains(key)) known[key] = peer;
    links().cooldownUntil.erase(key);
  }
}

Task<void> TorrentSwarmSession::redialNamedPeers() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    const auto& named = self->rareSoFar().magnetPeers;
    if (named.empty() || !isActive(self->status_)) co_return;
    // A connect begun before the change may never complete (an IPv6 source address
    // that was still tentative): it is dropped and dialled afresh.
    for (const auto& peer : named) {
      const auto key = peer.displayAddress();
      auto found = self->activePeers().find(key);
      if (found == self->activePeers().end()) continue;
      auto connection = found->second;
      if (!co_await connection->isDialling()) continue;
      // The link may have ended or been replaced while the connection answered.
      if (auto still = self->activePeers().find(key); still != self->activePeers().end() && still->second == connection) {
        // closeOwnLink files the connection under closing, so its late end-of-link report does not
        // start a cool-down that would hold off the dial made below.
        co_await self->closeOwnLink(key);
      }
    }
    self->reviveNamedPeers();
    co_await self->dialAvailablePeers();
  });
}

Task<std::optional<TorrentStatus>> TorrentSwarmSession::statusOnStart() {
  // Queries that leave the torrent's state as it is are posted with Actor::onStrand, while calls
  // that change it use plain onStrand. Keep to that split when adding a method.
  return Actor::onStrand([self = shared_from_this()]() -> Task<std::optional<TorrentStatus>> {
    // The same outcomes as startOnStrand, without creating files or touching the swarm.
    if (self->fileWorkRunning_) co_return std::nullopt;
    if (self->rareSoFar().storageConflict) co_return TorrentStatus::error;
    if (!self->pieceManager_) co_return TorrentStatus::fetchingMetadata;
    co_return co_await self->pieceManager_->isDownloadComplete() ? TorrentStatus::seeding : TorrentStatus::downloading;
  });
}

Task<std::vector<std::filesystem::path>> TorrentSwarmSession::filePaths(
    std::optional<std::filesystem::path> saveDirectory) {
  return Actor::onStrand([self = shared_from_this(),
                   saveDirectory = std::move(saveDirectory)]() -> Task<std::vector<std::filesystem::path>> {
    if (!self->metainfo_) co_return std::vector<std::filesystem::path>{};
    co_return FileOverlap::filePaths(*self->metainfo_, saveDirectory ? *saveDirectory : *self->saveDirectory_);
  });
}

Task<std::vector<std::filesystem::path>> TorrentSwarmSession::filesWithVerifiedData() {
  return Actor::onStrand([self = shared_from_this()]() -> Task<std::vector<std::filesystem::path>> {
    if (!self->pieceManager_) co_return std::vector<std::filesystem::path>{};
    auto pieces = self->pieceManager_;
    co_return co_await pieces->filesWithVerifiedData();
  });
}

Task<void> TorrentSwarmSession::holdForStorageConflict(std::optional<std::string> reason) {
  return onStrand([self = shared_from_this(), reason = std::move(reason)]() -> Task<void> {
    // Without a reason only the hold is lifted: status_ and lastError stay as they are until the
    // next start works them out again.
    if (!reason) {
      self->clearRare(&Rare::storageConflict);
      co_return;
    }
    self->rare().storageConflict = reason;
    if (isActive(self->status_)) {
      self->cancelBackgroundTasks();
      co_await self->dropPeersAndWaiters();
    }
    self->status_ = TorrentStatus::error;
    self->rare().lastError = reason;
    self->log(ZarnLogLevel::error, "storage", "Holding '" + self->displayName_ + "': " + *reason);
  });
}

Task<void> TorrentSwarmSession::showStoppedError(std::string text) {
  return onStrand([self = shared_from_this(), text = std::move(text)]() -> Task<void> {
    // A restored session carries its record's status before anything started it.
    self->cancelBackgroundTasks();
    co_await self->dropPeersAndWaiters();
    self->status_ = TorrentStatus::error;
    self->rare().lastError = text;
    self->log(ZarnLogLevel::error, "storage", "'" + self->displayName_ + "': " + text);
  });
}

// Brings the torrent into a running state; must be called on the strand. It does not test
// fileWorkRunning_ as start() does, because a recheck or move calls it at its own end, while its
// turn is still held.
Task<void> TorrentSwarmSession::startOnStrand() {
  if (rareSoFar().storageConflict) {
    status_ = TorrentStatus::error;
    // rare_ can be used directly: a conflict was just read from it, so that part has been made.
    rare_->lastError = rare_->storageConflict;
    co_return;
  }
  clearRare(&Rare::lastError);
  isFinishingSeedingRatio_ = false;
  if (!pieceManager_) {
    status_ = TorrentStatus::fetchingMetadata;
  } else {
    co_await createEmptyFiles();
    // This waits for the piece manager, so the status is set from its answer and not from what the
    // session was doing before. A torrent with everything it wants starts as a seed.
    const bool complete = co_await pieceManager_->isDownloadComplete();
    status_ = complete ? TorrentStatus::seeding : TorrentStatus::downloading;
  }
  // A pause, a failed dial or a metadata round may have dropped or held off the peers
  // the link names; a start asks them again at once.
  reviveNamedPeers();
  auto& running = this->running();
  // A second start must not leave two loops announcing and dialling side by side, so the earlier
  // one is cancelled before its handle is replaced.
  running.loopTask.cancel();
  // The lambda captures nothing and takes the weak pointer as a parameter: parameters are copied
  // into the coroutine's frame, whereas captures would live in the lambda object, which is gone
  // before the task ends. Once locked, the session stays alive until its loop returns, so stopping
  // the loop is what lets it go.
  auto loop = [](std::weak_ptr<TorrentSwarmSession> weak) -> Task<void> {
    if (auto session = weak.lock()) co_await session->runSwarmLoop();
  };
  running.loopTask = spawnTask(strand(), loop(weak_from_this()));
  if (status_ == TorrentStatus::downloading && settings_.enableWebSeed) startWebSeedWorkerIfNeeded();
  auto hex = infoHash_.hexString();
  log(ZarnLogLevel::info, "swarm", "Started torrent '" + displayName_ + "' (" + hex.substr(0, 8) + "\u2026)");
  if (status_ == TorrentStatus::seeding && completionReportPending_) {
    // Beside the start, so that its announces do not hold up whoever started us.
    auto report = [](std::weak_ptr<TorrentSwarmSession> weak) -> Task<void> {
      auto self = weak.lock();
      // A pause may run between the spawn and this line; the flag then stays set and the next
      // start as a seed reports the completion. It is cleared before the first wait, so that two
      // starts close together report it once.
      if (!self || !self->completionReportPending_ || self->status_ != TorrentStatus::seeding) co_return;
      self->completionReportPending_ = false;
      auto all = TrackerAnnouncer::allIndices(self->trackers_);
      co_await self->announceTrackers(std::move(all), TrackerAnnounceEvent::completed);
      const auto& hooks = *self->shared_->callbacks;
      if (hooks.onCompleted) co_await hooks.onCompleted(self->id_, self->displayName_);
      self->checkSeedingRatioLimit();
    };
    spawnTask(strand(), report(weak_from_this()));
  }
}

// Dials and sends the started announce once, then makes a pass about each second: sample speeds,
// announce to trackers that are due, look up peers, exchange peers and dial. A pass waits for its
// tracker announces, so slow trackers stretch it; the DHT lookup runs beside it.
Task<void> TorrentSwarmSession::runSwarmLoop() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_await dialAvailablePeers();
  auto all = TrackerAnnouncer::allIndices(trackers_);
  co_await announceTrackers(std::move(all), TrackerAnnounceEvent::started);
  for (;;) {
    // The way out of the loop. Cancelling makes the sleep at the end of a pass throw, the handler
    // there swallows that, and this test then sees the cancelled state. Without it a cancelled
    // loop would go on without ever sleeping.
    if (state.cancelled() != asio::cancellation_type::none || !isActive(status_)) co_return;
    ++running().loopPasses;
    noteChange();
    const auto now = shared_->clock->now();
    sampleThroughput(now);

    auto due = TrackerAnnouncer::dueIndices(trackers_, now);
    if (!due.empty()) co_await announceTrackers(std::move(due), TrackerAnnounceEvent::none);

    auto& running = this->running();
    if (looksUpDHT() && (!running.dhtLastQueriedAt || now - *running.dhtLastQueriedAt >= dhtLookupInterval)) {
      // Stamped before the lookup starts and not when it ends, so a lookup that outlasts a pass is
      // not started again by the next one.
      running.dhtLastQueriedAt = now;
      // Runs outside the strand and holds the session only weakly: a slow lookup neither delays
      // the loop nor keeps a removed torrent alive. The peers come back through
      // injectDiscoveredPeers, which hops onto the strand.
      auto lookup = [](std::shared_ptr<DHTClient> dht, InfoHash hash, std::uint16_t port,
                       std::weak_ptr<TorrentSwarmSession> weak) -> Task<void> {
        auto peers = co_await dht->findPeers(hash, 2, port);
        if (peers.empty()) co_return;
        if (auto session = weak.lock()) co_await session->injectDiscoveredPeers(std::move(peers));
      };
      spawnTask(strand().get_inner_executor(), lookup(shared_->dhtClient, infoHash_, announcePort(), weak_from_this()));
    }
    if (announcesLSD() && (!running.lsdLastSentAt || now - *running.lsdLastSentAt >= lsdAnnounceInterval)) {
      running.lsdLastSentAt = now;
      co_await shared_->lsdService->announce(infoHash_, listenPort_);
    }
    // With a single link there is nobody to tell that peer about, so two are needed. The first
    // exchange goes out as soon as that holds, later ones at least 40 seconds apart.
    if (!isPrivate() && settings_.enablePEX && activePeers().size() >= 2 &&
        (!running.pexLastSentAt || now - *running.pexLastSentAt >= std::chrono::seconds(40))) {
      running.pexLastSentAt = now;
      co_await sendPeerExchange();
    }
    co_await dialAvailablePeers();
    noteChange();
    try {
      auto& clock = *shared_->clock;
      // A torrent with nothing to do sleeps until its next due time; otherwise the loop keeps its
      // one second rhythm.
      if (auto until = quietUntil(clock.now())) co_await sleepQuietly(*until);
      else co_await clock.sleepFor(std::chrono::seconds(1));
    } catch (...) {
    }
  }
}

// The DHT and local discovery speak UDP directly and would go round the proxy, so the two tests
// below turn both off when the proxy forbids that. announceTrackers passes the same condition on
// for the trackers.
bool TorrentSwarmSession::directUDPBlocked() const {
  return activeProxy_ && activeProxy_->strictNoDirectUDP();
}

bool TorrentSwarmSession::looksUpDHT() const {
  return !isPrivate() && !directUDPBlocked() && settings_.enableDHT && shared_->dhtClient;
}

// A listen port of 0 gives other peers nothing to connect to, so nothing is announced then.
bool TorrentSwarmSession::announcesLSD() const {
  return !isPrivate() && !directUDPBlocked() && settings_.enableLSD && shared_->lsdService && listenPort_ != 0;
}

// Tells snapshot whether the picture it just took can change without anybody calling in. The
// histories count as well: after traffic stops each pass still shifts them, until the last sample
// that is not zero has dropped out.
bool TorrentSwarmSession::inMotion() const {
  if (status_ == TorrentStatus::checking || status_ == TorrentStatus::fetchingMetadata ||
      status_ == TorrentStatus::downloading || fileWorkRunning_ || rareSoFar().recheckProgress) {
    return true;
  }
  const auto& running = runningSoFar();
  if (!activePeers().empty() || (running.webSeedTask.valid() && !running.webSeedTask.finished())) return true;
  if (running.currentDownSpeed != 0 || running.currentUpSpeed != 0 || running.windowDownBytes != 0 ||
      running.windowUpBytes != 0) {
    return true;
  }
  auto moved = [](const std::vector<double>& history) {
    return std::any_of(history.begin(), history.end(), [](double speed) { return speed != 0; });
  };
  return moved(running.downloadHistory) || moved(running.uploadHistory);
}

// Gives the time until which the loop may sleep, or nothing when it has to keep its one second
// passes. It takes the earliest of all due times, capped at quietPassLimit from now. A new kind of
// periodic work in the loop needs its due time here too, or a quiet torrent would run it late.
std::optional<MonoTime> TorrentSwarmSession::quietUntil(MonoTime now) const {
  const auto& running = runningSoFar();
  if (!activePeers().empty() || (running.webSeedTask.valid() && !running.webSeedTask.finished())) return std::nullopt;
  // A pass samples the speeds: with nothing moving and histories of zeros, its sample
  // changes nothing.
  if (running.currentDownSpeed != 0 || running.currentUpSpeed != 0 || running.windowDownBytes != 0 ||
      running.windowUpBytes != 0) {
    return std::nullopt;
  }
  auto zeros = [](const std::vector<double>& history) {
    return std::all_of(history.begin(), history.end(), [](double speed) { return speed == 0; });
  };
  if (!zeros(running.downloadHistory) || !zeros(running.uploadHistory)) return std::nullopt;
  auto until = now + quietPassLimit;
  auto dueAt = [&until](MonoTime at) { until = std::min(until, at); };
  for (const auto& tracker : trackers_) {
    if (tracker.nextAnnounceAt) dueAt(*tracker.nextAnnounceAt);
  }
  // A lookup that never ran is due now, which makes the result empty, so the next ordinary pass
  // starts it. One made 100 seconds ago is due in dhtLookupInterval less 100 seconds.
  if (looksUpDHT()) dueAt(running.dhtLastQueriedAt ? *running.dhtLastQueriedAt + dhtLookupInterval : now);
  if (announcesLSD()) dueAt(running.lsdLastSentAt ? *running.lsdLastSentAt + lsdAnnounceInterval : now);
  // Known peers matter only in the two states in which selectDialCandidates chooses any; a seed
  // dials nobody and can sleep past the end of every cool-down.
  if (status_ == TorrentStatus::fetchingMetadata || status_ == TorrentStatus::downloading) {
    // Every known peer is dialled once its cool-down ends; one without is due now.
    for (const auto& [key, endpoint] : running.knownPeers) {
      const auto& cooldowns = linksSoFar().cooldownUntil;
      auto cooling = cooldowns.find(key);
      dueAt(cooling == cooldowns.end() ? now : cooling->second);
    }
  }
  if (until <= now) return std::nullopt;
  // Rounded up to a whole second of the clock, so the loop does not wake before the due time: 41.2
  // seconds becomes 42, while exactly 41 stays 41.
  return MonoTime(std::chrono::ceil<std::chrono::seconds>(until.time_since_epoch()));
}

// Waits for the clock or for wakeSwarmLoop, whichever comes first; the operator cancels the loser.
// A failure or a cancellation passes on to the loop after the flag is cleared.
Task<void> TorrentSwarmSession::sleepQuietly(MonoTime until) {
  using namespace asio::experimental::awaitable_operators;
  auto& running = this->running();
  if (!running.quietWake) running.quietWake = std::make_shared<asio::steady_timer>(strand());
  const auto wake = running.quietWake;
  // Armed again for each sleep, since an earlier wake left the timer in the past and the wait
  // would end at once. This has to come before loopQuiet is set, because from then on
  // wakeSwarmLoop may move the expiry.
  wake->expires_at(asio::steady_timer::time_point::max());
  running.loopQuiet = true;
  asio::error_code woken;
  try {
    // Moving the timer's expiry ends a wait in progress with an error code. It is redirected into
    // woken, so an ordinary wake does not turn into an exception.
    co_await (shared_->clock->sleepUntil(until) ||
              wake->async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, woken)));
  } catch (...) {
    running.loopQuiet = false;
    throw;
  }
  running.loopQuiet = false;
}

void TorrentSwarmSession::wakeSwarmLoop() {
  // Also a wait not begun yet: it finds its time past and ends at once.
  const auto& running = runningSoFar();
  // Nothing needs to be done outside a quiet sleep: a loop in its ordinary pass looks at the
  // changed state within about a second anyway.
  if (running.loopQuiet && running.quietWake) running.quietWake->expires_at(asio::steady_timer::time_point::min());
}

Task<void> TorrentSwarmSession::pause(bool sendStoppedAnnounce) {
  return onStrand([self = shared_from_this(), sendStoppedAnnounce]() -> Task<void> {
    self->clearRare(&Rare::resumesAs);
    if (self->fileWorkRunning_) self->rare().requestedDuringFileWork = TorrentStatus::paused;
    co_await self->pauseOnStrand(sendStoppedAnnounce);
  });
}

// The stop shared by pause, queueing, removal, recheck and move. status_ changes before the first
// wait, so calls that run in between already see a paused torrent and do not dial or complete it.
// Callers that want another final status set it after this returns.
Task<void> TorrentSwarmSession::pauseOnStrand(bool sendStoppedAnnounce) {
  const auto previous = status_;
  status_ = TorrentStatus::paused;
  cancelBackgroundTasks();
  // The stopped announce reports what is really still missing, read before anything
  // else can change the piece state.
  std::optional<std::int64_t> left;
  // Asked only when an announce will follow: a torrent that was not active has nothing to take
  // back from its trackers.
  if (isActive(previous) && sendStoppedAnnounce) left = co_await bytesLeft();
  co_await dropPeersAndWaiters();
  if (left) startStoppedAnnounce(*left);
  // Only a torrent this stops says so: the shutdown pauses every torrent, and a line for
  // each of a large queue paused already cost it seconds.
  if (previous != TorrentStatus::paused) log(ZarnLogLevel::info, "swarm", "Paused torrent '" + displayName_ + "'");
}

// Leaves both handles empty, not just cancelled. startWebSeedWorkerIfNeeded and
// holdBackRestoredSeed test valid(), so a cancelled handle left in place would look like a task
// that still runs. A torrent that never ran has no part to touch, and none is made.
void TorrentSwarmSession::cancelBackgroundTasks() {
  if (!running_) return;
  running_->loopTask.cancel();
  running_->loopTask = {};
  running_->webSeedTask.cancel();
  running_->webSeedTask = {};
}

// Called after cancelBackgroundTasks and off the running states, so neither the loop nor a web
// seed brings work back while the links close. Closing comes first, then whoever still waits for a
// piece is released. The speeds are zeroed here because no later pass would let them decay.
Task<void> TorrentSwarmSession::dropPeersAndWaiters() {
  co_await disconnectAllPeers();
  if (pieceManager_) co_await pieceManager_->cancelAllWaiters();
  if (running_) running_->currentDownSpeed = running_->currentUpSpeed = 0;
}

// Not awaited: it runs on the inner executor with the numbers given here, so a tracker that does
// not answer cannot hold up a pause or a shutdown.
void TorrentSwarmSession::startStoppedAnnounce(std::int64_t left) {
  shared_->trackerAnnouncer.sendStopped(strand().get_inner_executor(), trackers_,
                                        announceRequest(left, TrackerAnnounceEvent::stopped, 0), activeProxy());
}

TrackerAnnounceRequest TorrentSwarmSession::announceRequest(std::int64_t left, TrackerAnnounceEvent event,
                                                            std::int64_t numWant) const {
  TrackerAnnounceRequest request;
  request.infoHash = infoHash_;
  request.peerID = shared_->localPeerID;
  request.listenPort = announcePort();
  request.uploaded = totalUploadedBytes_;
  request.downloaded = totalDownloadedBytes_;
  request.left = left;
  request.event = event;
  request.numWant = static_cast<int>(numWant);
  return request;
}

Task<void> TorrentSwarmSession::holdBackRestoredSeed() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    if (self->fileWorkRunning_) self->rare().requestedDuringFileWork = TorrentStatus::paused;
    // A valid loop handle or a live link means the torrent was started after all, and then it
    // needs the full stop. No stopped announce is sent in either case.
    if (self->runningSoFar().loopTask.valid() || !self->activePeers().empty()) {
      co_await self->pauseOnStrand(false);
      co_return;
    }
    // Never started: no loop, announce or peer to stop, and a complete torrent has no
    // piece waiters.
    self->cancelBackgroundTasks();
    self->status_ = TorrentStatus::paused;
  });
}

Task<void> TorrentSwarmSession::holdForInterface() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // Only the first hold is recorded. A second one would find the torrent paused by the first and
    // forget that it had been, for example, seeding. start, pause, markQueued and stopAndCleanup
    // clear the record, since each of them is a newer wish.
    if (!self->rareSoFar().resumesAs) {
      // A recheck or move under way resumes as the torrent was when it began; a torrent
      // that did not run (added, or started by the user) as a start would leave it.
      const auto& before = self->rareSoFar().statusBeforeFileWork;
      auto was = self->fileWorkRunning_ && before ? *before : self->status_;
      if (was != TorrentStatus::fetchingMetadata && was != TorrentStatus::downloading &&
          was != TorrentStatus::seeding) {
        was = self->pieceManager_ ? TorrentStatus::downloading : TorrentStatus::fetchingMetadata;
      }
      self->rare().resumesAs = was;
    }
    if (!isActive(self->status_)) co_return;
    if (self->fileWorkRunning_) self->rare().requestedDuringFileWork = TorrentStatus::paused;
    co_await self->pauseOnStrand(false);
  });
}

Task<void> TorrentSwarmSession::markQueued(bool sendStoppedAnnounce) {
  return onStrand([self = shared_from_this(), sendStoppedAnnounce]() -> Task<void> {
    self->clearRare(&Rare::resumesAs);
    if (self->fileWorkRunning_) self->rare().requestedDuringFileWork = TorrentStatus::queued;
    co_await self->pauseOnStrand(sendStoppedAnnounce);
    // pauseOnStrand has set paused, so the queued status goes on last. The file work learns of it
    // from requestedDuringFileWork, since it sets the status itself when it ends.
    self->status_ = TorrentStatus::queued;
  });
}

Task<void> TorrentSwarmSession::stopAndCleanup(bool deleteData) {
  return onStrand([self = shared_from_this(), deleteData]() -> Task<void> {
    self->clearRare(&Rare::resumesAs);
    if (self->fileWorkRunning_) self->rare().requestedDuringFileWork = TorrentStatus::paused;
    // The order matters: links and tasks stop first so that nothing writes any more, then the disk
    // service releases what it holds for this torrent, and only then may the data be deleted.
    co_await self->pauseOnStrand(true);
    if (self->shared_->diskIO) {
      co_await self->shared_->diskIO->releaseResources(self->infoHash_.hexString(), self->saveDirectory_->string());
    }
    // Without metadata there is no piece manager and no list of files, so there is nothing to
    // delete.
    if (!deleteData || !self->pieceManager_) co_return;
    const auto report = co_await self->pieceManager_->removeDataFromDisk();
    if (report.failure) self->log(ZarnLogLevel::error, "storage", "Could not delete the data: " + *report.failure);
    if (!report.keptFiles.empty()) {
      std::string kept;
      for (const auto& file : report.keptFiles) kept += (kept.empty() ? "" : ", ") + file.string();
      self->log(ZarnLogLevel::warn, "storage",
                "Kept " + std::to_string(report.keptFiles.size()) +
                    " file(s) this torrent holds no verified data in: " + kept);
    }
  });
}

// MARK: - Trackers

double TorrentSwarmSession::trackerRetryBackoffSeconds(std::int64_t consecutiveFailures) {
  return TrackerAnnouncer::retryBackoffSeconds(consecutiveFailures);
}

Task<std::int64_t> TorrentSwarmSession::bytesLeft() {
  // Before the metadata is known the size is unknown as well. Trackers take a left of 0 for a
  // seed, so 1 is sent to be counted as a downloader.
  if (!pieceManager_) co_return 1;
  auto stats = co_await pieceManager_->progressStats(0);
  // Measured against the wanted files, not the whole torrent: with 700 bytes wanted and 500
  // verified, left is 200 even if skipped files are missing too.
  co_return std::max<std::int64_t>(0, stats.wantedBytes - stats.verifiedBytes);
}

// Sends one event to the trackers at the given indices and takes in the answers as they arrive, so
// a fast tracker's peers are dialled while a slow one is still awaited. It returns after the last
// answer. The indices are resolved to tracker ids at launch, as the list may change during the
// waits.
Task<void> TorrentSwarmSession::announceTrackers(std::vector<std::int64_t> indices, TrackerAnnounceEvent event) {
  if (indices.empty()) co_return;
  const auto left = co_await bytesLeft();
  const auto proxy = activeProxy();
  auto pending = TrackerAnnouncer::prepare(trackers_, indices, announceRequest(left, event, 100),
                                           proxy && proxy->strictNoDirectUDP());
  if (pending.empty()) co_return;
  noteChange();  // the trackers show "updating"
  // Taken before pending is moved away; the loop below must receive exactly this many outcomes, no
  // fewer and no more, or it would wait for one that never comes.
  const auto count = pending.size();
  auto channel = shared_->trackerAnnouncer.launch(strand().get_inner_executor(), std::move(pending), proxy);
  for (std::size_t received = 0; received < count; ++received) {
    auto outcome = co_await channel->async_receive(asio::use_awaitable_t<Executor>{});
    // Returns to the strand before trackers_ is touched, because the announces themselves run
    // outside it.
    co_await asio::post(strand(), asio::use_awaitable_t<Executor>{});
    // Searched again for each answer: addTracker or removeTracker may have run since the launch
    // and made an earlier index or iterator wrong.
    auto it = std::find_if(trackers_.begin(), trackers_.end(),
                           [&](const TrackerState& t) { return t.id() == outcome.trackerID; });
    if (it == trackers_.end()) continue;  // removed while the announce was out
    auto peers = TrackerAnnouncer::record(*it, std::move(outcome), shared_->clock->now(), shared_->clock->wallNow());
    noteChange();
    wakeSwarmLoop();  // its next announce may now come before the quiet loop's wake
    if (!peers.empty()) co_await intakePeers(std::move(peers));
  }
}

// MARK: - Peers

Task<void> TorrentSwarmSession::injectDiscoveredPeers(std::vector<DirectPeerEndpoint> peers) {
  return onStrand([self = shared_from_this(), peers = std::move(peers)]() mutable -> Task<void> {
    co_await self->intakePeers(std::move(peers));
  });
}

// A tracker may list hundreds of thousands of peers: only new addresses up to the cap
// are taken as candidates, and the blocklist is asked about them in one call, so the
// cost follows the cap, not the length of the list.
Task<void> TorrentSwarmSession::intakePeers(std::vector<DirectPeerEndpoint> peers) {
  std::size_t next = 0;
  auto& known = running().knownPeers;
  while (next < peers.size() && known.size() < maxKnownPeers) {
    const auto room = maxKnownPeers - known.size();
    std::vector<std::pair<std::string, std::size_t>> batch;  // key, index in peers
    std::set<std::string> inBatch;
    std::vector<std::string> hosts;
    for (; next < peers.size() && batch.size() < room; ++next) {
      const auto& peer = peers[next];
      // Port 0 cannot be dialled. Such an entry is passed over without using up room.
      if (peer.port == 0) continue;
      auto key = peer.displayAddress();
      // The first test skips addresses known already, the set those repeated within this batch;
      // both would otherwise take a place that a new address could use.
      if (known.contains(key) || !inBatch.insert(key).second) continue;
      hosts.push_back(peer.host);
      batch.emplace_back(std::move(key), next);
    }
    if (batch.empty()) break;
    std::vector<bool> blocked(batch.size(), false);
    if (shared_->blocklist) blocked = co_await shared_->blocklist->areBlocked(std::move(hosts));
    // The cap is tested again, since another intake may have filled the table while the blocklist
    // answered.
    for (std::size_t i = 0; i < batch.size() && known.size() < maxKnownPeers; ++i) {
      if (!blocked[i]) known[batch[i].first] = std::move(peers[batch[i].second]);
    }
  }
  if (isActive(status_)) co_await dialAvailablePeers();
}

// Picks the known peers to dial now, none unless the torrent is still after metadata or pieces.
// The blocklist query can wait, so the keys are only candidates: dialAvailablePeers looks each one
// up again before it connects.
Task<std::vector<std::string>> TorrentSwarmSession::selectDialCandidates() {
  std::vector<std::string> chosen;
  if (status_ != TorrentStatus::fetchingMetadata && status_ != TorrentStatus::downloading) co_return chosen;
  // Inbound links count as well, and the setting may have been lowered below the present number of
  // links, so the budget can be zero or negative.
  const auto budget = settings_.maxPeersPerTorrent - static_cast<std::int64_t>(activePeers().size());
  if (budget < 1) co_return chosen;
  const auto now = shared_->clock->now();
  // A copy, because the blocklist query inside the loop lets other calls change knownPeers, which
  // would break an iteration over the map itself.
  const auto candidates = runningSoFar().knownPeers;
  std::map<std::string, std::size_t> linksPerHost;
  for (const auto& [key, connection] : activePeers()) ++linksPerHost[connection->host()];
  for (const auto& [key, endpoint] : candidates) {
    if (static_cast<std::int64_t>(chosen.size()) >= budget) break;
    if (activePeers().contains(key)) continue;
    const auto& cooldowns = linksSoFar().cooldownUntil;
    if (auto it = cooldowns.find(key); it != cooldowns.end() && now < it->second) continue;
    // The count covers live links and peers chosen in this round. If maxLinksPerHost were 2, a
    // host with one link would get one more key here, and its further ports would be passed over.
    if (linksPerHost[endpoint.host] >= maxLinksPerHost) continue;
    if (shared_->blocklist && co_await shared_->blocklist->isBlocked(endpoint.host)) continue;
    ++linksPerHost[endpoint.host];
    chosen.push_back(key);
  }
  co_return chosen;
}

std::optional<std::int64_t> TorrentSwarmSession::metadataSize() const {
  if (!metainfo_) return std::nullopt;
  return static_cast<std::int64_t>(metainfo_->rawInfoData.size());
}

// Both throttles are made together, so testing one is enough. Each has the shared throttle given
// to it as well as the torrent's own limit, and they are made only when the first link or web seed
// needs them.
void TorrentSwarmSession::makeThrottlesIfNeeded() {
  auto& running = this->running();
  if (running.downloadThrottle) return;
  const Executor executor = strand().get_inner_executor();
  running.downloadThrottle = std::make_shared<BandwidthThrottle>(executor, downloadLimitBytesPerSec_,
                                                                 shared_->downloadThrottle, shared_->clock);
  running.uploadThrottle =
      std::make_shared<BandwidthThrottle>(executor, uploadLimitBytesPerSec_, shared_->uploadThrottle, shared_->clock);
}

std::shared_ptr<PeerConnection> TorrentSwarmSession::makeConnection(std::string id, std::string host,
                                                                     std::uint16_t port, bool isIncoming,
                                                                     std::optional<ActiveProxyConfig> proxy) {
  // Weak, because the session holds its connections: a strong pointer back would keep both alive
  // for good.
  std::weak_ptr<PeerSessionDelegate> delegate = std::static_pointer_cast<PeerSessionDelegate>(shared_from_this());
  makeThrottlesIfNeeded();
  // pieceManager_ is null while the metadata is still missing. adoptMetadata hands the manager to
  // such links later through attachPieceManager.
  return PeerConnection::create(strand().get_inner_executor(), std::move(id), std::move(host), port, isIncoming,
                                infoHash_, shared_->localPeerID, listenPort_, isPrivate(), std::move(proxy),
                                pieceManager_, shared_->diskIO, running_->downloadThrottle, running_->uploadThrottle,
                                std::move(delegate), shared_->clock, shared_->interfaceBinding);
}

Task<void> TorrentSwarmSession::dialAvailablePeers() {
  // Whoever asks for dials may have changed what a quiet loop waits for.
  wakeSwarmLoop();
  auto keys = co_await selectDialCandidates();
  for (const auto& key : keys) {
    const auto& known = runningSoFar().knownPeers;
    auto it = known.find(key);
    // Another dial may have taken the peer while the blocklist answered.
    if (it == known.end() || activePeers().contains(key)) continue;
    if (status_ != TorrentStatus::fetchingMetadata && status_ != TorrentStatus::downloading) co_return;
    auto connection = makeConnection(key, it->second.host, it->second.port, false, activeProxy());
    // Entered before the dial starts, so a second round running meanwhile sees the peer as taken
    // and counts it against the budget. The dial is spawned, not awaited: one unreachable peer
    // does not hold up the rest.
    links().active[key] = connection;
    links().lastActiveAt[key] = shared_->clock->now();
    spawnTask(strand().get_inner_executor(), connection->startOutbound(metadataSize()));
  }
}

Task<void> TorrentSwarmSession::acceptIncomingPeer(AcceptedIncomingPeer peer) {
  return onStrand([self = shared_from_this(), peer = std::move(peer)]() mutable -> Task<void> {
    const std::string host = peer.host;
    const std::uint16_t port = peer.port;
    auto& transport = peer.transport;
    // Whoever is turned away has its transport closed here explicitly, since no connection object
    // exists yet that would do it.
    if (!isActive(self->status_)) {
      transport->close();
      co_return;
    }
    const bool blocked = self->shared_->blocklist ? co_await self->shared_->blocklist->isBlocked(host) : false;
    // The waits for the blocklist and for a link making room let a pause or stop run first.
    const bool admitted = !blocked && isActive(self->status_) && co_await self->makeRoomForInbound(host);
    if (!admitted || !isActive(self->status_)) {
      transport->close();
      co_return;
    }
    // The random tail keeps two links from the same host and port apart. The "in:" prefix marks
    // the id as one that is no dialable address: peerDidDisconnect gives it no cool-down, and
    // sendPeerExchange finds no known peer under it.
    auto id = "in:" + host + ":" + std::to_string(port) + ":" + makeUUID().substr(0, 6);
    auto connection = self->makeConnection(id, host, port, true, std::nullopt);
    self->links().active[id] = connection;
    self->links().lastActiveAt[id] = self->shared_->clock->now();
    self->wakeSwarmLoop();
    co_await connection->startInbound(std::move(transport), std::move(peer.handshake), self->metadataSize());
  });
}

// One host holds at most maxLinksPerHost links, and while the torrent still dials,
// inbound links leave outboundReserve slots to it: links that only keep alive,
// however many, cannot shut out the peers we find. Past a limit a link that has
// moved nothing for idlePeerReplacement makes room (the newcomer's host's own first).
Task<bool> TorrentSwarmSession::makeRoomForInbound(const std::string& host) {
  const auto maxPeers = settings_.maxPeersPerTorrent;
  // Newcomers already promised a slot are counted with the live links. Otherwise two arriving
  // together could both be let in on the strength of one free place.
  std::size_t fromHost = links().admittingInbound.count(host);
  auto inbound = static_cast<std::int64_t>(links().admittingInbound.size());
  for (const auto& [key, connection] : activePeers()) {
    if (connection->host() == host) ++fromHost;
    if (connection->isIncoming()) ++inbound;
  }
  std::function<bool(const PeerConnection&)> replaceable;
  if (fromHost >= maxLinksPerHost) {
    replaceable = [host](const PeerConnection& c) { return c.host() == host; };
  } else {
    const bool dialling = status_ == TorrentStatus::fetchingMetadata || status_ == TorrentStatus::downloading;
    // While the torrent dials, part of the slots is kept back. With 50 peers allowed and a reserve
    // of, say, 10, inbound links stop at 40; a seed dials nobody, so all 50 are open to them.
    const auto inboundLimit = maxPeers - (dialling ? outboundReserve(maxPeers) : 0);
    const auto linked = static_cast<std::int64_t>(activePeers().size() + links().admittingInbound.size());
    if (inbound < inboundLimit && linked < maxPeers) co_return true;
    const bool inboundFull = inbound >= inboundLimit;
    // If the inbound share is used up, only an inbound link may give way, since closing an
    // outbound one would not lower that count. If merely the total is full, an idle link of either
    // kind will do.
    replaceable = [inboundFull](const PeerConnection& c) { return !inboundFull || c.isIncoming(); };
  }
  // The slot this newcomer is given stays held while the idle link closes (the caller
  // links the newcomer without waiting again).
  const auto held = links().admittingInbound.insert(host);
  bool made = false;
  try {
    made = co_await dropIdlePeer(std::move(replaceable));
  } catch (...) {
    links().admittingInbound.erase(held);
    throw;
  }
  links().admittingInbound.erase(held);
  co_return made;
}

// Closes the link that has been idle longest among the eligible ones and reports whether there was
// one. A link counts as idle once nothing has moved for idlePeerReplacement; links that carry
// traffic are not closed for a newcomer.
Task<bool> TorrentSwarmSession::dropIdlePeer(std::function<bool(const PeerConnection&)> eligible) {
  // Some ways of ending a link, such as disconnectHost, leave its activity time behind, so times
  // without a live link are swept out here.
  std::erase_if(links().lastActiveAt, [this](const auto& entry) { return !activePeers().contains(entry.first); });
  const auto idleSince = shared_->clock->now() - idlePeerReplacement;
  std::optional<std::pair<MonoTime, std::string>> oldest;
  for (const auto& [key, connection] : activePeers()) {
    auto active = links().lastActiveAt.find(key);
    if (active == links().lastActiveAt.end() || active->second > idleSince || !eligible(*connection)) continue;
    if (!oldest || active->second < oldest->first) oldest.emplace(active->second, key);
  }
  if (!oldest) co_return false;
  const auto& connection = links().active.at(oldest->second);
  log(ZarnLogLevel::info, "swarm",
      "Replacing idle peer " + connection->host() + ":" + std::to_string(connection->port()));
  co_await closeOwnLink(oldest->second);
  co_return true;
}

// Takes a link out of active before waiting for it to close, so the slot is free at once and the
// key can be dialled again. The connection is remembered weakly under closing, which is how
// peerDidDisconnect tells this deliberate end from a lost peer.
Task<void> TorrentSwarmSession::closeOwnLink(std::string key) {
  auto connection = links().active.at(key);
  links().active.erase(key);
  links().lastActiveAt.erase(key);
  // Its end-of-link report must not drop a newer link dialled under the same key, nor
  // hold the peer off.
  links().closing[key] = connection;
  co_await connection->disconnect();
}

Task<void> TorrentSwarmSession::disconnectAllPeers() {
  if (activePeers().empty()) co_return;
  // The map is emptied before the first wait: links added while the old ones close belong to a new
  // round and are left alone.
  auto peers = std::exchange(links().active, {});
  // Closed connections whose report never came would pile up here, so the entries whose connection
  // is gone are dropped first.
  std::erase_if(links().closing, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [key, connection] : peers) links().closing[key] = connection;
  std::vector<Task<void>> tasks;
  for (auto& [key, connection] : peers) tasks.push_back(connection->disconnect());
  // All links close at the same time, so the wait is as long as the slowest one and not the sum of
  // them.
  co_await whenAll(std::move(tasks));
}

Task<std::int64_t> TorrentSwarmSession::disconnectHost(const std::string& host) {
  // The keys are collected first because each wait below lets other calls change the map. Unlike
  // closeOwnLink this makes no entry in closing, so the report of the end gives an outbound peer
  // its usual cool-down.
  std::vector<std::string> keys;
  for (const auto& [key, connection] : activePeers()) {
    if (connection->host() == host) keys.push_back(key);
  }
  for (const auto& key : keys) {
    auto it = links().active.find(key);
    if (it == links().active.end()) continue;  // left while an earlier one closed
    auto connection = it->second;
    links().active.erase(it);
    co_await connection->disconnect();
  }
  co_return static_cast<std::int64_t>(keys.size());
}

Task<std::int64_t> TorrentSwarmSession::disconnectPeers(std::string matchingHost) {
  return onStrand([self = shared_from_this(), host = std::move(matchingHost)]() -> Task<std::int64_t> {
    auto count = co_await self->disconnectHost(host);
    if (self->running_) {
      // Forgetting the addresses keeps the next dial from bringing the host back at once. It can
      // return if a tracker or peer names it again and the blocklist lets it through.
      std::erase_if(self->running_->knownPeers, [&](const auto& entry) { return entry.second.host == host; });
    }
    co_return count;
  });
}

// Lists only peers we are connected to, by the address they listen on (so
// outbound links only: an inbound peer's port is not its listening port), and
// never the recipient itself.
Task<void> TorrentSwarmSession::sendPeerExchange() {
  // A copy, since each send below may wait while links come and go; the shared pointers keep the
  // connections alive meanwhile.
  const auto connections = activePeers();
  std::vector<std::pair<std::string, DirectPeerEndpoint>> connected;
  for (const auto& [key, connection] : connections) {
    // knownPeers is keyed by dialable address, so a lookup by link id succeeds for outbound links
    // and fails for the "in:" ones, which is what leaves inbound peers out.
    const auto& known = runningSoFar().knownPeers;
    if (auto it = known.find(key); it != known.end()) connected.emplace_back(key, it->second);
  }
  for (const auto& [key, connection] : connections) {
    std::vector<DirectPeerEndpoint> sample;
    for (const auto& [otherKey, endpoint] : connected) {
      if (sample.size() >= PeerConnection::kMaxPEXPeers) break;
      // The host is compared as well as the key, so a peer is not told about another port of its
      // own address.
      if (otherKey != key && endpoint.host != connection->host()) sample.push_back(endpoint);
    }
    if (sample.empty()) continue;
    co_await connection->sendPEX(std::move(sample));
  }
}

// Each link's have goes out on its own: a remote that stops reading holds only its own
// sends, never the other links' haves or the completion check that follows.
void TorrentSwarmSession::sendHaveToOthers(const std::string& peerID, PieceIndex pieceIndex) {
  for (const auto& [key, connection] : activePeers()) {
    if (key != peerID) spawnDetached(strand().get_inner_executor(), connection->sendHave(pieceIndex));
  }
}

// Near the end the same block may be asked of several peers. Once one delivers it, the others are
// told to drop their request, so it is not downloaded again.
Task<void> TorrentSwarmSession::peerDidReceiveEndgameBlock(std::string senderPeerID, BlockRequest block) {
  return onStrand([self = shared_from_this(), sender = std::move(senderPeerID), block]() -> Task<void> {
    const auto connections = self->activePeers();
    for (const auto& [key, connection] : connections) {
      if (key != sender) co_await connection->cancelBlockIfInFlight(block);
    }
  });
}

Task<std::pair<std::vector<PeerSnapshot>, std::int64_t>> TorrentSwarmSession::collectPeerSnapshotsAndSeedCount() {
  std::pair<std::vector<PeerSnapshot>, std::int64_t> result;
  if (activePeers().empty()) co_return result;
  std::vector<Task<PeerSnapshot>> tasks;
  // The snapshots are requested together and awaited as a group. A peer at 100 percent counts as a
  // seed in the second half of the result.
  for (auto& [key, connection] : activePeers()) tasks.push_back(connection->snapshot());
  result.first = co_await whenAll(std::move(tasks));
  for (const auto& peer : result.first) {
    if (peer.progress >= 1.0) ++result.second;
  }
  co_return result;
}

// MARK: - Metadata exchange

namespace {

// A part made at its first use: made now if it is not yet.
template <typename Part>
Part& madeOnce(std::unique_ptr<Part>& part) {
  if (!part) part = std::make_unique<Part>();
  return *part;
}

// The part to read: an empty one while it is not made, without making it.
template <typename Part>
const Part& madeSoFar(const std::unique_ptr<Part>& part) {
  // One shared empty instance for each type of part. A reference to it does not change when the
  // part is made later, so read again after a call that may make the part.
  static const Part none;
  return part ? *part : none;
}

}  // namespace

// The first accessor of each pair makes its part and the SoFar one does not. Plain reads should
// use the second, so an idle torrent does not grow by being looked at.
TorrentSwarmSession::Links& TorrentSwarmSession::links() { return madeOnce(links_); }
const TorrentSwarmSession::Links& TorrentSwarmSession::linksSoFar() const { return madeSoFar(links_); }
TorrentSwarmSession::Running& TorrentSwarmSession::running() { return madeOnce(running_); }
const TorrentSwarmSession::Running& TorrentSwarmSession::runningSoFar() const { return madeSoFar(running_); }
TorrentSwarmSession::Rare& TorrentSwarmSession::rare() { return madeOnce(rare_); }
const TorrentSwarmSession::Rare& TorrentSwarmSession::rareSoFar() const { return madeSoFar(rare_); }
MetadataExchange& TorrentSwarmSession::metadataExchange() { return madeOnce(metadataExchange_); }

Task<std::vector<std::int64_t>> TorrentSwarmSession::peerDidOfferMetadata(std::string peerID, std::int64_t totalSize) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), totalSize]() -> Task<std::vector<std::int64_t>> {
    auto& s = *self;
    // Once the metadata is known an offer needs no answer, and the empty list leaves
    // metadataExchange unmade.
    if (s.metainfo_) co_return std::vector<std::int64_t>{};
    auto isConnected = [&s](const std::string& id) { return s.activePeers().contains(id); };
    co_return s.metadataExchange().offer(peerID, totalSize, s.shared_->clock->now(), isConnected);
  });
}

Task<void> TorrentSwarmSession::peerDidDeliverMetadataPiece(std::string peerID, std::int64_t piece, std::int64_t totalSize,
                                                            Bytes data) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), piece, totalSize,
                   data = std::move(data)]() mutable -> Task<void> {
    auto& s = *self;
    // Pieces still under way when the metadata was completed by another peer end here, before they
    // could start a second adoption.
    if (s.metainfo_) co_return;
    auto delivery =
        s.metadataExchange().deliver(peerID, piece, totalSize, std::move(data), s.shared_->clock->now(), s.infoHash_);
    if (delivery.hashMismatch) {
      s.log(ZarnLogLevel::warn, "metadata",
            "BEP 9 metadata hash mismatch for " + s.infoHash_.hexString().substr(0, 8) + "\u2026; retrying");
    }
    // Misbehaving peers go before the adoption starts, which can take long because it may verify
    // files on disk.
    if (!delivery.dropped.empty()) s.dropMetadataPeers(delivery.dropped, delivery.dropReason);
    if (delivery.metadata) co_await s.adoptMetadata(std::move(*delivery.metadata));
  });
}

Task<std::optional<std::pair<std::int64_t, Bytes>>> TorrentSwarmSession::peerRequestedMetadataSlice(std::int64_t piece) {
  return Actor::onStrand([self = shared_from_this(), piece]() -> Task<std::optional<std::pair<std::int64_t, Bytes>>> {
    if (!self->metainfo_) co_return std::nullopt;
    co_return MetadataExchange::slice(self->metainfo_->rawInfoData, piece);
  });
}

// Forgets and disconnects the given peers. They are not entered under closing, so the end-of-link
// report also holds an outbound one off for the cool-down if its address is discovered again
// meanwhile.
void TorrentSwarmSession::dropMetadataPeers(const std::set<std::string>& peerIDs, const std::string& reason) {
  for (const auto& peerID : peerIDs) {
    if (running_) running_->knownPeers.erase(peerID);
    if (auto it = links().active.find(peerID); it != links().active.end()) {
      auto connection = it->second;
      links().active.erase(it);
      // Not awaited: the connection may be waiting for this very call.
      spawnTask(strand().get_inner_executor(), connection->disconnect());
    }
    log(ZarnLogLevel::warn, "metadata", "Dropped peer " + peerID + " after " + reason);
  }
}

// Stops the torrent for metadata that cannot be used. It runs inside a peer's delivery, so it must
// not wait for links to close; the owner is told last, when the status and the reason are in
// place.
void TorrentSwarmSession::refuseMetadata(const std::string& reason) {
  status_ = TorrentStatus::error;
  rare().lastError = "Metadata refused: " + reason;
  log(ZarnLogLevel::error, "metadata",
      "Stopping magnet " + infoHash_.hexString().substr(0, 8) + "\u2026: its metadata was refused (" + reason + ")");
  cancelBackgroundTasks();
  dropPeersWithoutWaiting();
  if (shared_->callbacks->onStoppedByFailure) shared_->callbacks->onStoppedByFailure();
}

// Does the work of dropPeersAndWaiters for callers running inside a connection's own report:
// waiting for that connection to close could wait for ourselves. Piece waiters are left out, as
// both callers come from metadata adoption, where no download has started.
void TorrentSwarmSession::dropPeersWithoutWaiting() {
  if (links_) {
    std::erase_if(links_->closing, [](const auto& entry) { return entry.second.expired(); });
    for (auto& [key, connection] : std::exchange(links_->active, {})) {
      links_->closing[key] = connection;
      spawnTask(strand().get_inner_executor(), connection->disconnect());
    }
  }
  if (running_) running_->currentDownSpeed = running_->currentUpSpeed = 0;
}

// Turns verified info bytes into a torrent that can download. In order: parse, ask the owner about
// conflicting files, check for data already on disk and verify it, make the piece manager, settle
// the status, tell the owner and hand the manager to links opened without one. Pauses, stops and
// moves can run during the waits, so each later step tests the status again.
Task<void> TorrentSwarmSession::adoptMetadata(Bytes rawInfo) {
  std::shared_ptr<const TorrentMetainfo> parsed;
  try {
    std::vector<std::vector<std::string>> tiers;
    // Each tracker becomes a tier of its own, so three trackers give three tiers with one address
    // each.
    for (const auto& tracker : trackers_) tiers.push_back({tracker.url});
    parsed = std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parseInfoDictionary(rawInfo, tiers, rareSoFar().webSeeds));
  } catch (const std::exception& e) {
    // The bytes match the info hash, so no peer is to blame, and every peer would send
    // these same bytes again: the torrent stops with the reason instead of asking on.
    if (metadataExchange_) metadataExchange_->reset();
    refuseMetadata(e.what());
    co_return;
  }
  // Set before the first wait: a second completing delivery or offer now finds metadata.
  metainfo_ = parsed;
  displayName_ = parsed->name;

  // Another torrent's files where these would go: nothing is read or written there,
  // and the torrent is held until it is moved (the metadata is kept).
  if (shared_->callbacks->storageConflict) {
    auto paths = FileOverlap::filePaths(*parsed, *saveDirectory_);
    auto conflict = co_await shared_->callbacks->storageConflict(infoHash_.hexString(), std::move(paths));
    if (conflict) {
      auto& held = rare().storageConflict;
      held = "Not started: " + *conflict + ". Move it to another folder.";
      // The manager is made although nothing will be read or written yet: it lets the held torrent
      // show its files and keep its priorities, and moveStorage takes the priorities from it.
      pieceManager_ = PieceManager::create(strand(), parsed, *saveDirectory_, shared_->diskIO,
                                           std::nullopt, rare_->pendingFilePriorities, isSequential_, shared_->clock);
      status_ = TorrentStatus::error;
      rare_->lastError = held;
      log(ZarnLogLevel::error, "storage", "Holding '" + displayName_ + "': " + *held);
      cancelBackgroundTasks();
      dropPeersWithoutWaiting();
      if (shared_->callbacks->onMetadataResolved) {
        co_await shared_->callbacks->onMetadataResolved(infoHash_.hexString(), parsed->serializedTorrentData());
      }
      co_return;
    }
  }

  // Runs on the blocking pool, away from the strand, so it owns copies of all it needs and does
  // not touch the session. The first file found is enough; a check of the pieces then decides how
  // much of it is good.
  auto findExisting = [storage = PieceStorageIO(*saveDirectory_), parsed] {
    for (const auto& file : parsed->files) {
      if (file.isPadding) continue;  // a stray ".pad" file is no data of this torrent
      std::filesystem::path location;
      try {
        location = storage.resolvedURL(file);
      } catch (const std::exception&) {
        continue;  // an unsafe path is no existing data
      }
      std::error_code error;
      if (std::filesystem::exists(location, error)) return true;
    }
    return false;
  };
  const bool hasExistingFiles = co_await runBlocking(std::move(findExisting));
  // A storage move must not swap the folder under the recheck: the manager is made
  // once no move runs, on the folder the session has then.
  std::shared_ptr<void> fileWork;
  if (hasExistingFiles) fileWork = co_await beginFileWork();
  auto manager = PieceManager::create(strand(), parsed, *saveDirectory_, shared_->diskIO,
                                      std::nullopt, rareSoFar().pendingFilePriorities, isSequential_, shared_->clock);
  if (hasExistingFiles) {
    log(ZarnLogLevel::info, "verify",
        "Detected existing files on disk for Magnet '" + displayName_ + "' \u2014 verifying pieces before downloading");
    co_await manager->forceRecheck();
  }
  // Published only after the recheck, so no other call works with a manager that does not yet know
  // what is on disk. Until then the session still counts as one without a piece manager.
  pieceManager_ = manager;
  // Ends the turn now and not at the end of the function, so a waiting recheck or move need not
  // sit through the announces below. Without existing files there is no turn and this does
  // nothing.
  fileWork.reset();
  co_await createEmptyFiles();

  const bool complete = co_await manager->isDownloadComplete();
  // A pause or failure that ran during the waits keeps its status; the completion
  // is then reported when the torrent first seeds.
  if (complete) {
    // A torrent restored with a completion time keeps it; only one that never had any is stamped.
    if (!completedAt_) completedAt_ = shared_->clock->wallNow();
    if (isActive(status_)) {
      status_ = TorrentStatus::seeding;
      log(ZarnLogLevel::info, "swarm",
          "Magnet '" + displayName_ + "' verified 100% on disk \u2014 transitioning directly to Seeding");
    } else {
      completionReportPending_ = true;
    }
  } else if (status_ == TorrentStatus::fetchingMetadata) {
    status_ = TorrentStatus::downloading;
  }
  // Only a torrent still downloading: a pause, queueing or stop may have run during the waits.
  if (!complete && status_ == TorrentStatus::downloading && settings_.enableWebSeed && !rareSoFar().webSeeds.empty()) {
    startWebSeedWorkerIfNeeded();
  }
  log(ZarnLogLevel::info, "metadata",
      "Resolved Magnet metadata for '" + displayName_ + "' (" + std::to_string(parsed->pieceCount()) + " pieces)");
  if (shared_->callbacks->onMetadataResolved) {
    co_await shared_->callbacks->onMetadataResolved(infoHash_.hexString(), parsed->serializedTorrentData());
  }
  // Links opened while the torrent was a bare magnet were made with a null manager and cannot
  // exchange pieces until they get this one. The list is a copy because attaching waits.
  const auto connections = activePeers();
  for (const auto& [key, connection] : connections) co_await connection->attachPieceManager(manager);

  // Tested again, as the owner's hook and the attaching may have let a pause in. The pending flag
  // is cleared before the announce so that a start running meanwhile does not report the same
  // completion.
  if (complete && status_ == TorrentStatus::seeding) {
    completionReportPending_ = false;
    auto all = TrackerAnnouncer::allIndices(trackers_);
    co_await announceTrackers(std::move(all), TrackerAnnounceEvent::completed);
    if (shared_->callbacks->onCompleted) co_await shared_->callbacks->onCompleted(id_, displayName_);
    checkSeedingRatioLimit();
  }
}

std::string TorrentSwarmSession::resolvedMagnetURI() {
  // Built when asked, not kept: a queue's idle torrents are asked once, and a link built
  // afresh can never lag behind a change of name, trackers or web seeds.
  return buildMagnetURI();
}

// MARK: - Peer reports

Task<void> TorrentSwarmSession::peerDidDisconnect(std::string peerID) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID)]() -> Task<void> {
    if (auto closing = self->links().closing.find(peerID); closing != self->links().closing.end()) {
      // While the link we closed still exists the report is taken as its own: it must
      // not drop a newer link under the same id, nor hold the peer off.
      const bool fromClosedLink = !closing->second.expired();
      self->links().closing.erase(closing);
      if (fromClosedLink) co_return;
    }
    self->links().active.erase(peerID);
    if (!std::string_view(peerID).starts_with("in:")) {
      // An outbound peer that went away is not dialled again until the cool-down ends; without it
      // the next pass would dial a dead address each second. Inbound ids are no addresses, so a
      // cool-down would have no use.
      self->links().cooldownUntil[peerID] = self->shared_->clock->now() + peerCooldown;
    }
    co_return;
  });
}

void TorrentSwarmSession::notePeerActivity(const std::string& peerID) {
  // links_ is safe to use directly: a peer found in activePeers proves the part was made. A late
  // report from a closed link is ignored and leaves no stray time behind.
  if (activePeers().contains(peerID)) links_->lastActiveAt[peerID] = shared_->clock->now();
}

Task<void> TorrentSwarmSession::peerDidReceivePEX(std::string, std::vector<DirectPeerEndpoint> peers) {
  return onStrand([self = shared_from_this(), peers = std::move(peers)]() mutable -> Task<void> {
    // Private torrents must not learn of peers from other peers, so what arrives is dropped even
    // if the remote sends it unasked.
    if (self->isPrivate() || !self->settings_.enablePEX) co_return;
    co_await self->intakePeers(std::move(peers));
  });
}

Task<void> TorrentSwarmSession::peerDidUploadBytes(std::string peerID, std::int64_t bytes) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), bytes]() -> Task<void> {
    self->notePeerActivity(peerID);
    // The total lasts for the torrent's life and is saved; the window counts only since the last
    // speed sample and is reset by sampleThroughput. Both must grow by the same bytes.
    self->totalUploadedBytes_ += bytes;
    self->running().windowUpBytes += bytes;
    self->checkSeedingRatioLimit();
    co_return;
  });
}

Task<void> TorrentSwarmSession::peerDidDownloadBytes(std::string peerID, std::int64_t bytes) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), bytes]() -> Task<void> {
    self->notePeerActivity(peerID);
    self->totalDownloadedBytes_ += bytes;
    self->running().windowDownBytes += bytes;
    co_return;
  });
}

// Charges a corrupt piece to the hosts that sent parts of it. It cannot be known which of them
// sent the bad block, so each gets one strike, and only repeated failures reach
// hashFailureBanThreshold. Contributors "A, A, B" give A one strike and B one.
Task<void> TorrentSwarmSession::peerDidFailPieceHash(PieceIndex pieceIndex, std::vector<std::string> contributorHosts) {
  return onStrand([self = shared_from_this(), pieceIndex, hosts = std::move(contributorHosts)]() -> Task<void> {
    std::string joined;
    for (const auto& host : hosts) joined += (joined.empty() ? "" : ", ") + host;
    self->log(ZarnLogLevel::warn, "security",
              "SHA-1 hash mismatch on piece #" + std::to_string(pieceIndex.raw()) + " for '" + self->displayName_ +
                  "' (contributors: " + joined + ")");
    // One bad piece is one strike per host, however many of its blocks the host sent.
    std::vector<std::string> distinct;
    for (const auto& host : hosts) {
      if (std::find(distinct.begin(), distinct.end(), host) == distinct.end()) distinct.push_back(host);
    }
    for (const auto& host : distinct) {
      if (!self->shared_->blocklist) break;
      const bool banned = co_await self->shared_->blocklist->recordHashFailureStrike(host, hashFailureBanThreshold);
      if (!banned) continue;
      self->log(ZarnLogLevel::warn, "security", "Auto-banned peer " + host + " after repeated corrupt SHA-1 pieces");
      co_await self->disconnectHost(host);
    }
  });
}

Task<void> TorrentSwarmSession::peerDidFailToWritePiece(PieceIndex pieceIndex, std::string errorDescription,
                                                        std::string fileName) {
  return onStrand([self = shared_from_this(), pieceIndex, text = std::move(errorDescription),
                   file = std::move(fileName)]() -> Task<void> {
    // Pieces still verifying after the first failure report again; the first one stops us.
    if (!isActive(self->status_)) co_return;
    // Set before any wait or callback, so reports from other pieces failing at the same moment
    // stop at the test above and the owner hears of one failure.
    self->status_ = TorrentStatus::error;
    self->rare().lastError = text;
    self->log(ZarnLogLevel::error, "swarm",
              "Stopping '" + self->displayName_ + "': piece #" + std::to_string(pieceIndex.raw()) +
                  " could not be written" + (file.empty() ? "" : " to '" + file + "'") + " (" + text + ")");
    self->cancelBackgroundTasks();
    if (self->shared_->callbacks->onStoppedByFailure) self->shared_->callbacks->onStoppedByFailure();
    co_await self->dropPeersAndWaiters();
  });
}

// The peer that completed the piece is not told about it, since it has just sent us blocks of it.
// The announcements to the others are sent off without waiting, and then the torrent's completion
// is checked.
Task<void> TorrentSwarmSession::peerDidCompletePiece(std::string peerID, PieceIndex pieceIndex, std::int64_t) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), pieceIndex]() -> Task<void> {
    self->sendHaveToOthers(peerID, pieceIndex);
    if (self->shared_->callbacks->onPieceVerified) self->shared_->callbacks->onPieceVerified();
    co_await self->checkDownloadCompletion();
  });
}

// MARK: - Web seeds

void TorrentSwarmSession::startWebSeedWorkerIfNeeded() {
  if (runningSoFar().webSeedTask.valid() || !pieceManager_ || rareSoFar().webSeeds.empty()) return;
  // The worker reaches the session only weakly, through a hook that holds nothing of its own.
  auto credit = [](std::weak_ptr<TorrentSwarmSession> owner, PieceIndex index, std::int64_t size) -> Task<void> {
    if (auto session = owner.lock()) co_await session->creditWebSeedPiece(index, size);
  };
  makeThrottlesIfNeeded();
  // The worker gets its own view of the proxy, addresses and throttle at this moment. A later
  // proxy change does not reach it, which is why applyActiveProxy ends it and starts another.
  WebSeedWorker::Arguments worker{pieceManager_,
                                  rare_->webSeeds,
                                  WebSeedClient(webSeedTimeoutSeconds),
                                  running_->downloadThrottle,
                                  activeProxy(),
                                  shared_->clock,
                                  nullptr};
  worker.onPieceCompleted = [weak = weak_from_this(), credit](PieceIndex index, std::int64_t size) {
    return credit(weak, index, size);
  };
  running().webSeedTask = spawnTask(strand().get_inner_executor(), WebSeedWorker::run(std::move(worker)));
  wakeSwarmLoop();  // its bytes are sampled every second
}

// A web-seed piece counts once, when it completes; then it is treated like a
// piece a peer completed.
Task<void> TorrentSwarmSession::creditWebSeedPiece(PieceIndex pieceIndex, std::int64_t pieceSize) {
  return onStrand([self = shared_from_this(), pieceIndex, pieceSize]() -> Task<void> {
    // No peer reports these bytes, so they are added here to both the total and the speed window.
    self->totalDownloadedBytes_ += pieceSize;
    self->running().windowDownBytes += pieceSize;
    // webSeedPeerID is passed as the sender, so sendHaveToOthers leaves out no real peer and each
    // link hears about the piece.
    co_await self->peerDidCompletePiece(webSeedPeerID, pieceIndex, pieceSize);
  });
}

// MARK: - Streaming reads

Task<std::optional<StreamFileMetadata>> TorrentSwarmSession::streamMetadata(std::int64_t fileIndex) {
  return Actor::onStrand([self = shared_from_this(), fileIndex]() -> Task<std::optional<StreamFileMetadata>> {
    std::optional<StreamFileMetadata> metadata;
    const auto* meta = self->metainfo_.get();
    // A bad index, a padding file and missing metadata all give the same empty answer, so the
    // media server can treat each as "no such file".
    if (!meta || fileIndex < 0 || fileIndex >= static_cast<std::int64_t>(meta->files.size())) co_return metadata;
    const auto& file = meta->files[static_cast<std::size_t>(fileIndex)];
    if (file.isPadding) co_return metadata;
    auto name = file.fileName();
    auto type = LocalMediaStreamServer::mimeType(name);
    metadata = StreamFileMetadata{std::move(name), file.length, std::move(type)};
    co_return metadata;
  });
}

// Serves a player reading part of a file. If the first piece needed is missing, the download is
// turned towards that place before the read: sequential order, raised priority for the window
// ahead and fresh requests on the links. Only the starting piece is tested, and a read that begins
// in finished data changes no order.
Task<std::optional<Bytes>> TorrentSwarmSession::readStreamBytes(std::int64_t fileIndex, std::int64_t offset,
                                                                std::int64_t length) {
  return onStrand([self = shared_from_this(), fileIndex, offset, length]() -> Task<std::optional<Bytes>> {
    auto pieces = self->pieceManager_;
    if (!pieces) co_return std::nullopt;
    const auto& meta = *pieces->metainfo();
    PieceIndex startPiece(0);
    if (fileIndex >= 0 && fileIndex < static_cast<std::int64_t>(meta.files.size())) {
      const auto& file = meta.files[static_cast<std::size_t>(fileIndex)];
      const auto inFile = std::max<std::int64_t>(offset, 0);
      // Past the torrent's end the last piece answers; the sum is never formed there.
      const auto position = inFile > meta.totalLength - file.offset ? meta.totalLength : file.offset + inFile;
      startPiece = PieceGeometry::of(meta).pieceAt(position);
    }
    if (!co_await pieces->hasPiece(startPiece)) {
      if (!self->isSequential_) {
        self->isSequential_ = true;
        co_await pieces->setSequentialMode(true);
      }
      // Test and update with no wait between them: of two reads close together in
      // time and place only the first refreshes.
      const auto now = self->shared_->clock->now();
      auto& running = self->running();
      // A player sends many small reads in a row; refreshing all links for each would flood them
      // with changed requests. A jump farther than streamRefreshPieceDistance counts as a seek and
      // refreshes at once, however recent the last refresh was.
      const auto distance = std::abs(startPiece - running.lastStreamRefreshPiece);
      const bool recent = running.lastStreamPipelineRefreshAt && distance <= streamRefreshPieceDistance &&
                          now - *running.lastStreamPipelineRefreshAt < streamRefreshSpacing;
      if (!recent) {
        running.lastStreamPipelineRefreshAt = now;
        running.lastStreamRefreshPiece = startPiece;
        co_await pieces->prioritizeStreamWindow(FileIndex(fileIndex), offset, streamLookaheadPieces);
        std::vector<Task<void>> refreshes;
        for (const auto& [key, connection] : self->activePeers()) {
          // Errors are dropped for each link, so a peer that vanishes during the refresh does not
          // fail the player's read.
          refreshes.push_back(ignoreErrors(connection->triggerPipelineRefresh()));
        }
        co_await whenAll(std::move(refreshes));
      }
    }
    co_return co_await pieces->readStreamRange(FileIndex(fileIndex), offset, length);
  });
}

// MARK: - Settings and proxy

Task<void> TorrentSwarmSession::updateSettings(TorrentSettings settings, std::uint16_t listenPort,
                                               std::optional<ActiveProxyConfig> activeProxy) {
  return onStrand([self = shared_from_this(), settings = std::move(settings), listenPort,
                   proxy = std::move(activeProxy)]() mutable -> Task<void> {
    self->settings_ = ReadSettings(settings);
    self->listenPort_ = listenPort;
    // New settings can switch discovery on or change how many peers are wanted, so a quiet sleep
    // worked out from the old ones is ended.
    self->wakeSwarmLoop();
    co_await self->applyActiveProxy(std::move(proxy));
  });
}

Task<void> TorrentSwarmSession::updateActiveProxy(std::optional<ActiveProxyConfig> proxy) {
  return onStrand([self = shared_from_this(), proxy = std::move(proxy)]() mutable -> Task<void> {
    co_await self->applyActiveProxy(std::move(proxy));
  });
}

Task<void> TorrentSwarmSession::applyActiveProxy(std::optional<ActiveProxyConfig> proxy) {
  // Compared before the new value is moved into place. An unchanged proxy must not cost the
  // torrent its links each time some other setting is saved.
  const bool unchanged = proxy == activeProxy();
  activeProxy_ = proxy ? std::make_shared<const ActiveProxyConfig>(std::move(*proxy)) : nullptr;
  if (unchanged || !isActive(status_)) co_return;
  // The present links still run over the old route, so they are closed before new ones are
  // dialled. disconnectAllPeers files them under closing, which spares the peers a cool-down, so
  // the dial on the next line can choose the same ones again.
  co_await disconnectAllPeers();
  co_await dialAvailablePeers();
  // A worker that was running still uses the old proxy and has to be replaced. If none was
  // running, there is nothing to bring back.
  if (!runningSoFar().webSeedTask.valid()) co_return;
  running_->webSeedTask.cancel();
  running_->webSeedTask = {};
  if (status_ == TorrentStatus::downloading && settings_.enableWebSeed) startWebSeedWorkerIfNeeded();
}

// MARK: - Completion and share ratio

double TorrentSwarmSession::shareRatio(std::int64_t uploaded, std::int64_t downloaded,
                                       std::optional<std::int64_t> totalLength) {
  // Uses the larger of what was downloaded and the torrent's size, so data found on disk does not
  // count as a free start: with nothing downloaded, a size of 2000 and 3000 uploaded, the ratio is
  // 1.5. The floor of 1 prevents a division by zero.
  auto denominator = std::max<std::int64_t>(downloaded, totalLength.value_or(0));
  denominator = std::max<std::int64_t>(denominator, 1);
  return static_cast<double>(uploaded) / static_cast<double>(denominator);
}

// Runs after each finished piece and moves the torrent from downloading to seeding once. Several
// calls may wait for the piece manager together; the first to come back changes the status, and
// the others then leave at the second status test.
Task<void> TorrentSwarmSession::checkDownloadCompletion() {
  if (status_ != TorrentStatus::downloading || !pieceManager_) co_return;
  if (!co_await pieceManager_->isDownloadComplete()) co_return;
  if (status_ != TorrentStatus::downloading) co_return;  // paused or failed while we asked
  completedAt_ = shared_->clock->wallNow();
  // Everything wanted is here, so the web seed worker has no more work. Its handle is emptied so
  // that a later change of priorities can start a new one.
  if (running_) {
    running_->webSeedTask.cancel();
    running_->webSeedTask = {};
  }
  status_ = TorrentStatus::seeding;
  log(ZarnLogLevel::info, "swarm", "Download completed: '" + displayName_ + "' \u2014 transitioning to Seeding");
  // The completion is reported right here, so a later start as a seed must not report it a second
  // time.
  completionReportPending_ = false;
  // The completed announce and the hook report every byte, not just those flushed so far.
  const auto connections = activePeers();
  for (const auto& [key, connection] : connections) co_await connection->reportPendingBytes();
  auto all = TrackerAnnouncer::allIndices(trackers_);
  co_await announceTrackers(std::move(all), TrackerAnnounceEvent::completed);
  if (shared_->callbacks->onCompleted) co_await shared_->callbacks->onCompleted(id_, displayName_);
  noteChange();
  checkSeedingRatioLimit();
}

// A failure is logged and goes no further: these files carry no data, and a torrent should still
// start, recheck or finish its move without them.
Task<void> TorrentSwarmSession::createEmptyFiles() {
  auto pieces = pieceManager_;
  if (!pieces) co_return;
  try {
    co_await pieces->createEmptyFiles();
  } catch (const std::exception& e) {
    log(ZarnLogLevel::warn, "storage", "Could not create the empty files of '" + displayName_ + "': " + e.what());
  }
}

// Called after each upload report, so it tests cheap things first. The negated comparison turns
// away zero, negative limits and NaN alike. The flag is set before the task is spawned, or each
// report arriving until it runs would spawn another.
void TorrentSwarmSession::checkSeedingRatioLimit() {
  if (status_ != TorrentStatus::seeding || isFinishingSeedingRatio_) return;
  const auto limit = settings_.stopSeedingAtRatio;
  if (!limit || !(*limit > 0)) return;
  const auto ratio = shareRatio(totalUploadedBytes_, totalDownloadedBytes_,
                                metainfo_ ? std::optional<std::int64_t>(metainfo_->totalLength) : std::nullopt);
  if (ratio < *limit) return;
  isFinishingSeedingRatio_ = true;
  auto finish = [](std::weak_ptr<TorrentSwarmSession> weak, double reached) -> Task<void> {
    if (auto session = weak.lock()) co_await session->finishSeedingAtRatio(reached);
  };
  spawnTask(strand(), finish(weak_from_this(), ratio));
}

// The pause leaves the status at paused, so completed is set after it. The flag is lifted only
// then: the torrent is no longer seeding and checkSeedingRatioLimit stops at its first test.
Task<void> TorrentSwarmSession::finishSeedingAtRatio(double ratio) {
  co_await pauseOnStrand(true);
  status_ = TorrentStatus::completed;
  isFinishingSeedingRatio_ = false;
  noteChange();
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%.2f", ratio);
  log(ZarnLogLevel::info, "swarm",
      std::string("Reached share ratio ") + formatted + " for '" + displayName_ + "' \u2014 marked Completed");
  if (shared_->callbacks->onSeedingRatioReached) co_await shared_->callbacks->onSeedingRatioReached(id_, displayName_);
}

// MARK: - Recheck and reannounce

namespace {

std::int64_t elapsedMs(MonoTime started, MonoTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  // At least 1, so that work finished within a millisecond does not report a duration of zero.
  return std::max<std::int64_t>(1, ms);
}

}  // namespace

// Gives the caller the single turn for work on the torrent's files, waiting while another holds
// it. The turn lasts as long as the returned pointer, so it also ends when the holder throws. The
// last copy should be let go on the strand, since endFileWork changes session state.
Task<std::shared_ptr<void>> TorrentSwarmSession::beginFileWork() {
  // A loop and not a single test: endFileWork wakes all waiters, the first to run takes the turn,
  // and the rest find the flag set again and go back to waiting.
  while (fileWorkRunning_) {
    auto timer = std::make_shared<asio::steady_timer>(strand(), asio::steady_timer::time_point::max());
    running().fileWorkWaiters.push_back(timer);
    // The timer never expires by itself; being cancelled is the signal. That arrives as an error
    // code, which is caught here so that it does not become an exception.
    asio::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, ignored));
  }
  fileWorkRunning_ = true;
  clearRare(&Rare::requestedDuringFileWork);
  std::weak_ptr<TorrentSwarmSession> weak = weak_from_this();
  // The pointer is null on purpose and exists for its deleter, which a shared_ptr runs even for a
  // null pointer. Testing it as a condition would therefore say nothing about whether the turn is
  // held.
  co_return std::shared_ptr<void>(nullptr, [weak](void*) {
    if (auto session = weak.lock()) session->endFileWork();
  });
}

void TorrentSwarmSession::endFileWork() {
  fileWorkRunning_ = false;
  clearRare(&Rare::statusBeforeFileWork);
  if (running_) {
    for (auto& timer : std::exchange(running_->fileWorkWaiters, {})) timer->cancel();
  }
}

// Gives the status a restart should find, not the passing one. A seed in the middle of a recheck
// is saved as seeding; if the user paused it meanwhile, as paused.
TorrentStatus TorrentSwarmSession::statusToSave() const {
  const auto saved = [this] {
    const auto& rare = rareSoFar();
    if (!fileWorkRunning_ || !rare.statusBeforeFileWork) {
      // A check does not survive a restart, so outside a known file work the checking status is
      // saved as paused.
      return status_ == TorrentStatus::checking ? TorrentStatus::paused : status_;
    }
    const auto previous = *rare.statusBeforeFileWork;
    const auto& requested = rare.requestedDuringFileWork;
    if (!requested) return previous;
    // A start asked of a running torrent keeps it as it ran (a seed stays a seed).
    if (*requested == TorrentStatus::downloading && isActive(previous)) return previous;
    return *requested;
  }();
  const auto& resumesAs = rareSoFar().resumesAs;
  // A torrent held only for its network interface is paused now but should run again: with
  // resumesAs set to downloading it is saved as downloading. A queued or failed status is saved as
  // it is.
  return resumesAs && saved == TorrentStatus::paused ? *resumesAs : saved;
}

bool TorrentSwarmSession::resumesAfterFileWork(TorrentStatus previous) const {
  // The newest request wins over the earlier state: a torrent that was seeding stays stopped if a
  // pause was asked for meanwhile, and a paused one runs if a start was.
  return isActive(rareSoFar().requestedDuringFileWork.value_or(previous));
}

// Ends a storage move, whether it went through or was refused. A torrent that should not run gets
// its requested or former status back, since the pause at the beginning replaced it.
Task<void> TorrentSwarmSession::resumeAfterFileWork(TorrentStatus previous) {
  if (resumesAfterFileWork(previous)) {
    co_await startOnStrand();
  } else {
    status_ = rareSoFar().requestedDuringFileWork.value_or(previous);
  }
}

Task<RecheckReport> TorrentSwarmSession::forceRecheck() {
  return onStrand([self = shared_from_this()]() -> Task<RecheckReport> {
    // Taken before the wait for a turn, so the reported duration includes the time spent waiting
    // for other file work.
    const auto started = self->shared_->clock->now();
    RecheckReport report;
    // Held for overlapping another torrent: its files are the other's to check.
    if (!self->pieceManager_ || self->rareSoFar().storageConflict) co_return report;
    // A storage move swaps the piece manager and the files under it: wait for it.
    auto fileWork = co_await self->beginFileWork();
    // A caller that goes away ends the check early (the pieces it did not reach keep
    // what was known of them); what follows the check always runs, or the torrent
    // would stay checking.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto pieces = self->pieceManager_;
    const auto previous = self->status_;
    // Recorded before the pause changes status_. From here on statusToSave relies on it, so a
    // record written during the check still says what the torrent was doing.
    self->rare().statusBeforeFileWork = previous;
    co_await self->pauseOnStrand(true);
    // After the pause, which leaves the status at paused. The progress reports depend on it: they
    // are dropped when the status is anything else.
    self->status_ = TorrentStatus::checking;
    self->rare().recheckProgress = 0.0;
    self->log(ZarnLogLevel::info, "verify", "Rechecking local pieces for '" + self->displayName_ + "'\u2026");

    // Called on the piece manager's strand; applied on ours, only while still checking.
    std::weak_ptr<TorrentSwarmSession> weak = self;
    // Holds the session weakly and only posts. A report may therefore arrive after the check has
    // ended, and the status test keeps it from bringing the cleared progress back.
    auto onProgress = [weak, strand = self->strand()](double fraction) {
      asio::post(strand, [weak, fraction] {
        auto session = weak.lock();
        if (!session || session->status_ != TorrentStatus::checking) return;
        session->rare().recheckProgress = std::clamp(fraction, 0.0, 1.0);
      });
    };
    const auto verified = co_await pieces->forceRecheck(std::move(onProgress));
    co_await self->createEmptyFiles();
    self->clearRare(&Rare::recheckProgress);
    const auto stats = co_await pieces->progressStats(pieceMapCells);
    const auto durationMs = elapsedMs(started, self->shared_->clock->now());
    self->log(ZarnLogLevel::info, "verify",
              "Recheck finished for '" + self->displayName_ + "': " + std::to_string(verified) + "/" +
                  std::to_string(stats.pieceCount) + " pieces verified (" + std::to_string(durationMs) + "ms)");
    // What the user asked for during the recheck wins over what the torrent was doing.
    const bool resume = self->resumesAfterFileWork(previous);
    // If the torrent is to resume, this status is only a step, as startOnStrand works it out
    // again. Otherwise it is final: a complete torrent becomes completed, an incomplete one
    // paused.
    if (stats.isDownloadComplete) {
      if (!self->completedAt_) self->completedAt_ = self->shared_->clock->wallNow();
      self->status_ = resume ? TorrentStatus::seeding : TorrentStatus::completed;
    } else {
      self->status_ = TorrentStatus::paused;
    }
    self->clearRare(&Rare::lastError);  // what was on disk is known again
    // Queued overrides both results above, so the owner's queue still finds the torrent waiting
    // for its turn.
    if (self->rareSoFar().requestedDuringFileWork == TorrentStatus::queued) self->status_ = TorrentStatus::queued;
    if (resume) co_await self->startOnStrand();

    report.verifiedPieces = verified;
    report.totalPieces = stats.pieceCount;
    report.wantedPieces = stats.wantedPiecesCount;
    report.completedWantedPieces = stats.completedWantedPieces;
    report.isComplete = stats.isDownloadComplete;
    report.durationMs = durationMs;
    co_return report;
  });
}

Task<TrackerReannounceReport> TorrentSwarmSession::forceReannounce() {
  return onStrand([self = shared_from_this()]() -> Task<TrackerReannounceReport> {
    const auto started = self->shared_->clock->now();
    TrackerReannounceReport report;
    // The user asks for peers now, so all cool-downs end and recently failed addresses may be
    // dialled again.
    if (self->links_) self->links_->cooldownUntil.clear();
    for (auto& tracker : self->trackers_) {
      // The failure count is tested first so that the replies part is not made for a tracker that
      // never had one. Clearing it lets the back-off begin again from the start.
      if (tracker.repliesSoFar().consecutiveFailures != 0) tracker.replies().consecutiveFailures = 0;
    }
    const auto knownBefore = static_cast<std::int64_t>(self->runningSoFar().knownPeers.size());
    if (!self->trackers_.empty()) {
      auto all = TrackerAnnouncer::allIndices(self->trackers_);
      co_await self->announceTrackers(std::move(all), TrackerAnnounceEvent::none);
    }

    report.blockedByShield = self->directUDPBlocked();
    if (self->looksUpDHT()) {
      // Stamped so that the swarm loop does not repeat the lookup in its next pass. This lookup is
      // awaited, unlike the loop's, because its peers belong in the report.
      self->running().dhtLastQueriedAt = self->shared_->clock->now();
      report.dhtTriggered = true;
      auto peers = co_await self->shared_->dhtClient->findPeers(self->infoHash_, 1, self->announcePort());
      if (!peers.empty()) co_await self->intakePeers(std::move(peers));
    }
    if (self->announcesLSD()) {
      self->running().lsdLastSentAt = self->shared_->clock->now();
      report.lsdTriggered = true;
      co_await self->shared_->lsdService->announce(self->infoHash_, self->listenPort_);
    }
    if (isActive(self->status_)) co_await self->dialAvailablePeers();

    std::int64_t trackerPeers = 0;
    for (const auto& tracker : self->trackers_) {
      if (tracker.status == TrackerStatus::working) ++report.workingTrackers;
      if (tracker.status == TrackerStatus::error) ++report.failedTrackers;
      trackerPeers += tracker.repliesSoFar().peersDiscovered;
    }
    report.totalTrackers = static_cast<std::int64_t>(self->trackers_.size());
    const auto knownAfter = static_cast<std::int64_t>(self->runningSoFar().knownPeers.size());
    // The growth of the table misses peers that were known already or did not fit, so the
    // trackers' own numbers are used when larger. Growth from 50 to 70 with 45 peers named by
    // trackers reports 45. The 0 covers a table that shrank meanwhile.
    report.peersDiscovered = std::max<std::int64_t>({knownAfter - knownBefore, trackerPeers, 0});
    report.durationMs = elapsedMs(started, self->shared_->clock->now());
    co_return report;
  });
}

// MARK: - Storage move

Task<StorageMoveReport> TorrentSwarmSession::moveStorage(std::filesystem::path destination) {
  return onStrand([self = shared_from_this(), destination = std::move(destination)]() -> Task<StorageMoveReport> {
    namespace fs = std::filesystem;
    const auto started = self->shared_->clock->now();
    auto fileWork = co_await self->beginFileWork();
    const auto source = TorrentFileMover::standardizedPath(*self->saveDirectory_);
    const auto target = TorrentFileMover::standardizedPath(destination);
    StorageMoveReport report;
    report.previousDirectoryPath = source.string();
    report.newDirectoryPath = target.string();
    // Compared in standardized form, so "/data/" and "/data" are one folder. Nothing has been
    // paused yet, and the turn ends by itself on return.
    if (source == target) co_return report;

    const auto previous = self->status_;
    self->rare().statusBeforeFileWork = previous;
    co_await self->pauseOnStrand(false);
    // Done after the pause, when no link or worker uses the files any more, and before they move,
    // so the disk service does not go on with what it holds for the old folder.
    if (self->shared_->diskIO)
      co_await self->shared_->diskIO->releaseResources(self->infoHash_.hexString(), source.string());
    auto makeFolder = [target] { fs::create_directories(target); };
    co_await runBlocking(std::move(makeFolder));

    if (const auto metainfo = self->metainfo_) {
      // The torrent's own folder; a name that cannot be made safe has none to test.
      const auto oldTorrentFolder = TorrentFileMover::torrentFolder(*metainfo, source);
      // Moving "/data/show" into "/data/show/new" would put the target inside the folder that is
      // being emptied. The torrent is put back to work before the error is thrown.
      if (oldTorrentFolder && TorrentFileMover::isWithin(target, *oldTorrentFolder)) {
        co_await self->resumeAfterFileWork(previous);
        throw TorrentError::unsafeFilePath("Destination cannot be inside the torrent's own folder.");
      }
      // Held for overlapping another torrent: the files at its paths are the other's,
      // so none moves, and nothing of this torrent's is known to be at the new place.
      const bool held = self->rareSoFar().storageConflict.has_value();
      // Runs on the blocking pool, so it captures plain copies and leaves the session alone.
      auto work = [metainfo, source, target, oldTorrentFolder, held] {
        if (held) return TorrentFileMover::Outcome{};
        return TorrentFileMover::moveFiles(*metainfo, source, target, oldTorrentFolder);
      };
      const auto outcome = co_await runBlocking(std::move(work));
      if (outcome.existingAtDestination) {
        // moveFiles refused before it touched anything, so the torrent can simply go on in its old
        // folder with its old piece manager.
        co_await self->resumeAfterFileWork(previous);
        throw TorrentError::fileIOFailed("A file already exists at the destination: " + *outcome.existingAtDestination);
      }
      report.movedFilesCount = outcome.files;
      report.movedBytes = outcome.bytes;
      // Nothing may have run on the old files while they moved: stop whatever started meanwhile.
      if (self->status_ != TorrentStatus::paused) co_await self->pauseOnStrand(false);
      self->saveDirectory_ = PieceStorageIO::sharedFolder(target);
      // What is known about the pieces is carried over, so the moved data needs no new check. For
      // a held torrent the bitfield stays empty, because the files at its paths were never its
      // own.
      std::optional<Bytes> bitfield;
      auto priorities = self->rareSoFar().pendingFilePriorities;
      if (const auto old = self->pieceManager_) {
        if (!held) bitfield = co_await old->encodedBitfield();
        priorities = co_await old->currentFilePriorities();
      }
      self->clearRare(&Rare::storageConflict);
      // A new manager is needed since the folder is given when it is made. Links closed by the
      // pause do not matter here: new ones receive this manager when they are dialled.
      self->pieceManager_ =
          PieceManager::create(self->strand(), metainfo, target, self->shared_->diskIO, bitfield,
                               priorities, self->isSequential_, self->shared_->clock);
    } else {
      // Without metadata there are no files yet; the new folder is simply where they will go.
      self->saveDirectory_ = PieceStorageIO::sharedFolder(target);
    }
    co_await self->createEmptyFiles();

    co_await self->resumeAfterFileWork(previous);
    report.durationMs = elapsedMs(started, self->shared_->clock->now());
    self->log(ZarnLogLevel::info, "storage",
              "Moved storage for '" + self->displayName_ + "' -> " + target.string() + " (" +
                  std::to_string(report.movedFilesCount) + " file(s), " + std::to_string(report.durationMs) + "ms)");
    co_return report;
  });
}

// MARK: - Options, priorities and trackers

Task<void> TorrentSwarmSession::setSequentialMode(bool enabled) {
  return onStrand([self = shared_from_this(), enabled]() -> Task<void> {
    // Kept in the session as well as in the manager, because managers made later, by new metadata
    // or a move, start from this value.
    self->isSequential_ = enabled;
    if (auto pieces = self->pieceManager_) co_await pieces->setSequentialMode(enabled);
  });
}

Task<void> TorrentSwarmSession::setCategory(TorrentCategory category) {
  return onStrand([self = shared_from_this(), category]() -> Task<void> {
    self->category_ = category;
    co_return;
  });
}

Task<void> TorrentSwarmSession::setSpeedLimits(std::optional<std::int64_t> downloadBytesPerSec,
                                               std::optional<std::int64_t> uploadBytesPerSec) {
  return onStrand([self = shared_from_this(), downloadBytesPerSec, uploadBytesPerSec]() -> Task<void> {
    self->downloadLimitBytesPerSec_ = positiveLimit(downloadBytesPerSec);
    self->uploadLimitBytesPerSec_ = positiveLimit(uploadBytesPerSec);
    // Throttles made later take the limits from these fields.
    if (!self->runningSoFar().downloadThrottle) co_return;
    // Copied before the first wait, so that both throttles get the pair of limits from this call
    // even if another change runs in between.
    const auto down = self->downloadLimitBytesPerSec_;
    const auto up = self->uploadLimitBytesPerSec_;
    const auto downloadThrottle = self->running_->downloadThrottle;
    const auto uploadThrottle = self->running_->uploadThrottle;
    co_await downloadThrottle->setLimit(down);
    co_await uploadThrottle->setLimit(up);
  });
}

Task<std::optional<std::pair<std::string, Bytes>>> TorrentSwarmSession::serializedTorrentData() {
  return Actor::onStrand([self = shared_from_this()]() -> Task<std::optional<std::pair<std::string, Bytes>>> {
    std::optional<std::pair<std::string, Bytes>> result;
    if (self->metainfo_) result.emplace(self->displayName_, self->metainfo_->serializedTorrentData());
    co_return result;
  });
}

Task<void> TorrentSwarmSession::setFilePriority(std::int64_t fileIndex, FilePriority priority) {
  return onStrand([self = shared_from_this(), fileIndex, priority]() -> Task<void> {
    // Recorded even when a manager exists, so that an early choice made on a bare magnet and a
    // later one end up in the same map.
    self->rare().pendingFilePriorities[fileIndex] = priority;
    auto pieces = self->pieceManager_;
    if (!pieces) co_return;  // applied when the metadata arrives
    co_await pieces->setFilePriority(FileIndex(fileIndex), priority);
    co_await self->createEmptyFiles();
    co_await self->reconcileStatusAfterFilePriorityChange();
  });
}

Task<void> TorrentSwarmSession::setAllFilePriorities(FilePriority priority) {
  return onStrand([self = shared_from_this(), priority]() -> Task<void> {
    auto pieces = self->pieceManager_;
    // A magnet without metadata has no list of files to apply this to, so the call has no effect
    // there.
    if (!pieces) co_return;
    co_await pieces->setAllFilePriorities(priority);
    self->rare().pendingFilePriorities = co_await pieces->currentFilePriorities();
    co_await self->createEmptyFiles();
    co_await self->reconcileStatusAfterFilePriorityChange();
  });
}

// Changing what is wanted can finish a download or reopen a finished one. With 80 of 80 wanted
// pieces done a downloading torrent completes; if a file is then added and 100 are wanted, a seed
// goes back to downloading.
Task<void> TorrentSwarmSession::reconcileStatusAfterFilePriorityChange() {
  auto pieces = pieceManager_;
  if (!pieces) co_return;
  const auto stats = co_await pieces->progressStats(0);
  if (stats.completedWantedPieces == stats.wantedPiecesCount) {
    if (status_ == TorrentStatus::downloading) co_await checkDownloadCompletion();
    co_return;
  }
  if (status_ == TorrentStatus::seeding) {
    status_ = TorrentStatus::downloading;
    if (settings_.enableWebSeed && !rareSoFar().webSeeds.empty()) startWebSeedWorkerIfNeeded();
    // The links stayed open while seeding, but had nothing to ask for. Each is told to look for
    // requests again before new peers are dialled.
    const auto connections = activePeers();
    for (const auto& [key, connection] : connections) co_await connection->triggerPipelineRefresh();
    co_await dialAvailablePeers();
  } else if (status_ == TorrentStatus::completed) {
    // A completed torrent is not running, so it does not start by itself; it only stops claiming
    // to be finished while wanted pieces are missing.
    status_ = TorrentStatus::paused;
  }
}

Task<void> TorrentSwarmSession::addTracker(std::string url) {
  return onStrand([self = shared_from_this(), raw = std::move(url)]() -> Task<void> {
    auto url = trimWhitespaceAndNewlines(raw);
    if (url.empty()) co_return;
    auto& trackers = self->trackers_;
    // The address is compared after trimming, so pasted spaces or line ends do not make a second
    // entry of the same tracker.
    if (std::any_of(trackers.begin(), trackers.end(), [&](const TrackerState& t) { return t.url == url; })) co_return;
    const auto tier = TrackerAnnouncer::nextTier(trackers);
    trackers.push_back(TrackerAnnouncer::newTracker(url, tier));
    std::vector<std::int64_t> added{static_cast<std::int64_t>(trackers.size()) - 1};
    // Only the new tracker hears a started event, as the others have had theirs. A torrent that is
    // not active announces it when it starts.
    if (isActive(self->status_)) co_await self->announceTrackers(std::move(added), TrackerAnnounceEvent::started);
  });
}

Task<bool> TorrentSwarmSession::removeTracker(std::string url) {
  return onStrand([self = shared_from_this(), raw = std::move(url)]() -> Task<bool> {
    const auto url = trimWhitespaceAndNewlines(raw);
    // Announces still out for the removed tracker are harmless: announceTrackers looks the id up
    // when the answer comes and passes over it.
    co_return std::erase_if(self->trackers_, [&](const TrackerState& t) { return t.url == url; }) > 0;
  });
}

Task<std::int64_t> TorrentSwarmSession::addTrackers(std::vector<std::string> urls) {
  return onStrand([self = shared_from_this(), urls = std::move(urls)]() -> Task<std::int64_t> {
    // A private torrent may use only its own trackers, so a list added in bulk is ignored and 0 is
    // returned.
    if (self->isPrivate()) co_return 0;
    auto& trackers = self->trackers_;
    std::set<std::string> taken;
    for (const auto& tracker : trackers) taken.insert(tracker.url);
    auto tier = TrackerAnnouncer::nextTier(trackers);
    std::vector<std::int64_t> added;
    for (const auto& raw : urls) {
      auto url = trimWhitespaceAndNewlines(raw);
      // One set catches both addresses the torrent already has and repeats within the list. If the
      // next tier is 3 and the list is A, A, B, then A gets tier 3 and B tier 4.
      if (url.empty() || !taken.insert(url).second) continue;
      trackers.push_back(TrackerAnnouncer::newTracker(url, tier, true));
      added.push_back(static_cast<std::int64_t>(trackers.size()) - 1);
      ++tier;
    }
    const auto count = static_cast<std::int64_t>(added.size());
    if (count > 0 && isActive(self->status_)) {
      co_await self->announceTrackers(std::move(added), TrackerAnnounceEvent::started);
    }
    co_return count;
  });
}

// MARK: - Snapshot, health, record

void TorrentSwarmSession::sampleThroughput(MonoTime now) {
  const double elapsed = std::chrono::duration<double>(now - lastSampleTime_).count();
  // Too soon for a steady figure. The windows are left as they are, so the bytes count in the next
  // sample and are not lost.
  if (elapsed < 0.8) return;
  auto next = [elapsed](double current, std::int64_t window) {
    const double rate = static_cast<double>(window) / elapsed;
    // The first speed after standing still is taken as it is; later ones mix 55 percent new with
    // 45 percent old. From 1,000,000 a measured 2,000,000 gives 1,550,000. With nothing arriving,
    // 1000 shrinks to 8.3 after six samples, and whatever is below 10 becomes exactly 0, so the
    // torrent can become quiet.
    const double speed = current == 0 ? rate : rate * 0.55 + current * 0.45;
    return speed < 10 ? 0.0 : speed;
  };
  auto& running = this->running();
  running.currentDownSpeed = next(running.currentDownSpeed, running.windowDownBytes);
  running.currentUpSpeed = next(running.currentUpSpeed, running.windowUpBytes);
  running.windowDownBytes = 0;
  running.windowUpBytes = 0;
  lastSampleTime_ = now;
  appendSample(running.downloadHistory, running.currentDownSpeed);
  appendSample(running.uploadHistory, running.currentUpSpeed);
}

void TorrentSwarmSession::appendSample(std::vector<double>& history, double sample) {
  // A history of zeros is held, and shown, empty: a queue of idle torrents keeps no arrays
  // of them, here nor in every list of snapshots.
  if (history.empty()) {
    if (sample == 0) return;
    // The first real sample brings the array to its full length with zeros before it, so a chart
    // has the same width from the start.
    history.assign(historyLength, 0.0);
  }
  history.push_back(sample);
  // Keeps the newest historyLength samples; after the push one too many is there, so the oldest
  // goes.
  history.erase(history.begin(), history.end() - historyLength);
  if (std::all_of(history.begin(), history.end(), [](double speed) { return speed == 0; })) {
    // Swapped with an empty vector because clear would keep the memory allocated.
    std::vector<double>().swap(history);
  }
}


// Rates from 0 to 100 how likely the download is to finish. For example, 2 copies give 30, 12
// tracker seeds and 1 connected seed give 10 + 8, 5 peers give 10 and 200,000 bytes per second
// give 10, together 68.
std::int64_t TorrentSwarmSession::computeHealthScore(TorrentStatus status, std::int64_t connectedPeers,
                                                     std::int64_t connectedSeeds, std::int64_t trackerSeeds,
                                                     double availabilityCopies, double downSpeed,
                                                     std::int64_t webSeedsCount) {
  if (status == TorrentStatus::seeding || status == TorrentStatus::completed) return 100;
  if (status == TorrentStatus::error) return 0;
  const std::int64_t availability = availabilityCopies >= 1
                                        ? std::min<std::int64_t>(40, static_cast<std::int64_t>(availabilityCopies * 15))
                                        : static_cast<std::int64_t>(availabilityCopies * 20);
  const std::int64_t seeds = std::min<std::int64_t>(25, std::min<std::int64_t>(trackerSeeds, 10) + connectedSeeds * 8);
  const std::int64_t peers = std::min<std::int64_t>(20, connectedPeers * 2);
  const std::int64_t speed = downSpeed > 1'000'000 ? 15 : downSpeed > 100'000 ? 10 : downSpeed > 0 ? 5 : 0;
  const std::int64_t web = webSeedsCount > 0 ? 10 : 0;
  // The parts can add up to 110 (40 + 25 + 20 + 15 + 10), so the sum is cut to 100.
  return std::clamp<std::int64_t>(availability + seeds + peers + speed + web, 0, 100);
}

Task<TorrentStatus> TorrentSwarmSession::currentStatus() {
  return Actor::onStrand([self = shared_from_this()]() -> Task<TorrentStatus> {
    ++self->reads_;
    co_return self->status_;
  });
}

std::string TorrentSwarmSession::buildMagnetURI() const {
  std::vector<std::string> urls;
  for (const auto& tracker : trackers_) urls.push_back(tracker.url);
  const auto& rare = rareSoFar();
  return MagnetURI::buildURI(infoHash_, displayName_, urls, rare.webSeeds, rare.magnetPeers);
}

Task<TorrentSnapshot> TorrentSwarmSession::snapshot(std::int64_t queuePosition) {
  return Actor::onStrand([self = shared_from_this(), queuePosition]() -> Task<TorrentSnapshot> {
    ++self->reads_;
    // Read before the first wait, so a change that happens while peers and pieces are being asked
    // makes the comparison at the end fail.
    const auto changeCount = self->changeCount();
    auto [peers, seeds] = co_await self->collectPeerSnapshotsAndSeedCount();
    std::optional<PieceProgressStats> stats;
    if (self->pieceManager_) stats = co_await self->pieceManager_->progressStats(pieceMapCells);
    // Busiest peers first by the sum of both directions. The sort is stable, so peers with equal
    // speeds do not swap places from one snapshot to the next.
    std::stable_sort(peers.begin(), peers.end(), [](const PeerSnapshot& a, const PeerSnapshot& b) {
      return a.downloadSpeedBytesPerSec + a.uploadSpeedBytesPerSec > b.downloadSpeedBytesPerSec + b.uploadSpeedBytesPerSec;
    });
    // From here to the end there is no further wait, so the session's own fields all come from one
    // moment, although the peers and piece figures were asked slightly earlier.
    const auto& s = *self;
    const auto* meta = s.metainfo_.get();
    TorrentSnapshot snap;
    snap.id = s.id_;
    snap.infoHashHex = s.infoHash_.hexString();
    snap.name = s.displayName_;
    snap.status = s.status_;
    snap.category = s.category_;
    snap.saveDirectoryPath = s.saveDirectory_->string();
    snap.isPrivate = s.isPrivate();
    snap.hasMetadata = meta != nullptr;
    snap.isSequential = s.isSequential_;
    snap.totalSizeBytes = meta ? meta->contentLength() : 0;
    // Without piece figures all of the content counts as wanted and none as verified, so progress
    // starts at zero.
    snap.wantedSizeBytes = stats ? stats->wantedBytes : snap.totalSizeBytes;
    snap.verifiedBytes = stats ? stats->verifiedBytes : 0;
    snap.totalDownloadedBytes = s.totalDownloadedBytes_;
    snap.totalUploadedBytes = s.totalUploadedBytes_;
    const bool active = isActive(s.status_);
    const auto& running = s.runningSoFar();
    // A stopped torrent shows no speed, even if a last sample is still stored.
    snap.downloadSpeedBytesPerSec = active ? running.currentDownSpeed : 0;
    snap.uploadSpeedBytesPerSec = active ? running.currentUpSpeed : 0;
    if (s.status_ == TorrentStatus::downloading) {
      if (auto eta = transferETASeconds(snap.wantedSizeBytes - snap.verifiedBytes, running.currentDownSpeed)) {
        snap.editExtras().etaSeconds = eta;
      }
    }
    snap.pieceCount = meta ? meta->pieceCount() : 0;
    snap.pieceLength = meta ? meta->pieceLength : 0;
    snap.completedPieces = stats ? stats->completedPieces : 0;
    snap.wantedPiecesCount = stats ? stats->wantedPiecesCount : snap.pieceCount;
    snap.completedWantedPieces = stats ? stats->completedWantedPieces : 0;
    // Both tests are needed: progress may still be set while a pause has already changed the
    // status.
    if (s.status_ == TorrentStatus::checking && s.rareSoFar().recheckProgress) {
      snap.editExtras().checkingProgress = s.rareSoFar().recheckProgress;
    }
    snap.failedHashPieces = stats ? stats->failedHashPieces : 0;
    snap.connectedPeers = static_cast<std::int64_t>(peers.size());
    snap.knownPeers = static_cast<std::int64_t>(s.runningSoFar().knownPeers.size());
    snap.connectedSeeds = seeds;
    for (const auto& tracker : s.trackers_) {
      // The largest figure is taken, not the sum, as the same seeds usually announce to several
      // trackers. Two trackers with 30 and 45 seeds give 45.
      snap.trackerSeeds = std::max(snap.trackerSeeds, tracker.repliesSoFar().seeders);
      snap.trackerLeechers = std::max(snap.trackerLeechers, tracker.repliesSoFar().leechers);
    }
    snap.availabilityCopies = stats ? stats->availabilityCopies : 0;
    snap.healthScore = computeHealthScore(s.status_, snap.connectedPeers, snap.connectedSeeds, snap.trackerSeeds,
                                          snap.availabilityCopies, running.currentDownSpeed,
                                          static_cast<std::int64_t>(s.rareSoFar().webSeeds.size()));
    snap.addedAt = s.addedAt_;
    snap.completedAt = s.completedAt_;
    if (s.rareSoFar().lastError) snap.editExtras().lastError = s.rareSoFar().lastError;
    if (meta) snap.createdBy = meta->createdBy;
    if (stats) {
      snap.pieceMapCells = stats->pieceMapCells;
      snap.files = stats->fileStates;
    }
    if (!peers.empty()) snap.editExtras().peers = std::move(peers);
    for (const auto& tracker : s.trackers_) {
      TrackerSnapshot t;
      t.id = tracker.id();
      t.url = tracker.url;
      t.tier = tracker.tier;
      t.status = tracker.status;
      const auto& replies = tracker.repliesSoFar();
      t.seeders = replies.seeders;
      t.leechers = replies.leechers;
      t.peersDiscovered = replies.peersDiscovered;
      t.lastMessage = replies.lastMessage;
      t.lastAnnounceAt = replies.lastAnnounceAt;
      t.nextAnnounceAt = replies.nextAnnounceWallAt;
      snap.trackers.push_back(std::move(t));
    }
    // Only what is set makes the snapshot's seldom part: most torrents of a queue have none.
    const auto& rare = s.rareSoFar();
    if (!running.downloadHistory.empty()) snap.editExtras().downloadHistory = running.downloadHistory;
    if (!running.uploadHistory.empty()) snap.editExtras().uploadHistory = running.uploadHistory;
    if (s.downloadLimitBytesPerSec_) snap.editExtras().downloadLimitBytesPerSec = s.downloadLimitBytesPerSec_;
    if (s.uploadLimitBytesPerSec_) snap.editExtras().uploadLimitBytesPerSec = s.uploadLimitBytesPerSec_;
    if (!rare.webSeeds.empty()) snap.editExtras().webSeeds = rare.webSeeds;
    if (!rare.magnetPeers.empty()) snap.editExtras().magnetPeers = rare.magnetPeers;
    snap.queuePosition = queuePosition;
    // The snapshot may be reused while the change count stays at this value. That holds only if
    // nothing moves by itself and nothing changed during the waits above; otherwise neverStill is
    // stored. The release order publishes it to readers outside the strand.
    const bool still = !s.inMotion() && self->changeCount() == changeCount;
    self->stillAt_.store(still ? changeCount : neverStill, std::memory_order_release);
    co_return snap;
  });
}

Task<PersistedTorrentRecord> TorrentSwarmSession::persistedRecord() {
  return Actor::onStrand([self = shared_from_this()]() -> Task<PersistedTorrentRecord> {
    ++self->recordReads_;
    PersistedTorrentRecord record;
    // With a manager the pieces and priorities come from it, as it is the one kept up to date.
    // Without one, what was restored or chosen earlier is written back unchanged, so a magnet that
    // is saved again before its metadata arrives loses nothing.
    if (self->pieceManager_) {
      auto bits = co_await self->pieceManager_->encodedBitfield();
      if (!bits.empty()) record.bitfieldBase64 = base64Encode(bits);
      record.filePriorities = co_await self->pieceManager_->currentFilePriorities();
    } else {
      const auto& rare = self->rareSoFar();
      record.filePriorities = rare.pendingFilePriorities;
      if (rare.unplacedBitfield) record.bitfieldBase64 = base64Encode(*rare.unplacedBitfield);
    }
    // The waits are over here, so the status, counters and trackers below belong to one moment.
    const auto& s = *self;
    record.id = s.id_;
    record.infoHashHex = s.infoHash_.hexString();
    record.displayName = s.displayName_;
    record.magnetURI = self->resolvedMagnetURI();
    record.saveDirectoryPath = s.saveDirectory_->string();
    record.category = s.category_;
    record.status = s.statusToSave();
    // Tied to the status being saved and not the present one, to match the constructor, which
    // accepts a reason only together with the error status.
    if (record.status == TorrentStatus::error) record.lastError = s.rareSoFar().lastError;
    record.isSequential = s.isSequential_;
    record.totalDownloadedBytes = s.totalDownloadedBytes_;
    record.totalUploadedBytes = s.totalUploadedBytes_;
    record.addedAt = s.addedAt_;
    record.completedAt = s.completedAt_;
    // All trackers are stored, the added ones and those from the link alike, so a restored session
    // can rebuild the same list.
    for (const auto& tracker : s.trackers_) record.extraTrackers.push_back(tracker.url);
    record.downloadLimitBytesPerSec = s.downloadLimitBytesPerSec_;
    record.uploadLimitBytesPerSec = s.uploadLimitBytesPerSec_;
    co_return record;
  });
}

}  // namespace zarn
