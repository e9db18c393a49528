/*
 * Builds the sidebar as a flat list of rows from counters, the current selection and the language,
 * and works out the selection that follows a tap. Nothing is kept between calls: the caller passes
 * the state in, shows the rows in the order returned, and stores the selection that a tap gives
 * back. Filter and category are two separate choices, so one row of each sort can be selected at
 * the same time.
 */
#include "ZarnTorrent/Features/Transfers/WorkspaceSidebar.h"

#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn::WorkspaceSidebar {
namespace {

// The kind is not set because a new row is a header by default.
WorkspaceSidebarRow header(std::string title) {
  WorkspaceSidebarRow row;
  row.title = std::move(title);
  return row;
}

WorkspaceSidebarRow divider() {
  WorkspaceSidebarRow row;
  row.kind = WorkspaceSidebarRow::Kind::divider;
  return row;
}

struct FilterRowLook {
  const char* en;
  const char* tr;
  const char* symbol;
  TorrentSidebarFilter filter;
};

}  // namespace

std::string categorySymbol(TorrentCategory category) {
  switch (category) {
    case TorrentCategory::general: return "folder.fill";
    case TorrentCategory::movies: return "film.fill";
    case TorrentCategory::music: return "music.note";
    case TorrentCategory::software: return "app.badge.fill";
    case TorrentCategory::linuxISO: return "opticaldisc.fill";
    case TorrentCategory::documents: return "doc.text.fill";
    case TorrentCategory::games: return "gamecontroller.fill";
  }
  // Reached only by a value that matches no enumerator; it gets the same icon as general.
  return "folder.fill";
}

std::vector<WorkspaceSidebarRow> rows(const WorkspaceSidebarInput& in) {
  const auto& c = in.counts;
  const auto text = [&](const char* en, const char* tr) { return zarnText(en, tr, in.language); };
  // Both languages travel with the look and one is picked here, so a language change shows once
  // rows() is called again.
  const auto filterRow = [&](const FilterRowLook& look, std::optional<std::int64_t> count) {
    WorkspaceSidebarRow row;
    row.kind = WorkspaceSidebarRow::Kind::filter;
    row.title = text(look.en, look.tr);
    row.symbol = look.symbol;
    row.filter = look.filter;
    row.count = count;
    row.selected = in.selectedFilter == look.filter;
    return row;
  };
  using F = TorrentSidebarFilter;
  std::vector<WorkspaceSidebarRow> out;
  out.push_back(header(text("TRANSFERS", "TRANSFERLER")));
  out.push_back(filterRow({"All Torrents", "Tüm Torrentler", "tray.full.fill", F::all}, in.torrentCount));
  out.push_back(filterRow({"Downloading", "İndiriliyor", "arrow.down.circle.fill", F::downloading}, c.downloading));
  // An empty queue hides this row unless it is the selected one. If the last queued torrent starts
  // while Queued is selected, the row stays with a count of 0, so the selection does not lose its
  // row.
  if (c.queued > 0 || in.selectedFilter == F::queued) {
    out.push_back(filterRow({"Queued", "Sırada", "clock.arrow.circlepath", F::queued}, c.queued));
  }
  out.push_back(filterRow({"Seeding", "Paylaşılıyor", "arrow.up.circle.fill", F::seeding}, c.seeding));
  out.push_back(filterRow({"Active", "Aktif", "bolt.circle.fill", F::active}, c.active));
  out.push_back(filterRow({"Paused", "Duraklatılan", "pause.circle.fill", F::paused}, c.paused));
  out.push_back(filterRow({"Completed", "Tamamlanan", "checkmark.seal.fill", F::completed}, c.completed));
  if (c.errors >= 1) {
    out.push_back(filterRow({"Errors", "Hatalar", "exclamationmark.triangle.fill", F::errors}, c.errors));
  }
  out.push_back(divider());
  out.push_back(header(text("DISCOVER, RSS & PLUGINS", "KEŞFET, RSS & EKLENTİ")));
  out.push_back(filterRow({"Plugins, VPN & Proxy", "Eklentiler, VPN & Proxy", "puzzlepiece.extension.fill", F::plugins},
                          in.activePlugins));
  // A page without a number passes no count, which is not the same as a count of 0 in the row's
  // data.
  out.push_back(filterRow({"Discover & Search", "Keşfet & Ara", "sparkle.magnifyingglass", F::discover}, std::nullopt));
  out.push_back(
      filterRow({"RSS Auto-Download", "RSS Otomatik", "dot.radiowaves.up.forward", F::rss}, in.enabledRSSRules));
  out.push_back(divider());
  out.push_back(header(text("CATEGORIES", "KATEGORİLER")));

  // While a page is open no category row is selected, not even "All Categories", though the input
  // may still carry a category.
  const bool listShown = isListFilter(in.selectedFilter);
  WorkspaceSidebarRow all;
  all.kind = WorkspaceSidebarRow::Kind::category;
  all.title = text("All Categories", "Tüm Kategoriler");
  all.symbol = "square.grid.2x2.fill";
  all.count = in.torrentCount;
  all.selected = listShown && !in.selectedCategory;
  out.push_back(std::move(all));
  for (const auto category : allTorrentCategories) {
    WorkspaceSidebarRow row;
    row.kind = WorkspaceSidebarRow::Kind::category;
    row.title = TorrentLabels::category(category, in.language);
    row.symbol = categorySymbol(category);
    row.category = category;
    // A category missing from the map counts as 0, so its row is listed even when it has no
    // torrents.
    const auto found = c.byCategory.find(category);
    row.count = found == c.byCategory.end() ? 0 : found->second;
    row.selected = listShown && in.selectedCategory == category;
    out.push_back(std::move(row));
  }
  out.push_back(divider());
  out.push_back(header(text("SYSTEM", "SİSTEM")));
  out.push_back(filterRow({"Engine & Shield", "Motor & Kalkan", "gearshape.fill", F::settings}, std::nullopt));
  out.push_back(filterRow({"Version & Logs", "Sürüm & Loglar", "doc.text.magnifyingglass", F::versionLogs}, std::nullopt));
  return out;
}

// Since the category is carried along, opening a page and then going back to a list filter brings
// the earlier category back.
WorkspaceSidebarSelection tapFilter(const WorkspaceSidebarSelection& current, TorrentSidebarFilter filter) {
  return {filter, current.category};
}

// No category means "All Categories" was tapped, which clears the category. A filter that is not a
// list filter is replaced by all, since a category row can be selected only beside a list filter.
WorkspaceSidebarSelection tapCategory(const WorkspaceSidebarSelection& current, std::optional<TorrentCategory> category) {
  return {isListFilter(current.filter) ? current.filter : TorrentSidebarFilter::all, category};
}

}  // namespace zarn::WorkspaceSidebar
