#include "ZarnTorrentCore/Engine/TorrentEngine.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

bool hasInterface(const std::optional<std::string>& name) { return name && !name->empty(); }

// Callbacks hold the engine weakly and hand each report over as a named coroutine
// (never a capturing lambda coroutine).
Task<void> routeAcceptedPeer(std::weak_ptr<TorrentEngine> weak, AcceptedIncomingPeer peer) {
  if (auto engine = weak.lock()) {
    co_await engine->routeIncomingPeer(std::move(peer));
  } else if (peer.transport) {
    peer.transport->close();
  }
}

// `current` with every top-level field that differs between `before` and `after` taken
// from `after`. Fields compare through their stored form, so an optional field that was
// cleared is cleared here too and a list (RSS rules) is taken whole when it changed.
TorrentSettings mergeSettingsChanges(const TorrentSettings& before, const TorrentSettings& after,
                                     const TorrentSettings& current) {
  const Json old = before;
  const Json edited = after;
  Json merged = current;
  for (const auto& [key, value] : edited.items()) {
    if (!old.contains(key) || old.at(key) != value) merged[key] = value;
  }
  for (const auto& [key, value] : old.items()) {
    if (!edited.contains(key)) merged.erase(key);
  }
  TorrentSettings result = merged.get<TorrentSettings>();
  return result;
}

}  // namespace

Task<TorrentSettings> TorrentEngine::currentSettings() {
  return onStrand([self = shared_from_this()]() -> Task<TorrentSettings> { co_return self->settings_; });
}

Task<std::uint16_t> TorrentEngine::currentListenPort() {
  return onStrand([self = shared_from_this()]() -> Task<std::uint16_t> { co_return self->listeningPort_; });
}

Task<void> TorrentEngine::updateSettings(TorrentSettings settings) {
  return onStrand([self = shared_from_this(), settings = std::move(settings)]() mutable {
    return self->updateSettingsOnStrand(std::move(settings));
  });
}

Task<void> TorrentEngine::updateSettingsOnStrand(TorrentSettings next) {
  // Calls take effect whole and in call order: without this a call still rebinding its
  // port could finish after a newer one and leave the older port bound and pushed.
  auto writing = co_await settingsWriteLock_.lock();
  co_await applySettingsLocked(std::move(next));
}

Task<TorrentSettings> TorrentEngine::applySettingsChanges(TorrentSettings before, TorrentSettings after) {
  return onStrand([self = shared_from_this(), before = std::move(before), after = std::move(after)]() mutable
                  -> Task<TorrentSettings> {
    auto writing = co_await self->settingsWriteLock_.lock();
    auto merged = mergeSettingsChanges(before, after, self->settings_);
    co_await self->applySettingsLocked(std::move(merged));
    co_return self->settings_;
  });
}

Task<void> TorrentEngine::reloadSettingsOnStrand() {
  auto writing = co_await settingsWriteLock_.lock();
  auto read = [store = store_] { return store->settingsEditedElsewhere(); };
  auto edit = co_await runBlocking(std::move(read));
  if (!edit) co_return;
  // Only what the other program changed: the engine's own changes since stand.
  auto merged = mergeSettingsChanges(edit->before, edit->after, settings_);
  if (Json(merged) == Json(settings_)) co_return;
  co_await applySettingsLocked(std::move(merged));
  log(ZarnLogLevel::info, "lifecycle",
      "Applied the settings changed in " + store_->settingsFileURL().filename().string());
}

Task<TorrentSettings> TorrentEngine::saveSettingsTakingOutsideEdits(TorrentSettings next) {
  for (int tries = 0;; ++tries) {
    auto save = [store = store_, next] { return store->saveSettingsUnlessEditedElsewhere(next); };
    auto saved = co_await runBlocking(std::move(save));
    if (!saved.edit) co_return next;
    // The other program's change onto the settings in use, then the engine's own on top.
    const auto theirs = mergeSettingsChanges(saved.edit->before, saved.edit->after, settings_);
    next = mergeSettingsChanges(settings_, next, theirs);
    log(ZarnLogLevel::info, "lifecycle",
        "Applied the settings changed in " + store_->settingsFileURL().filename().string());
    // Edited again at every try: the watcher brings the next edit, and a later save this one.
    if (tries == maxResyncsPerSave) {
      log(ZarnLogLevel::warn, "storage", "Could not save the settings: the file keeps changing");
      co_return next;
    }
  }
}

Task<void> TorrentEngine::saveOwnSettingsChange(TorrentSettings next) {
  auto saved = co_await saveSettingsTakingOutsideEdits(next);
  if (Json(saved) == Json(next)) {
    settings_ = std::move(saved);
    co_return;
  }
  co_await applySavedSettingsLocked(std::move(saved));
}

Task<void> TorrentEngine::applySettingsLocked(TorrentSettings next) {
  co_await applySavedSettingsLocked(co_await saveSettingsTakingOutsideEdits(std::move(next)));
}

Task<void> TorrentEngine::applySavedSettingsLocked(TorrentSettings next) {
  const bool portChanged = next.listenPort != settings_.listenPort;
  const bool blocklistChanged = next.blocklistFilePath != settings_.blocklistFilePath;
  const bool cacheChanged = next.ramCacheSizeMB != settings_.ramCacheSizeMB;
  const bool interfaceChanged = next.boundNetworkInterface != settings_.boundNetworkInterface;

  settings_ = std::move(next);
  // Sockets opened from here on leave by the new interface.
  if (interfaceChanged) applyBoundInterfaceBinding();
  co_await applySpeedSchedule();
  if (cacheChanged) co_await diskIO_->setMaxCacheBytes(cacheBytesForSetting(settings_.ramCacheSizeMB));
  if (blocklistChanged) co_await loadConfiguredBlocklist();
  if (portChanged && isStarted_) co_await startIncomingListener();

  const auto proxy = co_await pluginManager_->activeProxyConfig();
  strictProxyShieldActive_ = proxy && proxy->strictNoDirectUDP();

  if (interfaceChanged && isStarted_) {
    if (hasInterface(settings_.boundNetworkInterface) || networkServicesEnabled_) {
      watchNetworkPath();
    } else {
      pathWatcher_.stop();
    }
  }

  std::vector<std::shared_ptr<TorrentSwarmSession>> sessions;
  for (const auto& [key, session] : sessions_) sessions.push_back(session);
  for (const auto& session : sessions) co_await session->updateSettings(settings_, listeningPort_, proxy);

  co_await evaluateVPNKillSwitch();
  co_await syncLocalDiscoveryShieldState();
  co_await reconfigureWatchFolder();
  co_await reconcileQueueLimits();
}

Task<bool> TorrentEngine::startIncomingListener() {
  std::weak_ptr<TorrentEngine> weak = weak_from_this();
  auto onAccepted = [weak](AcceptedIncomingPeer peer) { return routeAcceptedPeer(weak, std::move(peer)); };
  std::optional<std::string> failure;
  try {
    listeningPort_ = co_await incomingListener_->start(settings_.listenPort, std::move(onAccepted));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) co_return true;
  // The listener closed any earlier socket before it tried: nothing listens any more.
  listeningPort_ = 0;
  log(ZarnLogLevel::warn, "network", "Incoming listener failed to bind: " + *failure);
  co_return false;
}

}  // namespace zarn
