/*
 * Turns torrent snapshots and the remaining-transfers overview into ready-made strings and flags
 * for the tray panel. rows() takes the short list from ordered() and formats each entry, while
 * summary() works from the overview alone, so its figures do not depend on which rows are listed.
 * Nothing is stored between calls.
 */
#include "ZarnTorrent/Features/Shell/MenuBarTorrentRows.h"

#include <algorithm>
#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"
#include "ZarnTorrent/Features/Shell/ShellCommands.h"

namespace zarn {
namespace {

// The format must consume exactly one double. Output beyond 31 characters is cut, never written
// past the buffer.
std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// The pointers refer to the caller's elements, so they are valid only while that container lives
// unchanged.
std::vector<const TorrentSnapshot*> MenuBarTorrentRows::ordered(const TorrentRows& torrents) {
  std::vector<const TorrentSnapshot*> list;
  list.reserve(torrents.size());
  for (const auto& t : torrents) list.push_back(&t);
  // Only the first eight are wanted: a partial sort, with the engine's order (the
  // pointers' order) breaking ties as a stable sort would.
  const auto before = [](const TorrentSnapshot* a, const TorrentSnapshot* b) {
    // A later key counts only when the earlier ones tie: an inactive remaining download still
    // comes before an active torrent that is not remaining.
    const bool remainingA = a->isRemainingDownload(), remainingB = b->isRemainingDownload();
    if (remainingA != remainingB) return remainingA;
    const bool activeA = isActive(a->status), activeB = isActive(b->status);
    if (activeA != activeB) return activeA;
    if (a->addedAt != b->addedAt) return a->addedAt > b->addedAt;
    return a < b;
  };
  // With three torrents all three are sorted; with 500 only the best eight are put in order and
  // the rest is dropped.
  const auto kept = std::min(list.size(), maxRows);
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(), before);
  list.resize(kept);
  return list;
}

std::vector<MenuBarTorrentRows::Row> MenuBarTorrentRows::rows(const TorrentRows& torrents,
                                                              ZarnLanguage language, const StatusLabel& statusLabel) {
  std::vector<Row> rows;
  for (const TorrentSnapshot* t : ordered(torrents)) {
    Row row;
    row.id = t->id;
    row.name = t->name;
    row.status = t->status;
    row.category = t->category;
    row.progress = t->progress();
    // Rounds to whole percent, so 0.996 already reads "100%".
    row.percentText = formatted("%.0f%%", row.progress * 100);
    // The wanted size leads when part of the torrent is deselected: 300 wanted of 1000 with 100
    // verified leaves 200. Zero falls back to the total.
    const std::int64_t target = t->wantedSizeBytes > 0 ? t->wantedSizeBytes : t->totalSizeBytes;
    // Requiring the target to exceed the verified bytes keeps the difference below positive;
    // otherwise the status label is shown.
    row.showsBytesLeft = t->isRemainingDownload() && t->hasMetadata && target > t->verifiedBytes;
    row.thirdLine = row.showsBytesLeft
                        ? zarnText("Left: ", "Kalan: ", language) + ZarnByteFormatter::format(target - t->verifiedBytes)
                        : statusLabel(t->status);
    if (const auto eta = t->extras().etaSeconds) row.etaText = "ETA " + ZarnByteFormatter::formatDuration(*eta);
    // The symbol shows what a click will do, not the current state.
    row.toggleSymbol = isActive(t->status) ? "pause.fill" : "play.fill";
    row.toggleHelp = TorrentRowCard::pauseOrResumeText(isActive(t->status), language);
    rows.push_back(std::move(row));
  }
  return rows;
}

MenuBarTorrentRows::Summary MenuBarTorrentRows::summary(const RemainingTransfersOverview& overview,
                                                        ZarnLanguage language) {
  Summary s;
  s.showsRemaining = !overview.isEmpty();
  const auto n = std::to_string(overview.totalCount());
  s.remainingCountText = zarnText(n + " remaining", n + " kalan", language);
  // With no known target size the text stays unset rather than showing a zero.
  if (overview.totalTargetBytes >= 1) s.remainingBytesText = "· " + ZarnByteFormatter::format(overview.totalRemainingBytes);
  s.percentText = formatted("%.1f%%", overview.aggregateProgress * 100);
  s.progress = overview.aggregateProgress;
  return s;
}

std::string MenuBarTorrentRows::footerHelp(std::int64_t activeCount, ZarnLanguage language) {
  // Uses the same test as footerSymbol, so the words and the icon cannot disagree.
  return ShellCommands::title(footerPausesAll(activeCount) ? ShellCommand::pauseAll : ShellCommand::resumeAll, language);
}

}  // namespace zarn
