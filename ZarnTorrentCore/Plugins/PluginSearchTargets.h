#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginManagerState.h"
#include "ZarnTorrentCore/Plugins/SearchPluginExecutors.h"
#include "ZarnTorrentCore/Search/ExternalPluginSearchTarget.h"

namespace zarn {

// Where the built-in public search plug-ins send their requests; tests point
// them at loopback.
struct PublicSearchEndpoints {
  std::string kiwixCatalogURL = SearchPluginExecutors::kDefaultKiwixCatalogURL;
  SearchPluginExecutors::PublicSources sources;
};

// The rows a search asks of each plug-in when it searches all of them at once.
inline constexpr std::int64_t kPluginSearchAllLimit = 30;

// One target per enabled search plug-in whose condition holds: built-in ones in
// table order, then external ones by ascending id. Each captures the proxy and
// the values it needs now; later changes do not reach it.
std::vector<ExternalPluginSearchTarget> buildPluginSearchTargets(const PluginManagerState& state,
                                                                 const PluginSecretValues& secrets,
                                                                 const std::optional<ActiveProxyConfig>& proxy,
                                                                 const PublicSearchEndpoints& endpoints);
// Runs every target concurrently with no category and a limit of 30; rows join in
// finishing order, unranked; a target that fails adds none. Never throws.
Task<std::vector<DiscoverTorrentItem>> searchAllPluginTargets(std::vector<ExternalPluginSearchTarget> targets,
                                                              std::string query);
// The secrets buildPluginSearchTargets may read.
std::vector<std::string> searchTargetSecretAccounts(const PluginManagerState& state);

}  // namespace zarn
