#include "ZarnTorrentCore/Engine/TorrentEngine.h"

#include <algorithm>

#include "ZarnKit/Foundation/CompilerFalseReports.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {

namespace {
// Sessions read at once by a telemetry pass.
constexpr std::size_t snapshotBatchSize = 32;
}  // namespace

Task<EngineTelemetrySnapshot> TorrentEngine::telemetrySnapshot() {
  return onStrand([self = shared_from_this()]() -> Task<EngineTelemetrySnapshot> {
    co_await self->refreshTelemetryOnStrand();
    co_return self->shownTelemetry();
  });
}

EngineTelemetrySnapshot TorrentEngine::shownTelemetry() const {
  auto shown = telemetry_;
  shown.torrents = shownTorrents_.entries();
  return shown;
}

Task<TelemetryReading> TorrentEngine::telemetrySince(std::uint64_t knownRevision) {
  return onStrand([self = shared_from_this(), knownRevision]() -> Task<TelemetryReading> {
    co_await self->refreshTelemetryOnStrand();
    co_return self->readingSince(knownRevision);
  });
}

Task<TelemetryReading> TorrentEngine::telemetryChangeSince(std::uint64_t knownRevision, Duration recheck) {
  return onStrand([self = shared_from_this(), knownRevision, recheck]() -> Task<TelemetryReading> {
    co_await self->refreshTelemetryOnStrand();
    while (knownRevision != 0 && self->telemetryRevision_ == knownRevision && !self->shutDown_) {
      co_await self->telemetryRecheckPause(recheck);
      if (self->shutDown_) break;
      co_await self->refreshTelemetryOnStrand();
    }
    co_return self->readingSince(knownRevision);
  });
}

Task<void> TorrentEngine::telemetryRecheckPause(Duration recheck) {
  using namespace asio::experimental::awaitable_operators;
  if (!telemetryWake_) {
    telemetryWake_ = std::make_shared<asio::steady_timer>(strand(), asio::steady_timer::time_point::max());
  }
  const auto wake = telemetryWake_;
  asio::error_code woken;
  co_await (environment_.clock->sleepFor(recheck) ||
            wake->async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, woken)));
}

TelemetryReading TorrentEngine::readingSince(std::uint64_t knownRevision) {
  TelemetryReading reading;
  reading.revision = telemetryRevision_;
  if (knownRevision == telemetryRevision_) return reading;
  // Entries stand where the poller holds them: only the changed ones go over.
  const bool entriesStand = knownRevision != 0 && knownRevision >= telemetryListRevision_ &&
                            knownRevision < telemetryRevision_;
  if (!entriesStand) {
    reading.snapshot = shownTelemetry();
    return reading;
  }
  const auto& shown = shownTorrents_.entries();
  reading.partial = true;
  reading.torrentCount = shown.size();
  reading.snapshot = telemetry_;
  for (std::size_t slot = 0; slot < telemetryStamps_.size(); ++slot) {
    if (telemetryStamps_[slot] <= knownRevision) continue;
    reading.changedSlots.push_back(slot);
    reading.snapshot->torrents.shareBack(shown, slot);
  }
  return reading;
}

// g++ 12 takes the inlined atomic load of the session's change count for a write into a
// region of size 0; the count is a member of the live session the caller holds.
ZARN_GCC12_FALSE_REPORT_BEGIN("-Wstringop-overflow")
TorrentEngine::SessionReading* TorrentEngine::unchangedReading(const std::shared_ptr<TorrentSwarmSession>& session) {
  auto& reading = session->ownerReading();
  return reading.changeCount == session->changeCount() ? &reading : nullptr;
}
ZARN_GCC12_FALSE_REPORT_END

TorrentEngine::SessionReading& TorrentEngine::readingFor(const std::shared_ptr<TorrentSwarmSession>& session,
                                                         std::uint64_t changeCount) {
  auto& reading = session->ownerReading();
  if (reading.changeCount != changeCount) {
    reading = SessionReading{};
    reading.changeCount = changeCount;
  }
  return reading;
}

Task<TorrentStatus> TorrentEngine::statusOf(std::string key, std::shared_ptr<TorrentSwarmSession> session) {
  if (auto* reading = unchangedReading(session)) {
    // An active session's status may move on its own, unless nothing has moved since.
    if (reading->status && (!isActive(*reading->status) || session->isStill())) co_return *reading->status;
  }
  const auto changeCount = session->changeCount();
  const auto status = co_await session->currentStatus();
  readingFor(session, changeCount).status = status;
  co_return status;
}

Task<bool> TorrentEngine::refreshTorrentsOnStrand(const std::vector<std::string>& order) {
  // Positions count from the end of the whole order, keys without a session included,
  // so the last key is #1 whatever is missing.
  const auto count = static_cast<std::int64_t>(order.size());
  // While the listed sessions are those shown, slot by slot, the list is patched; else a
  // new list takes each kept entry from its old slot.
  auto pass = shownTorrents_.pass(
      order, [this](const std::string& key) { return sessions_.contains(key); }, telemetryRevision_ != 0);
  // An entry that changes now changes at the revision this pass moves to.
  const auto revision = telemetryRevision_ + 1;
  const bool aligned = pass.aligned();
  struct Fresh {
    std::size_t slot;
    std::string key;
    std::shared_ptr<TorrentSwarmSession> session;
    std::uint64_t changeCount;
    std::int64_t position;
  };
  std::vector<Fresh> fresh;
  bool changed = !aligned;
  for (std::int64_t index = 0; index < count; ++index) {
    const auto& key = order[static_cast<std::size_t>(index)];
    auto found = sessions_.find(key);
    if (found == sessions_.end()) continue;
    const auto& session = found->second;
    const auto position = count - index;
    // A still session whose count stands shows what it showed: no visit, no new copy of its parts.
    auto* reading = unchangedReading(session);
    const bool keep = pass.next(key, reading && reading->shown && session->isStill());
    const auto slot = pass.slot();
    if (aligned) {
      if (keep && shownTorrents_.entries()[slot].queuePosition != position) {
        shownTorrents_.patch(slot).queuePosition = position;
        telemetryStamps_[slot] = revision;
        changed = true;
      }
    } else {
      if (!keep && reading) reading->shown = false;
      if (pass.placedAsIs().queuePosition != position) pass.placed().queuePosition = position;
    }
    if (!keep) {
      fresh.push_back({slot, key, session, session->changeCount(), position});
    }
  }
  pass.finish();
  if (!aligned) {
    telemetryStamps_.assign(pass.listed(), revision);
    telemetryListRevision_ = revision;
  }
  // A batch at a time, each on its own session; the results keep the order of the tasks.
  // The telemetry lock keeps the list as it is meanwhile. Not all at once: the reads'
  // frames of a whole queue, freed between the snapshots they made, would leave the heap
  // full of holes too small to give back; a batch's frames are reused by the next.
  for (std::size_t first = 0; first < fresh.size(); first += snapshotBatchSize) {
    const auto end = std::min(fresh.size(), first + snapshotBatchSize);
    std::vector<Task<TorrentSnapshot>> snapshots;
    snapshots.reserve(end - first);
    for (auto i = first; i < end; ++i) snapshots.push_back(fresh[i].session->snapshot(fresh[i].position));
    auto taken = co_await whenAll(std::move(snapshots));
    for (auto i = first; i < end; ++i) {
      auto& [freshSlot, key, session, changeCount, position] = fresh[i];
      if (!(taken[i - first] == shownTorrents_.entries()[freshSlot])) {
        shownTorrents_.replace(freshSlot, std::move(taken[i - first]));
        telemetryStamps_[freshSlot] = revision;
        changed = true;
      }
      auto& reading = readingFor(session, changeCount);
      reading.shown = true;
      reading.status = shownTorrents_.entries()[freshSlot].status;
    }
  }
  co_return changed;
}

Task<void> TorrentEngine::refreshTelemetryOnStrand() {
  auto turn = co_await telemetryLock_.lock();
  // Read before any visit: a change during the pass makes the next one look again.
  const auto changes = sessionChanges_->load(std::memory_order_acquire);
  const bool torrentsStand = telemetryRevision_ != 0 && telemetrySessionsStill_ &&
                             changes == telemetrySessionChanges_ && sessions_.size() == telemetrySessionCount_ &&
                             sessionOrderChanges_ == telemetryOrderChanges_;
  bool torrentsChanged = false;
  if (!torrentsStand) {
    const auto order = sessionOrder_;
    const auto orderChanges = sessionOrderChanges_;
    const auto sessionCount = sessions_.size();
    torrentsChanged = co_await refreshTorrentsOnStrand(order);
    telemetrySessionChanges_ = changes;
    telemetryOrderChanges_ = orderChanges;
    telemetrySessionCount_ = sessionCount;
    telemetrySessionsStill_ = std::all_of(sessions_.begin(), sessions_.end(),
                                          [](const auto& entry) { return entry.second->isStill(); });
  }

  EngineTelemetrySnapshot t;
  const auto& listed = shownTorrents_.entries();
  const bool anyActive =
      std::any_of(listed.begin(), listed.end(), [](const TorrentSnapshot& s) { return isActive(s.status); });
  const bool preventSleep = settings_.preventSystemSleep && anyActive;
  const auto now = environment_.clock->now();
  // Without a bus or logind no lock can be had: asked again only after a while, not at every pass.
  if (!preventSleep) sleepLockRetryAt_.reset();
  const bool lockDue = !sleepLockRetryAt_ || now >= *sleepLockRetryAt_;
  if (sleepGuard_.isActive() != preventSleep && lockDue) {
    // Taking the lock is a blocking call to the system bus: never on the strand.
    auto update = [self = shared_from_this(), preventSleep] { self->sleepGuard_.update(preventSleep); };
    co_await runBlocking(std::move(update));
    if (preventSleep && !sleepGuard_.isActive()) sleepLockRetryAt_ = now + sleepLockRetryInterval;
  }

  t.dhtNodeCount = co_await dhtClient_->knownNodeCount();
  t.diskCacheStats = co_await diskIO_->stats();
  const auto blocked = co_await blocklist_->summary();
  auto plugins = co_await pluginManager_->telemetryFacts();

  // From here on nothing awaits: no other pass can run in between.
  t.stateFileProblems = store_->stateFileProblems();
  t.listeningPort = listeningPort_;
  t.mappedExternalPort = mappedExternalPort_;
  t.mappedExternalIP = mappedExternalIP_;
  t.portMappingMethod = portMappingMethod_;
  t.streamServerPort = streamServerPort_;
  t.vpnBoundInterface = settings_.boundNetworkInterface;
  t.vpnInterfaceOnline = vpnInterfaceOnline_;
  t.activeProxyLabel = std::move(plugins.proxyLabel);
  t.activeProxyStrictShield = plugins.proxyStrictShield;
  t.activePluginsCount = plugins.activePluginsCount;
  t.detectedExitIP = std::move(plugins.lastExitIP);
  t.blockedIPRulesCount = blocked.ruleCount;
  t.autoBannedPeersCount = blocked.bannedCount;
  t.blockedPeerAttempts = blocked.blockedAttempts;
  t.sleepGuardActive = sleepGuard_.isActive();
  t.scheduleTurtleActive = settings_.speedSchedule.isTurtleWindowActive(environment_.clock->wallNow());

  // The torrents stay where they are, patched above: compared and kept without them.
  if (torrentsStand) {
    t.totalDownloadSpeedBytesPerSec = telemetry_.totalDownloadSpeedBytesPerSec;
    t.totalUploadSpeedBytesPerSec = telemetry_.totalUploadSpeedBytesPerSec;
    t.totalConnectedPeers = telemetry_.totalConnectedPeers;
  } else {
    t.torrents.swap(shownTorrents_.patchAll());
    t.sumTorrentTotals();
    t.torrents.swap(shownTorrents_.patchAll());
  }
  EngineTelemetrySnapshot::appendHistorySample(globalDownloadHistory_, t.totalDownloadSpeedBytesPerSec);
  EngineTelemetrySnapshot::appendHistorySample(globalUploadHistory_, t.totalUploadSpeedBytesPerSec);
  t.downloadHistory = globalDownloadHistory_;
  t.uploadHistory = globalUploadHistory_;
  const bool changed = telemetryRevision_ == 0 || torrentsChanged || !(t == telemetry_);
  telemetry_ = std::move(t);
  if (changed) ++telemetryRevision_;
}

}  // namespace zarn
