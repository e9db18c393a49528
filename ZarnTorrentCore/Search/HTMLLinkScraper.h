#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn::SearchResultParser {

// A page scraped whole, to be kept and filtered by later queries, keeps no more rows
// than this: a hostile page of a few MiB holds hundreds of thousands of links.
inline constexpr std::size_t wholePageRowLimit = 5000;

// Rows for the magnet links of a page, then for its links to .torrent files (relative
// ones resolved against baseURL), each group in page order and each distinct link once.
// Never fails; time and memory stay linear in the page, whatever it holds. Scanning
// stops once `maxRows` rows are made: they are the first that many of the whole list.
std::vector<DiscoverTorrentItem> parseHTMLMagnetAndTorrentLinks(std::string_view html, const std::string& baseURL,
                                                                const std::string& sourceID,
                                                                const std::string& sourceName,
                                                                TorrentCategory defaultCategory,
                                                                std::size_t maxRows = SIZE_MAX);

// The five entities a link may carry in an attribute: &amp; &quot; &#39; &lt; &gt;,
// replaced one after the other over the whole text.
std::string unescapeLinkEntities(std::string_view link);

}  // namespace zarn::SearchResultParser
