/*
 * Forwards each call to the part that owns the work: the engine's search engine, its plug-in
 * manager, or static functions of the search, catalogue and VPN code. Calls that take a runtime
 * reach their target through its engine, so the engine must exist by then. The tasks hold the
 * runtime by reference, so it has to outlive them, while strings, providers and folders are taken
 * by value and moved along. Little is decided here beyond treating blank keys as absent and
 * filling in the bundled catalogue's record.
 */
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "ZarnTorrentCore/Search/SearchRanking.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn::ProgramEngineServices {
namespace {

// The reference is borrowed from the engine and stays usable only as long as the engine keeps its
// search engine.
DynamicSearchEngine& search(EngineRuntime& runtime) { return *runtime.engine()->searchEngine(); }

// Tells a blank field from a real key: "" and " \t" give none, while " abc " comes back with its
// spaces, since nothing is trimmed.
std::optional<std::string> keyOrNone(std::string key) {
  if (key.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return key;
}

// Sets the search folders alone; the other options keep their defaults.
PluginExecutors::VPNToolOptions vpnOptions(std::vector<std::filesystem::path> toolFolders) {
  PluginExecutors::VPNToolOptions options;
  options.searchDirectories = std::move(toolFolders);
  return options;
}

}  // namespace

std::vector<DiscoverTorrentItem> rankFilterAndDeduplicate(const std::vector<DiscoverTorrentItem>& items,
                                                          const DynamicSearchRequest& request) {
  return SearchResultParser::rankFilterAndDeduplicate(items, request);
}

const std::vector<DiscoverTorrentItem>& builtInCuratedCatalog() { return TorrentDiscoveryService::curatedCatalog(); }

std::string defaultDiscoverCatalogURL() { return std::string(HalvornDiscoverCatalogStore::defaultCatalogURL); }

// The version and counts are read from the bundled document itself, so they follow its contents.
// The origin says bundled even though the source address is the default remote one.
DiscoverCatalogSyncMeta builtInCatalogMeta() {
  const auto& document = HalvornDiscoverCatalogStore::bundledFallbackDocument();
  DiscoverCatalogSyncMeta meta;
  meta.sourceURL = defaultDiscoverCatalogURL();
  meta.catalogVersion = document.catalogVersion;
  meta.origin = DiscoverCatalogOrigin::bundled;
  meta.providerCount = static_cast<std::int64_t>(document.providers.size());
  meta.itemCount = static_cast<std::int64_t>(document.items.size());
  return meta;
}

Task<std::vector<DynamicSearchProvider>> allProviders(EngineRuntime& runtime) {
  co_return co_await search(runtime).allProviders();
}

Task<std::vector<std::string>> searchHistory(EngineRuntime& runtime) {
  co_return co_await search(runtime).searchHistory();
}

Task<void> clearSearchHistory(EngineRuntime& runtime) { co_await search(runtime).clearSearchHistory(); }

Task<void> setProviderEnabled(EngineRuntime& runtime, std::string id, bool enabled) {
  co_await search(runtime).setProviderEnabled(std::move(id), enabled);
}

Task<void> setAllProvidersEnabled(EngineRuntime& runtime, bool enabled) {
  co_await search(runtime).setAllProvidersEnabled(enabled);
}

Task<std::optional<std::string>> addCustomProvider(EngineRuntime& runtime, DynamicSearchProvider provider,
                                                   std::string apiKey) {
  // A blank key must arrive as none rather than as an empty string, so that it is not taken for a
  // key to store.
  co_return co_await search(runtime).addCustomProvider(std::move(provider), keyOrNone(std::move(apiKey)));
}

Task<void> removeCustomProvider(EngineRuntime& runtime, std::string id) {
  co_await search(runtime).removeCustomProvider(std::move(id));
}

Task<PluginTestResult> testProvider(EngineRuntime& runtime, DynamicSearchProvider provider, std::string sampleQuery,
                                    std::string apiKey) {
  // The proxy is fetched before the test starts and handed over with it, so a change of proxy
  // after this await does not alter the value passed.
  auto proxy = co_await runtime.api().activeProxyForFetch();
  co_return co_await search(runtime).testProvider(std::move(provider), std::move(sampleQuery),
                                                  keyOrNone(std::move(apiKey)), std::move(proxy));
}

// A plain call, not a task: it runs on the caller's thread and does not wait for an actor.
std::filesystem::path pluginsDirectory(EngineRuntime& runtime) {
  return runtime.engine()->pluginManager()->pluginsDirectory();
}

Task<std::vector<VPNServiceEntry>> listVPNServices(std::vector<std::filesystem::path> toolFolders) {
  co_return co_await PluginExecutors::listMacOSVPNServices(nullptr, vpnOptions(std::move(toolFolders)));
}

Task<bool> toggleVPN(std::string serviceName, bool connect, std::vector<std::filesystem::path> toolFolders) {
  co_return co_await PluginExecutors::toggleMacOSVPN(std::move(serviceName), connect, nullptr,
                                                     vpnOptions(std::move(toolFolders)));
}

}  // namespace zarn::ProgramEngineServices
