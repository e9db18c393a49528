#pragma once

#include <string>
#include <vector>

#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"

namespace zarn::SearchResultParser {

// Every result list the user sees: rows of one torrent merged (when the request asks),
// rows failing the filters dropped, the rest scored against the query and sorted by the
// request's order. A pure function; the same rows and request give the same list.
std::vector<DiscoverTorrentItem> rankFilterAndDeduplicate(const std::vector<DiscoverTorrentItem>& items,
                                                          const DynamicSearchRequest& request);

// "hash:" and the trimmed lower-cased info hash, else "url:" and the trimmed lower-cased
// link without trailing slashes.
std::string duplicateKey(const DiscoverTorrentItem& item);

// Two rows of one torrent as one: the first row's identity, the longer title, the better
// figures, both sources named, a magnet link preferred, the badges' sorted union.
DiscoverTorrentItem mergeDuplicateRows(const DiscoverTorrentItem& first, const DiscoverTorrentItem& second);

// 0 to 100: the whole query in the title (40), the share of query words in it (35), and
// up to 25 for seeders on a log scale.
double relevanceScore(const DiscoverTorrentItem& item, const std::string& query);

}  // namespace zarn::SearchResultParser
