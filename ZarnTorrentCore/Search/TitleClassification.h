#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn::SearchResultParser {

// The category a title suggests. A fallback other than general wins outright: a
// provider that only lists movies labels every row movies.
TorrentCategory inferCategory(std::string_view title, TorrentCategory fallback);

// At most four badges ("4K", "HDR", "HEVC", "ISO"…), in table order of their first hit.
std::vector<std::string> extractQualityBadges(std::string_view title);

// Full Unicode case mapping (root locale), so "ı" or the "ﬁ" ligature meet ASCII needles
// the way a person reading the title would.
std::string unicodeUppercased(std::string_view text);
// The kit's lower-casing, under the name the search code has always used.
using zarn::unicodeLowercased;

}  // namespace zarn::SearchResultParser
