#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnTorrentCore/Metadata/InfoHash.h"

// The result parsers share one namespace, SearchResultParser, spread over the files of
// this folder: title classification, feed and catalogue XML, JSON and HTML extraction,
// ranking. What every parser needs to build a row lives here.
namespace zarn::SearchResultParser {

// The 40-digit lower-case info hash of a usable magnet link; nothing for anything else.
std::optional<std::string> extractInfoHashHex(std::string_view text);

// A magnet link for a bare info hash: the title as display name, the public booster
// trackers in their order, no web seeds.
std::string magnetLinkForInfoHash(const InfoHash& infoHash, const std::string& title);

// The size column: decimal units, or an em dash without a size.
std::string sizeDisplayOrDash(const std::optional<std::int64_t>& sizeBytes);

// Whether a link starts with "magnet:" in any letter case.
bool hasMagnetScheme(std::string_view link);

// A stable-within-a-run hash of a text as signed decimal, for ids without an info hash.
std::string textHashID(std::string_view text);

}  // namespace zarn::SearchResultParser
