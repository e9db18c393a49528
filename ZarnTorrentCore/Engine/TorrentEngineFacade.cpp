/*
 * Hands plug-in, search and catalog calls to the plug-in manager and the search engine, and
 * carries plug-in changes over to the running engine. Calls that change plug-ins await the manager
 * first and then syncRuntimeWithPlugins, which merges requests that overlap into as few runs as
 * will cover them. One run, syncRuntimeOnce, sets the proxy on the sessions, may take over a
 * recommended network interface, and then re-evaluates the kill switch and local discovery.
 */
#include <algorithm>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {

// MARK: - Plug-in, search and discover facade
//
// An operation that changes the plug-ins holds the engine until its sync has run.

Task<std::vector<PluginSnapshot>> TorrentEngine::pluginSnapshots() { return pluginManager_->snapshots(); }

// A member coroutine's frame stores just the plain this pointer, so the local shared pointer is
// what keeps the engine alive across the waits. If the manager throws, the sync is skipped and the
// caller gets the exception.
Task<void> TorrentEngine::setPluginEnabled(std::string id, bool enabled) {
  auto self = shared_from_this();
  co_await self->pluginManager_->setPluginEnabled(std::move(id), enabled);
  co_await self->syncRuntimeWithPlugins();
}

Task<bool> TorrentEngine::updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                             std::map<std::string, std::string> secrets) {
  auto self = shared_from_this();
  // The manager's answer is kept across the sync and returned after it. If the sync throws, the
  // caller gets that exception in place of the answer.
  const bool inKeyring =
      co_await self->pluginManager_->updatePluginConfig(std::move(id), std::move(values), std::move(secrets));
  co_await self->syncRuntimeWithPlugins();
  co_return inKeyring;
}

// Returns the manager's own task: this is no coroutine, and no sync follows.
Task<PluginTestResult> TorrentEngine::testPlugin(std::string id) { return pluginManager_->testPlugin(std::move(id)); }

Task<std::int64_t> TorrentEngine::reloadExternalPlugins() {
  auto self = shared_from_this();
  auto count = co_await self->pluginManager_->reloadExternalPlugins();
  co_await self->syncRuntimeWithPlugins();
  co_return count;
}

Task<PluginInstallResult> TorrentEngine::installPlugin(std::filesystem::path source) {
  auto self = shared_from_this();
  auto result = co_await self->pluginManager_->installPlugin(std::move(source));
  co_await self->syncRuntimeWithPlugins();
  co_return result;
}

Task<PluginInstallResult> TorrentEngine::installPluginFromRemoteURL(std::string urlString,
                                                                    std::optional<std::string> expectedSHA256) {
  auto self = shared_from_this();
  auto result = co_await self->pluginManager_->installPluginFromRemoteURL(std::move(urlString), std::move(expectedSHA256));
  co_await self->syncRuntimeWithPlugins();
  co_return result;
}

Task<PluginRegistryFeed> TorrentEngine::fetchPluginRegistry(std::string address) {
  // The active proxy is looked up first, so the registry is fetched with the same proxy settings
  // as other traffic.
  auto proxy = co_await pluginManager_->activeProxyConfig();
  co_return co_await PluginRegistryService::fetchRegistry(std::move(address), std::move(proxy));
}

Task<std::vector<ProviderSearchStatus>> TorrentEngine::enabledSearchPluginStatuses() {
  auto targets = co_await pluginManager_->enabledSearchPluginTargets();
  std::vector<ProviderSearchStatus> statuses;
  statuses.reserve(targets.size());
  for (const auto& target : targets) {
    // These are starting values for a list shown before a search has run: each target is enabled
    // and idle.
    ProviderSearchStatus status;
    status.id = target.id;
    status.name = target.name;
    status.kind = SearchProviderKind::pluginEngine;
    status.isEnabled = true;
    status.phase = ProviderRunPhase::idle();
    statuses.push_back(std::move(status));
  }
  co_return statuses;
}

Task<void> TorrentEngine::uninstallPlugin(std::string id) {
  auto self = shared_from_this();
  co_await self->pluginManager_->uninstallPlugin(std::move(id));
  co_await self->syncRuntimeWithPlugins();
}

Task<std::filesystem::path> TorrentEngine::exportPlugin(std::string id, std::filesystem::path destination) {
  return pluginManager_->exportPlugin(std::move(id), std::move(destination));
}

Task<void> TorrentEngine::trustPluginExecution(std::string id, bool trusted) {
  auto self = shared_from_this();
  co_await self->pluginManager_->trustPluginExecution(std::move(id), trusted);
  co_await self->syncRuntimeWithPlugins();
}

// A generated template counts as a plug-in change and is followed by a sync, unlike
// generateSampleExternalPlugin, which only forwards.
Task<GeneratedPluginTemplate> TorrentEngine::generateTemplatePlugin(PluginTemplateKind kind) {
  auto self = shared_from_this();
  auto generated = co_await self->pluginManager_->generateTemplatePlugin(kind);
  co_await self->syncRuntimeWithPlugins();
  co_return generated;
}

Task<std::filesystem::path> TorrentEngine::generateSampleExternalPlugin() {
  return pluginManager_->generateSampleExternalPlugin();
}

Task<std::vector<DiscoverTorrentItem>> TorrentEngine::searchWithPlugins(std::string query) {
  return pluginManager_->searchWithEnabledPlugins(std::move(query));
}

Task<SearchUpdateStream> TorrentEngine::streamDynamicSearch(DynamicSearchRequest request) {
  // Proxy and targets are read before the stream opens and handed over with the request, so the
  // search starts from one set of plug-ins.
  auto proxy = co_await pluginManager_->activeProxyConfig();
  auto targets = co_await pluginManager_->enabledSearchPluginTargets();
  co_return co_await searchEngine_->streamSearch(std::move(request), std::move(proxy), std::move(targets));
}

Task<DynamicSearchEngine::CatalogSyncResult> TorrentEngine::syncDiscoverCatalog(bool force) {
  return onStrand([self = shared_from_this(), force]() -> Task<DynamicSearchEngine::CatalogSyncResult> {
    auto proxy = co_await self->pluginManager_->activeProxyConfig();
    // Read on the strand and after the wait for the proxy, so an address changed during that wait
    // is the one used.
    auto urlOverride = self->settings_.discoverCatalogURL;
    co_return co_await self->searchEngine_->syncDiscoverCatalog(std::move(urlOverride), force, std::move(proxy));
  });
}

// Uses nothing but its arguments, which the frame owns, so a slow catalog fetch at start does not
// depend on the engine staying alive.
Task<void> TorrentEngine::syncCatalogAtStart(std::shared_ptr<TorrentPluginManager> manager,
                                             std::shared_ptr<DynamicSearchEngine> searchEngine,
                                             std::optional<std::string> catalogURL) {
  auto proxy = co_await manager->activeProxyConfig();
  co_await searchEngine->syncDiscoverCatalog(std::move(catalogURL), false, std::move(proxy));
}

Task<DynamicSearchEngine::CatalogState> TorrentEngine::discoverCatalogState() {
  return searchEngine_->discoverCatalogState();
}

Task<std::optional<ActiveProxyConfig>> TorrentEngine::activeProxyForFetch() {
  return pluginManager_->activeProxyConfig();
}

Task<void> TorrentEngine::syncRuntimeWithPlugins() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // Tickets let one run serve several requests. Say request 1 starts a run and requests 2 and 3
    // arrive during it: both wait, the loop sees 1 covered of 3 asked, runs once more covering 3,
    // and wakes them both. Three requests cost two runs.
    const auto ticket = ++self->runtimeSyncRequests_;
    if (self->runtimeSyncRunning_) {
      // The run under way may have read the plug-ins before this request's change:
      // wait for the next one, which starts after it.
      auto timer = std::make_shared<asio::steady_timer>(self->strand(), asio::steady_timer::time_point::max());
      // The timer's expiry is the latest time there is, so in practice only cancel() ends the
      // wait. That cancellation arrives as an error code in woken, which is ignored because it is
      // the expected wake-up.
      self->runtimeSyncWaiters_.emplace_back(ticket, timer);
      asio::error_code woken;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
      co_return;
    }
    self->runtimeSyncRunning_ = true;
    std::exception_ptr failure;
    while (self->runtimeSyncCovered_ < self->runtimeSyncRequests_) {
      // Read before the run starts: a request that arrives during the run gets a higher ticket and
      // so brings on another pass.
      const auto covering = self->runtimeSyncRequests_;
      try {
        co_await self->syncRuntimeOnce();
      } catch (...) {
        // The first failure is kept and the loop goes on, because leaving here would strand the
        // waiters and keep runtimeSyncRunning_ set.
        if (!failure) failure = std::current_exception();
      }
      self->runtimeSyncCovered_ = covering;
      auto& waiters = self->runtimeSyncWaiters_;
      // Moves waiters with later tickets to the front and those now covered to the back. With
      // covering 3 and waiters 2, 3 and 4, waiter 4 stays while 2 and 3 are cancelled and erased.
      auto covered = std::stable_partition(waiters.begin(), waiters.end(),
                                           [covering](const auto& waiter) { return waiter.first > covering; });
      for (auto it = covered; it != waiters.end(); ++it) it->second->cancel();
      waiters.erase(covered, waiters.end());
    }
    // Nothing is awaited between the loop's last test and this line, so no request can join as a
    // waiter with no run left to wake it. A failure is rethrown to the request that ran the loop;
    // the waiters return normally.
    self->runtimeSyncRunning_ = false;
    if (failure) std::rethrow_exception(failure);
  });
}

Task<void> TorrentEngine::syncRuntimeOnce() {
  auto proxy = co_await pluginManager_->activeProxyConfig();
  // Set before the sessions are visited, so the peer and port guards that read it follow the new
  // proxy at once. No proxy means no shield.
  strictProxyShieldActive_ = proxy && proxy->strictNoDirectUDP();

  // Sessions added while this loop waits are visited too: none keeps an older route.
  std::set<std::shared_ptr<TorrentSwarmSession>> visited;
  // The search restarts from the beginning of sessions_ after each wait, since an add or remove
  // meanwhile could invalidate an iterator. The visited set holds shared pointers, so the address
  // of a removed session cannot be reused by a new one and mistaken for it.
  for (;;) {
    std::shared_ptr<TorrentSwarmSession> next;
    for (const auto& [key, session] : sessions_) {
      if (!visited.contains(session)) {
        next = session;
        break;
      }
    }
    if (!next) break;
    visited.insert(next);
    co_await next->updateActiveProxy(proxy);
  }

  auto recommended = co_await pluginManager_->vpnShieldRecommendedInterface();
  if (recommended) {
    // Checked under the writers' lock: a settings update under way is either seen
    // whole or applied after, never overwritten with this older record.
    auto writing = co_await settingsWriteLock_.lock();
    // A binding already set, even to an empty name, is the user's: never replaced here.
    if (!settings_.boundNetworkInterface) {
      // The change is made on a copy, which is saved before the binding is applied. The lock is
      // held to the end of this block, so it covers both steps.
      auto next = settings_;
      next.boundNetworkInterface = *recommended;
      co_await saveOwnSettingsChange(std::move(next));
      applyBoundInterfaceBinding();
    }
  }
  // The binding may just have changed, so the interface is judged anew. Local discovery comes last
  // because it depends on both the shield flag and the online flag.
  co_await evaluateVPNKillSwitch();
  co_await syncLocalDiscoveryShieldState();
}

}  // namespace zarn
