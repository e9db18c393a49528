/*
 * Turns a torrent's file list into what the Files tab shows: a filtered list, one card per file
 * and the texts around them. `tab` takes the texts from `heading`, then passes each file that
 * `shownFiles` lets through to `card`. Everything is computed from the snapshot and the arguments,
 * so no state is kept between calls. The search row's threshold is tested against the full file
 * count in both `heading` and `shownFiles`, so the row and its filter switch on together.
 */
#include "ZarnTorrent/Features/Inspector/InspectorFilesLogic.h"

#include <algorithm>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn::InspectorFilesLogic {
namespace {

std::string joinedPath(const TorrentFileState& file) {
  std::string path;
  for (std::size_t i = 0; i < file.pathComponents.size(); ++i) {
    if (i) path += '/';
    path += file.pathComponents[i];
  }
  return path;
}

// The completed share, capped at 1: 1 for an empty file, 0 below nothing.
double share(const TorrentFileState& file) {
  // Answered before the division, which would otherwise be by zero.
  if (file.length < 1) return 1;
  const double fraction = static_cast<double>(file.completedBytes) / static_cast<double>(file.length);
  if (fraction < 0) return 0;
  return std::min(fraction, 1.0);
}

}  // namespace

// The pointers refer into `torrent.files`, so they are valid only while that snapshot lives and
// its list is unchanged.
std::vector<const TorrentFileState*> shownFiles(const TorrentSnapshot& torrent, const std::string& query,
                                                bool remainingOnly) {
  const bool searchApplies = torrent.files.size() >= searchRowMinimumFiles;
  // Only the filter sees the trimmed text; a query of spaces gives an empty needle, which lets
  // every file pass the search.
  const std::string needle = searchApplies ? unicodeLowercased(trimWhitespaceAndNewlines(query)) : std::string();
  std::vector<const TorrentFileState*> out;
  for (const auto& file : torrent.files) {
    if (remainingOnly && !file.isRemaining()) continue;
    // The match runs over the whole joined path, so a query can name a folder or span a slash:
    // "season 1/ep" finds "Season 1/Ep02.mkv".
    if (!needle.empty() && unicodeLowercased(joinedPath(file)).find(needle) == std::string::npos) continue;
    out.push_back(&file);
  }
  return out;
}

double fillWidth(const TorrentFileState& file, double barWidth) {
  if (file.priority == FilePriority::skip) return barWidth * share(file);
  if (file.length < 1) return barWidth;
  const double fraction = static_cast<double>(file.completedBytes) / static_cast<double>(file.length);
  if (fraction < 0) return 0;
  // On a 200-point bar 1% would be 2 points and is raised to 4, while 50% stays 100. An unstarted
  // file keeps 0, and the outer min keeps a bar narrower than 4 points from overflowing.
  return std::min(barWidth, std::max(fraction > 0 ? 4.0 : 0.0, barWidth * std::min(fraction, 1.0)));
}

InspectorFileCard card(const TorrentFileState& file, const TorrentSnapshot& torrent, ZarnLanguage language) {
  // The colour comes from the torrent's category and status, so all its remaining files share it.
  const ZarnColor statusColor = TorrentTransferPalette::stops(torrent.category, torrent.status).endUI;
  const bool skipped = file.priority == FilePriority::skip;
  const bool remaining = file.isRemaining();
  InspectorFileCard c;
  c.id = file.id;
  c.path = joinedPath(file);
  c.skipped = skipped;
  c.priority = static_cast<int>(file.priority);
  // Skipped is tested before remaining, here and for the state text, so a skipped file looks
  // skipped whatever `isRemaining` says.
  if (skipped) {
    c.symbol = "circle.dashed";
    c.symbolColor = ZarnGlassTokens::textMuted();
  } else if (remaining) {
    c.symbol = "arrow.down.doc.fill";
    c.symbolColor = statusColor;
  } else {
    c.symbol = "checkmark.circle.fill";
    c.symbolColor = ZarnGlassTokens::success();
  }
  c.textColor = skipped ? ZarnGlassTokens::textMuted() : ZarnGlassTokens::textPrimary();
  c.fraction = share(file);
  c.percentText = TorrentLabels::number(c.fraction * 100, 1) + "%";
  c.sizeText = ZarnByteFormatter::format(file.completedBytes) + " / " + ZarnByteFormatter::format(file.length);
  if (skipped) {
    c.stateText = zarnText("Skipped", "Atlandı", language);
    c.stateColor = ZarnGlassTokens::textMuted();
  } else if (remaining) {
    // More completed bytes than the length would give a negative figure; it is shown as zero left.
    const std::string left = ZarnByteFormatter::format(std::max<std::int64_t>(0, file.length - file.completedBytes));
    c.stateText = zarnText("Left: " + left, "Kalan: " + left, language);
    c.stateColor = statusColor;
    c.stateMonospaced = true;
  } else {
    c.stateText = zarnText("Completed", "Tamamlandı", language);
    c.stateColor = ZarnGlassTokens::success();
  }
  c.showsStream = file.isStreamableMedia() && !skipped;
  // One completed byte is enough to reveal a file, even a skipped one; opening also needs it to be
  // neither remaining nor skipped.
  c.showsReveal = file.completedBytes >= 1;
  c.showsOpen = !remaining && file.completedBytes >= 1 && !skipped;
  return c;
}

InspectorFilesTab heading(const TorrentSnapshot& torrent, const std::string& query, ZarnLanguage language) {
  InspectorFilesTab t;
  t.hasFileList = !torrent.files.empty();
  if (!t.hasFileList) return t;
  const std::string all = std::to_string(torrent.files.size());
  // Both segment counts cover the whole torrent, so typing a search does not change them.
  const std::string left = std::to_string(
      std::count_if(torrent.files.begin(), torrent.files.end(), [](const TorrentFileState& f) { return f.isRemaining(); }));
  t.showsSearchRow = torrent.files.size() >= searchRowMinimumFiles;
  // Tests the query as typed, so spaces alone filter nothing yet still offer the clear button.
  t.showsClearButton = t.showsSearchRow && !query.empty();
  t.searchPlaceholder = zarnText("Filter " + all + " files…", all + " dosya içinde ara…", language);
  t.allSegmentText = zarnText("All (" + all + ")", "Tümü (" + all + ")", language);
  t.remainingSegmentText = zarnText("Remaining (" + left + ")", "Kalanlar (" + left + ")", language);
  return t;
}

InspectorFilesTab tab(const TorrentSnapshot& torrent, const std::string& query, bool remainingOnly,
                      ZarnLanguage language) {
  auto t = heading(torrent, query, language);
  if (!t.hasFileList) return t;
  for (const auto* file : shownFiles(torrent, query, remainingOnly)) t.shown.push_back(card(*file, torrent, language));
  // Reached only when the torrent has files, so the empty text means that the filters left none.
  t.showsEmptyText = t.shown.empty();
  return t;
}

}  // namespace zarn::InspectorFilesLogic
