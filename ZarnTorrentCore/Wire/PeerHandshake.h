#pragma once

#include <cstddef>
#include <string_view>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"

namespace zarn {

// The 68-byte opening message of every peer connection: protocol header, reserved
// bits announcing extensions, info hash and the sender's peer id.
struct PeerHandshake {
  static constexpr std::size_t byteLength = 68;
  static constexpr std::string_view protocolString = "BitTorrent protocol";

  InfoHash infoHash;
  Bytes peerID;
  bool supportsExtensions = false;
  bool supportsDHT = false;
  bool supportsFastExtension = false;

  // The peer id is cut or padded with "0" to exactly 20 bytes.
  [[nodiscard]] Bytes encode() const;
  // Reads the first 68 bytes; anything after them is ignored. Throws
  // TorrentError::peerProtocolError.
  static PeerHandshake decode(ByteView bytes);

  friend bool operator==(const PeerHandshake&, const PeerHandshake&) = default;
};

}  // namespace zarn
