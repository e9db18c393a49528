#include "ZarnTorrentCore/Engine/TorrentEngine.h"

#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {

Task<EngineTelemetrySnapshot> TorrentEngine::telemetrySnapshot() {
  return onStrand([self = shared_from_this()] { return self->telemetrySnapshotOnStrand(); });
}

Task<EngineTelemetrySnapshot> TorrentEngine::telemetrySnapshotOnStrand() {
  // Positions count from the end of the whole order, keys without a session included,
  // so the last key is #1 whatever is missing.
  const auto count = static_cast<std::int64_t>(sessionOrder_.size());
  std::vector<Task<TorrentSnapshot>> snapshots;
  for (std::int64_t index = 0; index < count; ++index) {
    auto found = sessions_.find(sessionOrder_[static_cast<std::size_t>(index)]);
    if (found == sessions_.end()) continue;
    snapshots.push_back(found->second->snapshot(count - index));
  }

  EngineTelemetrySnapshot t;
  // All at once, each on its own session; the results keep the order of the tasks.
  t.torrents = co_await whenAll(std::move(snapshots));
  t.sumTorrentTotals();
  EngineTelemetrySnapshot::appendHistorySample(globalDownloadHistory_, t.totalDownloadSpeedBytesPerSec);
  EngineTelemetrySnapshot::appendHistorySample(globalUploadHistory_, t.totalUploadSpeedBytesPerSec);
  t.downloadHistory = globalDownloadHistory_;
  t.uploadHistory = globalUploadHistory_;

  const bool anyActive =
      std::any_of(t.torrents.begin(), t.torrents.end(), [](const TorrentSnapshot& s) { return isActive(s.status); });
  const bool preventSleep = settings_.preventSystemSleep && anyActive;
  if (sleepGuard_.isActive() != preventSleep) {
    // Taking the lock is a blocking call to the system bus: never on the strand.
    auto update = [self = shared_from_this(), preventSleep] { self->sleepGuard_.update(preventSleep); };
    co_await runBlocking(std::move(update));
  }

  t.dhtNodeCount = co_await dhtClient_->knownNodeCount();
  t.diskCacheStats = co_await diskIO_->stats();
  const auto blocked = co_await blocklist_->summary();
  const auto proxy = co_await pluginManager_->activeProxyConfig();
  t.activePluginsCount = co_await pluginManager_->activePluginsCount();
  t.detectedExitIP = co_await pluginManager_->lastExitIP();

  t.stateFileProblems = store_->stateFileProblems();
  t.listeningPort = listeningPort_;
  t.mappedExternalPort = mappedExternalPort_;
  t.mappedExternalIP = mappedExternalIP_;
  t.portMappingMethod = portMappingMethod_;
  t.streamServerPort = streamServerPort_;
  t.vpnBoundInterface = settings_.boundNetworkInterface;
  t.vpnInterfaceOnline = vpnInterfaceOnline_;
  if (proxy) {
    t.activeProxyLabel = proxy->displayLabel();
    t.activeProxyStrictShield = proxy->strictNoDirectUDP();
  }
  t.blockedIPRulesCount = blocked.ruleCount;
  t.autoBannedPeersCount = blocked.bannedCount;
  t.blockedPeerAttempts = blocked.blockedAttempts;
  t.sleepGuardActive = sleepGuard_.isActive();
  t.scheduleTurtleActive = settings_.speedSchedule.isTurtleWindowActive(environment_.clock->wallNow());
  co_return t;
}

}  // namespace zarn
