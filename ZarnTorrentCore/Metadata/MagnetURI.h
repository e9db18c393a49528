#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"

namespace zarn {

// A magnet link. Reading is lenient about everything but the info hash.
struct MagnetURI {
  InfoHash infoHash;
  std::optional<std::string> displayName;
  std::vector<std::string> trackers;  // trimmed, without repeats, first appearance order
  std::optional<std::int64_t> exactLength;
  std::vector<std::string> webSeeds;  // trimmed, repeats kept
  std::vector<DirectPeerEndpoint> directPeers;
  std::string rawURI;  // the link as read, or the canonical link for a value built in code

  // rawURI defaults to buildURI of the other values.
  static MagnetURI make(InfoHash infoHash, std::optional<std::string> displayName = std::nullopt,
                        std::vector<std::string> trackers = {}, std::optional<std::int64_t> exactLength = std::nullopt,
                        std::vector<std::string> webSeeds = {}, std::vector<DirectPeerEndpoint> directPeers = {},
                        std::optional<std::string> rawURI = std::nullopt);

  // Throws TorrentError (invalidMagnetURI, or invalidInfoHash from the hash).
  static MagnetURI parse(std::string_view text);
  static bool isMagnetURI(std::string_view text);
  // Peers named by the link are kept in it ("x.pe"), so a link saved and read again still
  // names them.
  static std::string buildURI(const InfoHash& infoHash, const std::optional<std::string>& displayName,
                              const std::vector<std::string>& trackers, const std::vector<std::string>& webSeeds,
                              const std::vector<DirectPeerEndpoint>& directPeers = {});
  // "host:port" or "[v6]:port" with a port of 1 to 65535; nothing is resolved.
  static std::optional<DirectPeerEndpoint> parsePeerEndpoint(std::string_view text);

  friend bool operator==(const MagnetURI&, const MagnetURI&) = default;
};

}  // namespace zarn
