#pragma once

#include <string>
#include <string_view>
#include <vector>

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
std::string unicodeLowercased(std::string_view text);

}  // namespace zarn::SearchResultParser
