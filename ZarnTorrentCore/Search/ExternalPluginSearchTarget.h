#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"

namespace zarn {

// A search plug-in taking part in a search beside the configured providers. The search
// only calls execute (trimmed query, the request's category, the per-provider limit); a
// thrown error counts as a failed source.
struct ExternalPluginSearchTarget {
  using Execute = std::function<Task<std::vector<DiscoverTorrentItem>>(
      std::string query, std::optional<TorrentCategory> category, std::int64_t limit)>;

  std::string id;  // "plugin-" followed by the plug-in's identifier
  std::string name;
  Execute execute;  // safe to call from any task

  // The row shown for this target before any search: idle, pluginEngine, enabled.
  ProviderSearchStatus idleStatus() const {
    return {.id = id, .name = name, .kind = SearchProviderKind::pluginEngine, .isEnabled = true,
            .phase = ProviderRunPhase::idle()};
  }
};

}  // namespace zarn
