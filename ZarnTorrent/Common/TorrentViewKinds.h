#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zarn {

// The sidebar: eight list filters, then five pages that replace the list.
enum class TorrentSidebarFilter {
  all, downloading, queued, seeding, active, paused, completed, errors, discover, rss, plugins, settings, versionLogs
};

enum class TorrentInspectorTab { overview, files, peers, trackers };

inline constexpr std::array allTorrentInspectorTabs = {TorrentInspectorTab::overview, TorrentInspectorTab::files,
                                                       TorrentInspectorTab::peers, TorrentInspectorTab::trackers};

[[nodiscard]] bool isListFilter(TorrentSidebarFilter filter);
std::string_view rawValue(TorrentInspectorTab tab);
// Nothing for any other text.
std::optional<TorrentInspectorTab> torrentInspectorTabFromRaw(std::string_view raw);

}  // namespace zarn
