/*
 * Turns the plug-in state into search targets and runs a set of them as one combined search.
 * Building a target starts no request: it captures the settings, secrets and proxy in a closure,
 * and that closure starts the search when it is called with a query, a category and a limit.
 * Secrets come in as a ready map keyed by account, so the caller can take the account names from
 * searchTargetSecretAccounts, load the values and then call buildPluginSearchTargets. The combined
 * search runs its targets through whenAll, gathers their rows in one mutex-guarded buffer and
 * drops a target that fails.
 */
#include "ZarnTorrentCore/Plugins/PluginSearchTargets.h"

#include <memory>
#include <mutex>

#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Plugins/PluginProbes.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

namespace {

using Rows = std::vector<DiscoverTorrentItem>;
using Proxy = std::optional<ActiveProxyConfig>;

// Coroutines take their inputs by value: a target's closure may be gone before
// the search it started ends.
Task<Rows> torznabRows(std::string endpoint, std::string apiKey, std::string query, std::string label, Proxy proxy,
                       std::int64_t limit) {
  auto rows = co_await PluginExecutors::searchTorznab(std::move(endpoint), std::move(apiKey), std::move(query),
                                                      std::move(label), std::move(proxy));
  // The Torznab call is given no limit, so the cut happens here: with a limit of 50, 80 rows lose
  // rows 50 to 79. A limit of 0 empties the result and a negative one leaves it whole; the sign
  // test has to precede the cast to an unsigned type.
  if (limit >= 0 && rows.size() > static_cast<std::size_t>(limit)) rows.erase(rows.begin() + limit, rows.end());
  co_return rows;
}

// Shared by the built-in and the external Torznab plug-ins. The category passed to the closure is
// ignored.
ExternalPluginSearchTarget torznabTarget(std::string id, std::string name, std::string endpoint, std::string apiKey,
                                         std::string label, Proxy proxy) {
  return {std::move(id), std::move(name),
          [endpoint = std::move(endpoint), apiKey = std::move(apiKey), label = std::move(label),
           proxy = std::move(proxy)](std::string query, std::optional<TorrentCategory>, std::int64_t limit) {
            // The captures are copied into the coroutine, not moved, so the same target can be
            // searched more than once.
            return torznabRows(endpoint, apiKey, std::move(query), label, proxy, limit);
          }};
}

// A missing secret gives an empty string instead of an error, so the target is still built and the
// search runs with an empty key.
std::string secretOrEmpty(const PluginSecretValues& secrets, const std::string& pluginID, const char* fieldID) {
  auto it = secrets.find(pluginSecretAccount(pluginID, fieldID));
  return it != secrets.end() ? it->second : std::string();
}

// Called only after addExternalTargets has dealt with the script and Torznab kinds. Any further
// search kind added to the enum would fall into the default and be handled as a JSON API.
SearchProviderKind providerKind(ExternalPluginKind kind) {
  switch (kind) {
    case ExternalPluginKind::rssSearch: return SearchProviderKind::rssFeed;
    case ExternalPluginKind::htmlSearch: return SearchProviderKind::htmlMagnetScraper;
    default: return SearchProviderKind::jsonAPI;
  }
}

// The archive searched within one media scope; rows carry the target's id and name.
struct ArchiveScope {
  // The key for the enabled check; with "plugin-" in front it becomes the target's id.
  const char* pluginID;
  const char* name;
  // May combine several media types with OR, as the audio scope does.
  const char* mediaTypeExpr;
  TorrentCategory category;
};

constexpr ArchiveScope kArchiveScopes[] = {
    {"search-archive-movies", "Archive Movies", "movies", TorrentCategory::movies},
    {"search-archive-audio", "Archive Audio", "audio OR etree", TorrentCategory::music},
    {"search-archive-software", "Archive Software", "software", TorrentCategory::software},
    {"search-archive-texts", "Archive Books", "texts", TorrentCategory::documents},
};

using WholeFeedSearch = Task<Rows> (*)(std::string, std::int64_t, Proxy, SearchPluginExecutors::PublicSources);

// Public sources that take only the query, the limit, the proxy and their hosts.
struct PublicFeed {
  const char* pluginID;
  const char* name;
  // The table entries are plain function pointers, so a source fits here only if its parameters
  // match WholeFeedSearch exactly.
  WholeFeedSearch search;
};

constexpr PublicFeed kPublicFeeds[] = {
    {"search-distrowatch", "DistroWatch", &SearchPluginExecutors::searchDistroWatch},
    {"search-academic-torrents", "Academic Torrents", &SearchPluginExecutors::searchAcademicTorrents},
    {"search-official-linux-mirrors", "Linux Mirrors", &SearchPluginExecutors::searchOfficialLinuxMirrors},
};

void addBuiltInTargets(std::vector<ExternalPluginSearchTarget>& targets, const PluginManagerState& state,
                       const PluginSecretValues& secrets, const Proxy& proxy, const PublicSearchEndpoints& endpoints) {
  for (const auto& scope : kArchiveScopes) {
    if (!state.isEnabled(scope.pluginID)) continue;
    std::string id = std::string("plugin-") + scope.pluginID;
    // The scope is captured by value. That copies only pointers, which stay valid because they
    // point to string literals.
    targets.push_back({id, scope.name,
                       [proxy, id, scope, sources = endpoints.sources](std::string query, std::optional<TorrentCategory>,
                                                                       std::int64_t limit) {
                         return SearchPluginExecutors::searchArchiveScoped(std::move(query), scope.mediaTypeExpr,
                                                                           scope.category, id, scope.name, limit,
                                                                           proxy, sources);
                       }});
  }
  if (state.isEnabled("search-kiwix-library")) {
    targets.push_back({"plugin-search-kiwix-library", "Kiwix Library",
                       [proxy, url = endpoints.kiwixCatalogURL](std::string query, std::optional<TorrentCategory>,
                                                                std::int64_t limit) {
                         return SearchPluginExecutors::searchKiwix(std::move(query), limit, proxy, url);
                       }});
  }
  for (const auto& feed : kPublicFeeds) {
    if (!state.isEnabled(feed.pluginID)) continue;
    targets.push_back({std::string("plugin-") + feed.pluginID, feed.name,
                       [proxy, search = feed.search, sources = endpoints.sources](
                           std::string query, std::optional<TorrentCategory>, std::int64_t limit) {
                         return search(std::move(query), limit, proxy, sources);
                       }});
  }
  if (state.isEnabled("search-prowlarr")) {
    auto baseURL = state.value("search-prowlarr", "baseURL", "");
    // Being enabled is not enough: without a base URL no target is added. Jackett, Bitmagnet and
    // the Torznab indexer follow the same rule.
    if (!baseURL.empty()) {
      targets.push_back({"plugin-search-prowlarr", "Prowlarr",
                         [proxy, baseURL, key = secretOrEmpty(secrets, "search-prowlarr", "apiKey")](
                             std::string query, std::optional<TorrentCategory>, std::int64_t limit) {
                           return SearchPluginExecutors::searchProwlarr(baseURL, key, std::move(query), limit, proxy);
                         }});
    }
  }
  if (state.isEnabled("search-jackett")) {
    auto baseURL = state.value("search-jackett", "baseURL", "");
    if (!baseURL.empty()) {
      targets.push_back(torznabTarget("plugin-search-jackett", "Jackett All",
                                      SearchPluginExecutors::jackettAllEndpoint(baseURL),
                                      secretOrEmpty(secrets, "search-jackett", "apiKey"), "Jackett All", proxy));
    }
  }
  if (state.isEnabled("search-bitmagnet")) {
    auto baseURL = state.value("search-bitmagnet", "baseURL", "");
    if (!baseURL.empty()) {
      targets.push_back(torznabTarget("plugin-search-bitmagnet", "Bitmagnet DHT",
                                      SearchPluginExecutors::bitmagnetEndpoint(baseURL), "", "Bitmagnet DHT", proxy));
    }
  }
  if (state.isEnabled("torznab-indexer")) {
    auto endpoint = state.value("torznab-indexer", "endpointURL", "");
    if (!endpoint.empty()) {
      // The chosen name serves both as the target's title and as the label handed to the Torznab
      // search.
      auto name = state.value("torznab-indexer", "indexerName", "Torznab");
      targets.push_back(torznabTarget("plugin-torznab-indexer", name, endpoint,
                                      secretOrEmpty(secrets, "torznab-indexer", "apiKey"), name, proxy));
    }
  }
}

void addExternalTargets(std::vector<ExternalPluginSearchTarget>& targets, const PluginManagerState& state,
                        const PluginSecretValues& secrets, const Proxy& proxy) {
  for (const auto& [id, entry] : state.externalManifests) {
    const auto& m = entry.manifest;
    if (!isSearchKind(m.kind) || !state.isEnabled(id)) continue;
    const std::string targetID = "plugin-" + id;
    // Settings and secrets are resolved now and copied into the target, so a later change to the
    // state takes effect only once the targets are built again.
    auto config = state.resolvedNonSecretValues(id);
    auto declaredSecrets = state.resolvedSecretValues(id, secrets);
    // Handled before the endpoint check, because a script needs no endpoint URL and would
    // otherwise be skipped.
    if (m.kind == ExternalPluginKind::scriptSearch) {
      // Stays unset when the plug-in has no stored configuration. The target is listed all the
      // same; the runner's trust rule treats an absent pin as not trusted.
      std::optional<std::string> trusted;
      if (auto it = state.persistedConfigs.find(id); it != state.persistedConfigs.end())
        trusted = it->second.trustedScriptSHA256;
      targets.push_back({targetID, m.name,
                         [manifest = m, folder = entry.folderURL, trusted, config, declaredSecrets, proxy](
                             std::string query, std::optional<TorrentCategory> category, std::int64_t limit) {
                           return PluginScriptRunner::runSearch(manifest, folder, trusted, std::move(query), category,
                                                                limit, config, declaredSecrets, proxy);
                         }});
      continue;
    }
    // The manifest's endpoint is only the default passed to the lookup; if the result is still
    // empty, the plug-in gets no target.
    auto endpoint = state.value(id, "endpointURL", m.endpointURL.value_or(""));
    if (endpoint.empty()) continue;
    // Points into this iteration's local map, so the key is copied out before a closure takes it.
    auto apiKey = declaredSecrets.find("apiKey");
    if (m.kind == ExternalPluginKind::torznabSearch) {
      targets.push_back(torznabTarget(targetID, m.name, endpoint,
                                      apiKey != declaredSecrets.end() ? apiKey->second : std::string(), m.name, proxy));
      continue;
    }
    DynamicSearchProvider provider;
    provider.id = targetID;
    provider.name = m.name;
    provider.kind = providerKind(m.kind);
    provider.endpointTemplate = endpoint;
    provider.isEnabled = true;
    provider.isBuiltIn = false;
    provider.isRemoteSynced = false;
    provider.defaultCategory = m.defaultCategory.value_or(TorrentCategory::general);
    provider.jsonMapping = m.jsonMapping;
    // Tells whether an entry for the key exists, not whether it has content. The key itself
    // travels beside the provider, not inside it.
    provider.hasAPIKeySecret = apiKey != declaredSecrets.end();
    std::optional<std::string> key;
    if (apiKey != declaredSecrets.end()) key = apiKey->second;
    targets.push_back({targetID, m.name,
                       [provider, key, proxy](std::string query, std::optional<TorrentCategory> category,
                                              std::int64_t limit) {
                         // The curated catalog is fetched at each search, unlike the provider, key
                         // and proxy, which were fixed when the target was built.
                         return DynamicSearchEngine::executeProvider(provider, std::move(query), category, limit, key,
                                                                     proxy, TorrentDiscoveryService::curatedCatalog());
                       }});
  }
}

// Held through a shared pointer by the combined search and its per-target tasks; rows may be
// touched only under the lock.
struct CollectedRows {
  std::mutex lock;
  Rows rows;
};

// Takes the target by value so that its closure lives in the coroutine's frame until the search
// has finished.
Task<void> collectTargetRows(ExternalPluginSearchTarget target, std::string query,
                             std::shared_ptr<CollectedRows> collected) {
  Rows rows;
  try {
    rows = co_await target.execute(std::move(query), std::nullopt, kPluginSearchAllLimit);
  } catch (...) {
    // Cancellation must travel on to the awaiting search; any other failure costs only this
    // target's rows.
    if (isCancellation(std::current_exception())) throw;
    co_return;
  }
  // Locked only after the await, so the mutex is never held while the coroutine is suspended. Rows
  // are therefore appended in the order the targets finish, not the order they were given.
  std::lock_guard guard(collected->lock);
  collected->rows.insert(collected->rows.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
}

}  // namespace

Task<std::vector<DiscoverTorrentItem>> searchAllPluginTargets(std::vector<ExternalPluginSearchTarget> targets,
                                                              std::string query) {
  auto collected = std::make_shared<CollectedRows>();
  std::vector<Task<void>> runs;
  runs.reserve(targets.size());
  // The query is copied for each task, while each target is moved out of the list.
  for (auto& target : targets) runs.push_back(collectTargetRows(std::move(target), query, collected));
  co_await whenAll(std::move(runs));
  std::lock_guard guard(collected->lock);
  // The explicit move is needed: rows is a member reached through a pointer, so a plain return
  // would copy the vector.
  co_return std::move(collected->rows);
}

// Accounts are listed for disabled plug-ins too, and nothing removes duplicates. Bitmagnet is
// absent because its target is built with an empty key.
std::vector<std::string> searchTargetSecretAccounts(const PluginManagerState& state) {
  std::vector<std::string> accounts{pluginSecretAccount("search-prowlarr", "apiKey"),
                                    pluginSecretAccount("search-jackett", "apiKey"),
                                    pluginSecretAccount("torznab-indexer", "apiKey")};
  for (const auto& [id, entry] : state.externalManifests) {
    if (!isSearchKind(entry.manifest.kind)) continue;
    auto more = state.secretAccounts(id);
    accounts.insert(accounts.end(), more.begin(), more.end());
  }
  return accounts;
}

std::vector<ExternalPluginSearchTarget> buildPluginSearchTargets(const PluginManagerState& state,
                                                                 const PluginSecretValues& secrets,
                                                                 const std::optional<ActiveProxyConfig>& proxy,
                                                                 const PublicSearchEndpoints& endpoints) {
  std::vector<ExternalPluginSearchTarget> targets;
  // Built-in targets come first, then the external ones in the order of the manifest map.
  addBuiltInTargets(targets, state, secrets, proxy, endpoints);
  addExternalTargets(targets, state, secrets, proxy);
  return targets;
}

}  // namespace zarn
