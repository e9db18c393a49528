/*
 * Works out what the transfer list and its sidebar show from one snapshot of torrents, without
 * changing that snapshot. A query passes through admitted, which keeps the matching rows in source
 * order, and then through ListOrder, which either sorts them or finds the first one. Counting and
 * filtering group the statuses separately, so the two groupings have to agree. The in-place
 * results and the hash index point into the rows they were given, while the functions returning
 * TorrentSnapshot values hand out copies.
 */
#include "ZarnTorrent/Common/TorrentListLogic.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"

namespace zarn {
namespace {

// Full Unicode lower case, as names and paths are searched.
std::string lower(std::string_view text) {
  std::string out;
  // The needle and the searched fields all pass through here, so both sides of a comparison are
  // folded by the same ICU rules. toUTF8String appends, which is why the output starts empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

}  // namespace

// Makes one pass, raising every counter a status belongs to. One queued, one paused and one
// seeding torrent give queued 1, paused 2, seeding 1, active 1 and completed 1.
TorrentListCounts TorrentListCounts::count(const TorrentRows& torrents) {
  TorrentListCounts counts;
  for (const auto& torrent : torrents) {
    // operator[] creates a missing entry at zero first, so a category appears in the map with its
    // first torrent.
    ++counts.byCategory[torrent.category];
    switch (torrent.status) {
      // These groups mirror admits: a status counted under a heading must also pass that heading's
      // filter, or the sidebar number and the list length would differ. Change both together.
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

// Stores addresses of the caller's rows, so the container must neither reallocate nor change while
// the index is in use. insert_or_assign replaces an earlier entry with the same hash, where insert
// would have kept it.
TorrentHashIndex::TorrentHashIndex(const TorrentRows& torrents) {
  byHash_.reserve(torrents.size());
  // Info hashes are hex: ASCII case folding is all they need.
  for (const auto& torrent : torrents) byHash_.insert_or_assign(asciiLowercased(torrent.infoHashHex), &torrent);
}

// Folds the wanted hash as the constructor folded the keys. Returns null for an unknown hash.
const TorrentSnapshot* TorrentHashIndex::find(std::string_view infoHashHex) const {
  const auto found = byHash_.find(asciiLowercased(infoHashHex));
  return found == byHash_.end() ? nullptr : found->second;
}

namespace TorrentListLogic {

// Filters overlap: a queued torrent passes both queued and paused, and a seeding one passes
// seeding, active and completed. Keep in step with TorrentListCounts::count.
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

// Copies the in-place list, so the result stays usable after `torrents` has gone.
std::vector<TorrentSnapshot> filtered(const TorrentRows& torrents, const TorrentListQuery& query,
                                      const TorrentNameOrder& nameOrder) {
  std::vector<TorrentSnapshot> out;
  const auto kept = filteredInPlace(torrents, query, nameOrder);
  out.reserve(kept.size());
  for (const auto& listed : kept) out.push_back(*listed.torrent);
  return out;
}

namespace {

// A row must pass the status filter, the category and the search text. Source order is kept, and
// the sort and the minimum search both rely on it for ties.
std::vector<ListedTorrent> admitted(const TorrentRows& torrents, const TorrentListQuery& query) {
  // Trimmed and folded once for the whole pass. A search of blanks alone becomes empty and hides
  // nothing.
  const auto needle = lower(trimWhitespaceAndNewlines(query.searchText));
  std::vector<ListedTorrent> kept;
  for (std::size_t at = 0; at < torrents.size(); ++at) {
    const auto& torrent = torrents[at];
    if (!admits(query.filter, torrent.status)) continue;
    if (query.category && torrent.category != *query.category) continue;
    // One hit in the name, the info hash or the save path is enough. The empty test comes first,
    // so no field is folded when there is no search.
    if (!needle.empty() && lower(torrent.name).find(needle) == std::string::npos &&
        lower(torrent.infoHashHex).find(needle) == std::string::npos &&
        lower(torrent.saveDirectoryPath).find(needle) == std::string::npos) {
      continue;
    }
    kept.push_back({&torrent, at});
  }
  return kept;
}

// True when `a` is listed before `b` in the query's order (ties: neither).
struct ListOrder {
  TorrentSortOrder order;
  const TorrentNameOrder& nameOrder;

  // Dates, progress, speeds, size, ratio and health run from high to low; queue position and name
  // run upwards. Comparisons must stay strict, since >= or <= would break the ordering the
  // standard algorithms require.
  bool operator()(const ListedTorrent& la, const ListedTorrent& lb) const {
    using O = TorrentSortOrder;
    const auto& a = *la.torrent;
    const auto& b = *lb.torrent;
    switch (order) {
      case O::dateAdded: return a.addedAt > b.addedAt;
      case O::queueOrder: return a.queuePosition < b.queuePosition;
      case O::progress: return a.progress() > b.progress();
      case O::downloadSpeed: return a.downloadSpeedBytesPerSec > b.downloadSpeedBytesPerSec;
      case O::uploadSpeed: return a.uploadSpeedBytesPerSec > b.uploadSpeedBytesPerSec;
      // Without a name order, names compare byte by byte, which puts "Z" before "a".
      case O::name: return nameOrder ? nameOrder(a.name, b.name) : a.name < b.name;
      case O::size: return a.totalSizeBytes > b.totalSizeBytes;
      case O::ratio: return a.shareRatio() > b.shareRatio();
      case O::health: return a.healthScore > b.healthScore;
    }
    return false;
  }
};

}  // namespace

std::vector<ListedTorrent> filteredInPlace(const TorrentRows& torrents, const TorrentListQuery& query,
                                           const TorrentNameOrder& nameOrder) {
  auto kept = admitted(torrents, query);
  // Stability keeps equal rows in source order, so torrents that all show a speed of 0 do not swap
  // places between refreshes.
  std::stable_sort(kept.begin(), kept.end(), ListOrder{query.sortOrder, nameOrder});
  return kept;
}

// Finds the front row of filteredInPlace in one linear pass. Both must use the same admitted rows
// and the same ListOrder to agree.
const TorrentSnapshot* firstListed(const TorrentRows& torrents, const TorrentListQuery& query,
                                   const TorrentNameOrder& nameOrder) {
  const auto kept = admitted(torrents, query);
  // The first of equal ones, as the stable sort puts it first.
  const auto first = std::min_element(kept.begin(), kept.end(), ListOrder{query.sortOrder, nameOrder});
  return first == kept.end() ? nullptr : first->torrent;
}

// Looks through all torrents, not just the listed ones, so a selection survives a filter that
// hides it. An id that no longer exists falls back to the front of the list.
std::optional<TorrentSnapshot> selected(const TorrentRows& torrents,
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

// Tries the given hash first and parses the link only when that finds nothing. A link that is not
// a magnet carries no hash to compare, so the search ends there.
std::optional<TorrentSnapshot> matching(const TorrentHashIndex& index, const std::optional<std::string>& infoHashHex,
                                        bool isMagnet, const std::string& downloadURL) {
  if (infoHashHex) {
    if (const auto* found = index.find(*infoHashHex)) return *found;
  }
  if (!isMagnet) return std::nullopt;
  // A link that cannot be parsed counts as no match, so the exception stops here.
  try {
    const auto magnet = MagnetURI::parse(downloadURL);
    if (const auto* found = index.find(magnet.infoHash.hexString())) return *found;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Seeding, completed and the pages fall back to the full list; the other entries stay as they are.
TorrentSidebarFilter filterAfterFocus(TorrentSidebarFilter current) {
  using F = TorrentSidebarFilter;
  switch (current) {
    case F::all: case F::downloading: case F::queued: case F::active: case F::paused: case F::errors: return current;
    default: return F::all;
  }
}

// Only the three pages give way to the full list. A status filter stays, even if the new torrent
// does not pass it.
TorrentSidebarFilter filterAfterAdd(TorrentSidebarFilter current) {
  using F = TorrentSidebarFilter;
  switch (current) {
    case F::plugins: case F::settings: case F::versionLogs: return F::all;
    default: return current;
  }
}

}  // namespace TorrentListLogic
}  // namespace zarn
