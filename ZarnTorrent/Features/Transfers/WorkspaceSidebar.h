#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/TorrentListLogic.h"
#include "ZarnTorrent/Common/TorrentViewKinds.h"

namespace zarn {

// What the sidebar counts from: the view model's counters and the telemetry.
struct WorkspaceSidebarInput {
  TorrentStatusCounts counts;
  std::int64_t torrentCount = 0;
  std::int64_t activePlugins = 0;
  std::int64_t enabledRSSRules = 0;
  TorrentSidebarFilter selectedFilter = TorrentSidebarFilter::all;
  std::optional<TorrentCategory> selectedCategory;
  ZarnLanguage language = ZarnLanguage::en;
};

struct WorkspaceSidebarRow {
  enum class Kind { header, divider, filter, category };
  Kind kind = Kind::header;
  std::string title;
  std::string symbol;
  std::optional<TorrentSidebarFilter> filter;  // a filter row's
  std::optional<TorrentCategory> category;     // a category row's; none: "All Categories"
  std::optional<std::int64_t> count;           // shown only when present and above 0
  bool selected = false;
};

// After a tap: the sidebar's new filter and category.
struct WorkspaceSidebarSelection {
  TorrentSidebarFilter filter;
  std::optional<TorrentCategory> category;
};

namespace WorkspaceSidebar {

[[nodiscard]] std::vector<WorkspaceSidebarRow> rows(const WorkspaceSidebarInput& input);
// A filter row leaves the category alone.
[[nodiscard]] WorkspaceSidebarSelection tapFilter(const WorkspaceSidebarSelection& current, TorrentSidebarFilter filter);
// A category row from a page lands on "All Torrents"; from a list filter it keeps it.
[[nodiscard]] WorkspaceSidebarSelection tapCategory(const WorkspaceSidebarSelection& current,
                                                    std::optional<TorrentCategory> category);
[[nodiscard]] std::string categorySymbol(TorrentCategory category);

}  // namespace WorkspaceSidebar
}  // namespace zarn
