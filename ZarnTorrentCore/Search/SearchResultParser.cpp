/*
 * Small helpers for building result rows: they read or create magnet links, format the size column
 * and derive ids from text.
 */
#include "ZarnTorrentCore/Search/SearchResultParser.h"

#include <functional>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Swarm/TrackerAnnouncer.h"

namespace zarn::SearchResultParser {

std::optional<std::string> extractInfoHashHex(std::string_view text) {
  try {
    return MagnetURI::parse(text).infoHash.hexString();
  } catch (const TorrentError&) {
    // Only TorrentError is turned into an empty result; any other exception passes to the caller.
    return std::nullopt;
  }
}

std::string magnetLinkForInfoHash(const InfoHash& infoHash, const std::string& title) {
  return MagnetURI::buildURI(infoHash, title, TrackerAnnouncer::boosterPublicTrackers(), {});
}

std::string sizeDisplayOrDash(const std::optional<std::int64_t>& sizeBytes) {
  // The dash stands for an unknown size; a known size of 0 is still formatted.
  return sizeBytes ? ZarnByteFormatter::format(*sizeBytes) : std::string("\u2014");
}

bool hasMagnetScheme(std::string_view link) {
  constexpr std::string_view kScheme = "magnet:";
  return link.size() >= kScheme.size() && equalsIgnoringASCIICase(link.substr(0, kScheme.size()), kScheme);
}

std::string textHashID(std::string_view text) {
  // The signed cast makes hashes in the upper half of a 64-bit range print as negative numbers, so
  // an id may begin with a minus sign.
  return std::to_string(static_cast<std::int64_t>(std::hash<std::string_view>{}(text)));
}

}  // namespace zarn::SearchResultParser
