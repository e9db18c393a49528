/*
 * Tells list filters from pages and turns inspector tabs into text and back.
 */
#include "ZarnTorrent/Common/TorrentViewKinds.h"

namespace zarn {

bool isListFilter(TorrentSidebarFilter filter) {
  // Rests on the enum's order: errors is 7 and passes, discover is 8 and fails, so a new list
  // filter must stand before errors.
  return static_cast<int>(filter) <= static_cast<int>(TorrentSidebarFilter::errors);
}

std::string_view rawValue(TorrentInspectorTab tab) {
  switch (tab) {
    case TorrentInspectorTab::overview: return "overview";
    case TorrentInspectorTab::files: return "files";
    case TorrentInspectorTab::peers: return "peers";
    case TorrentInspectorTab::trackers: return "trackers";
  }
  return "overview";
}

std::optional<TorrentInspectorTab> torrentInspectorTabFromRaw(std::string_view raw) {
  for (auto tab : allTorrentInspectorTabs) {
    if (rawValue(tab) == raw) return tab;
  }
  return std::nullopt;
}

}  // namespace zarn
