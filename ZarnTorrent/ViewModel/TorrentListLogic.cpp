/*
 * Derives what the torrent list shows from plain snapshots: sidebar counts, the filtered and
 * sorted rows, the selected torrent and the filter to switch to after an action. Counting also
 * builds an index by lower-cased info hash, which the duplicate lookup in matching relies on. Rows
 * pass the status filter, then the category, then the search text, and are sorted last. Nothing
 * here keeps state between calls.
 */
#include "ZarnTorrent/ViewModel/TorrentListLogic.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"

namespace zarn {
namespace {

// Full Unicode lower case, as names and paths are searched.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

}  // namespace

// One pass fills the counters, and a status may raise several: a seeding torrent adds one each to
// seeding, active and completed. Keep these groups in step with admits, or a sidebar number will
// differ from the rows its filter shows.
TorrentListCounts TorrentListCounts::count(const std::vector<TorrentSnapshot>& torrents) {
  TorrentListCounts counts;
  counts.byInfoHash.reserve(torrents.size());
  for (const auto& torrent : torrents) {
    // Keys are lower-cased, so lookups must lower-case too. If two snapshots share a hash, the
    // later one replaces the earlier in the index, though both are counted.
    counts.byInfoHash.insert_or_assign(lower(torrent.infoHashHex), torrent);
    ++counts.byCategory[torrent.category];
    switch (torrent.status) {
      // A queued torrent also counts as paused, as the paused filter lists it too.
      case TorrentStatus::queued: ++counts.queued, ++counts.paused; break;
      case TorrentStatus::checking:
      case TorrentStatus::fetchingMetadata:
      case TorrentStatus::downloading: ++counts.downloading, ++counts.active; break;
      case TorrentStatus::seeding: ++counts.seeding, ++counts.active, ++counts.completed; break;
      case TorrentStatus::paused: ++counts.paused; break;
      case TorrentStatus::completed: ++counts.completed; break;
      case TorrentStatus::error: ++counts.errors; break;
    }
  }
  counts.remaining = RemainingTransfersOverview::build(torrents);
  return counts;
}

namespace TorrentListLogic {

bool admits(TorrentSidebarFilter filter, TorrentStatus status) {
  using S = TorrentStatus;
  switch (filter) {
    case TorrentSidebarFilter::downloading:
      return status == S::checking || status == S::fetchingMetadata || status == S::downloading;
    case TorrentSidebarFilter::queued: return status == S::queued;
    case TorrentSidebarFilter::seeding: return status == S::seeding;
    case TorrentSidebarFilter::active:
      return status == S::checking || status == S::fetchingMetadata || status == S::downloading || status == S::seeding;
    case TorrentSidebarFilter::paused: return status == S::paused || status == S::queued;
    case TorrentSidebarFilter::completed: return status == S::seeding || status == S::completed;
    case TorrentSidebarFilter::errors: return status == S::error;
    default: return true;  // all, and the pages
  }
}

// Copies the rows that filteredInPlace picks, for callers that need them to outlive the source
// list.
std::vector<TorrentSnapshot> filtered(const std::vector<TorrentSnapshot>& torrents, const TorrentListQuery& query,
                                      const TorrentNameOrder& nameOrder) {
  std::vector<TorrentSnapshot> out;
  const auto kept = filteredInPlace(torrents, query, nameOrder);
  out.reserve(kept.size());
  for (const auto* torrent : kept) out.push_back(*torrent);
  return out;
}

// The returned pointers lead into torrents, so they dangle once that vector is destroyed or
// reallocated.
std::vector<const TorrentSnapshot*> filteredInPlace(const std::vector<TorrentSnapshot>& torrents,
                                                   const TorrentListQuery& query, const TorrentNameOrder& nameOrder) {
  // Trimmed and lower-cased once, ahead of the loop: "  Foo " searches for "foo". Blank text
  // leaves an empty needle, which skips the search test.
  const auto needle = lower(trimWhitespaceAndNewlines(query.searchText));
  std::vector<const TorrentSnapshot*> kept;
  for (const auto& torrent : torrents) {
    if (!admits(query.filter, torrent.status)) continue;
    if (query.category && torrent.category != *query.category) continue;
    // A row is dropped only when name, info hash and save folder all lack the needle.
    if (!needle.empty() && lower(torrent.name).find(needle) == std::string::npos &&
        lower(torrent.infoHashHex).find(needle) == std::string::npos &&
        lower(torrent.saveDirectoryPath).find(needle) == std::string::npos) {
      continue;
    }
    kept.push_back(&torrent);
  }
  using O = TorrentSortOrder;
  // Numbers and dates sort largest or newest first, while queue position and name ascend. Each
  // comparison must stay strict, since answering true for equal rows breaks the sort's contract.
  auto before = [&](const TorrentSnapshot* pa, const TorrentSnapshot* pb) {
    const auto& a = *pa;
    const auto& b = *pb;
    switch (query.sortOrder) {
      case O::dateAdded: return a.addedAt > b.addedAt;
      case O::queueOrder: return a.queuePosition < b.queuePosition;
      case O::progress: return a.progress() > b.progress();
      case O::downloadSpeed: return a.downloadSpeedBytesPerSec > b.downloadSpeedBytesPerSec;
      case O::uploadSpeed: return a.uploadSpeedBytesPerSec > b.uploadSpeedBytesPerSec;
      // Without a supplied name order, names compare by their bytes, so "Z" comes before "a".
      case O::name: return nameOrder ? nameOrder(a.name, b.name) : a.name < b.name;
      case O::size: return a.totalSizeBytes > b.totalSizeBytes;
      case O::ratio: return a.shareRatio() > b.shareRatio();
      case O::health: return a.healthScore > b.healthScore;
    }
    return false;
  };
  // Stable, so rows with equal keys, such as several at zero speed, keep their input order instead
  // of jumping about on each refresh.
  std::stable_sort(kept.begin(), kept.end(), before);
  return kept;
}

// Looks the id up in the full list, so a selected torrent stays selected even when the filter
// hides it. With no id, or one that is gone, the first listed row stands in; an empty list gives
// nothing.
std::optional<TorrentSnapshot> selected(const std::vector<TorrentSnapshot>& torrents,
                                        const std::optional<std::string>& selectedID,
                                        const std::vector<TorrentSnapshot>& listed) {
  if (selectedID) {
    for (const auto& torrent : torrents) {
      if (torrent.id == *selectedID) return torrent;
    }
  }
  if (listed.empty()) return std::nullopt;
  return listed.front();
}

// Tries the given hash first. If that is missing or unknown, a magnet link is parsed for its own
// hash; any other link gives no match.
std::optional<TorrentSnapshot> matching(const TorrentListCounts& counts, const std::optional<std::string>& infoHashHex,
                                        bool isMagnet, const std::string& downloadURL) {
  if (infoHashHex) {
    if (auto found = counts.byInfoHash.find(lower(*infoHashHex)); found != counts.byInfoHash.end()) return found->second;
  }
  if (!isMagnet) return std::nullopt;
  try {
    const auto magnet = MagnetURI::parse(downloadURL);
    if (auto found = counts.byInfoHash.find(lower(magnet.infoHash.hexString())); found != counts.byInfoHash.end()) {
      return found->second;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Seeding, completed and the non-list pages fall back to all; the other filters stay.
TorrentSidebarFilter filterAfterFocus(TorrentSidebarFilter current) {
  using F = TorrentSidebarFilter;
  switch (current) {
    case F::all: case F::downloading: case F::queued: case F::active: case F::paused: case F::errors: return current;
    default: return F::all;
  }
}

// Leaves only the three pages named here; a list filter stays, even one that hides the new
// torrent.
TorrentSidebarFilter filterAfterAdd(TorrentSidebarFilter current) {
  using F = TorrentSidebarFilter;
  switch (current) {
    case F::plugins: case F::settings: case F::versionLogs: return F::all;
    default: return current;
  }
}

}  // namespace TorrentListLogic
}  // namespace zarn
