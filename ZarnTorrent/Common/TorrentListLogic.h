#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZarnTorrent/Common/TorrentViewKinds.h"
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The sidebar's counters: overlapping groups, not a partition (a queued torrent is
// also paused, a seeding one also active and completed).
struct TorrentStatusCounts {
  std::int64_t downloading = 0;
  std::int64_t queued = 0;
  std::int64_t seeding = 0;
  std::int64_t active = 0;
  std::int64_t paused = 0;
  std::int64_t completed = 0;
  std::int64_t errors = 0;
  std::map<TorrentCategory, std::int64_t> byCategory;  // categories without torrents are absent
};

// The counters with the remaining downloads, worked out once per published snapshot.
struct TorrentListCounts : TorrentStatusCounts {
  RemainingTransfersOverview remaining = RemainingTransfersOverview::empty;

  static TorrentListCounts count(const TorrentRows& torrents);
};

// The torrents of one snapshot by lower-cased info hash; a later torrent with the same
// hash wins. Holds pointers into the snapshot, so it lives no longer than it.
class TorrentHashIndex {
 public:
  explicit TorrentHashIndex(const TorrentRows& torrents);
  explicit TorrentHashIndex(TorrentRows&&) = delete;  // would point into a temporary
  // Any letter case.
  [[nodiscard]] const TorrentSnapshot* find(std::string_view infoHashHex) const;
  [[nodiscard]] std::size_t size() const { return byHash_.size(); }

 private:
  std::unordered_map<std::string, const TorrentSnapshot*> byHash_;
};

// What the transfer list shows for a filter, category, search text and order.
struct TorrentListQuery {
  TorrentSidebarFilter filter = TorrentSidebarFilter::all;
  std::optional<TorrentCategory> category;
  std::string searchText;
  TorrentSortOrder sortOrder = TorrentSortOrder::dateAdded;
};

// Names compare in the user's locale, letter case aside; true when `a` sorts before `b`.
using TorrentNameOrder = std::function<bool(const std::string& a, const std::string& b)>;

namespace TorrentListLogic {

[[nodiscard]] bool admits(TorrentSidebarFilter filter, TorrentStatus status);
std::vector<TorrentSnapshot> filtered(const TorrentRows& torrents, const TorrentListQuery& query,
                                      const TorrentNameOrder& nameOrder);
// One listed torrent: where it is in `torrents`, for a caller that copies nothing.
struct ListedTorrent {
  const TorrentSnapshot* torrent = nullptr;
  std::size_t at = 0;
};
// The same list in place.
std::vector<ListedTorrent> filteredInPlace(const TorrentRows& torrents, const TorrentListQuery& query,
                                           const TorrentNameOrder& nameOrder);
std::vector<ListedTorrent> filteredInPlace(TorrentRows&&, const TorrentListQuery&, const TorrentNameOrder&) = delete;
// The first of that list without ordering the rest; none when the list is empty.
const TorrentSnapshot* firstListed(const TorrentRows& torrents, const TorrentListQuery& query,
                                   const TorrentNameOrder& nameOrder);
const TorrentSnapshot* firstListed(TorrentRows&&, const TorrentListQuery&, const TorrentNameOrder&) = delete;
// The selected torrent in the whole list, else the first listed one, else none.
std::optional<TorrentSnapshot> selected(const TorrentRows& torrents,
                                        const std::optional<std::string>& selectedID,
                                        const std::vector<TorrentSnapshot>& listed);
// A discover item already queued: by its info hash, else by the hash in its magnet link.
std::optional<TorrentSnapshot> matching(const TorrentHashIndex& index, const std::optional<std::string>& infoHashHex,
                                        bool isMagnet, const std::string& downloadURL);
// The sidebar entry after focusing a torrent from `current`.
TorrentSidebarFilter filterAfterFocus(TorrentSidebarFilter current);
// The sidebar entry after an add that does not keep the current page.
TorrentSidebarFilter filterAfterAdd(TorrentSidebarFilter current);

}  // namespace TorrentListLogic
}  // namespace zarn
