/*
 * Writes and reads the fixed-layout handshake: encode appends the fields in wire order, and decode
 * checks the length and the protocol header before it picks fields out by offset.
 */
#include "ZarnTorrentCore/Wire/PeerHandshake.h"

#include <algorithm>
#include <string>

#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {
// Offsets follow from the field sizes: 1 length byte and 19 header characters put the reserved
// bytes at 20, 8 of those put the info hash at 28, and its 20 bytes put the peer id at 48.
constexpr std::size_t kReserved = 20;
constexpr std::size_t kInfoHash = 28;
constexpr std::size_t kPeerID = 48;
constexpr std::size_t kPeerIDLength = 20;
constexpr std::uint8_t kExtensionBit = 0x10;  // reserved byte 5
constexpr std::uint8_t kDHTBit = 0x01;        // reserved byte 7
constexpr std::uint8_t kFastBit = 0x04;       // reserved byte 7
}  // namespace

Bytes PeerHandshake::encode() const {
  Bytes out;
  out.reserve(byteLength);
  out.push_back(static_cast<std::uint8_t>(protocolString.size()));
  out.insert(out.end(), protocolString.begin(), protocolString.end());
  std::uint8_t reserved[8] = {};
  if (supportsExtensions) reserved[5] = kExtensionBit;
  if (supportsDHT) reserved[7] |= kDHTBit;
  if (supportsFastExtension) reserved[7] |= kFastBit;
  out.insert(out.end(), std::begin(reserved), std::end(reserved));
  out.insert(out.end(), infoHash.bytes().begin(), infoHash.bytes().end());
  auto idLength = std::min(peerID.size(), kPeerIDLength);
  out.insert(out.end(), peerID.begin(), peerID.begin() + static_cast<std::ptrdiff_t>(idLength));
  // The id is the last field, so padding the whole buffer pads the id: one of 8 bytes ends at
  // offset 56 and gets 12 "0" characters.
  out.resize(byteLength, '0');
  return out;
}

PeerHandshake PeerHandshake::decode(ByteView bytes) {
  // This must come first, since the reads below use fixed offsets without further checks.
  if (bytes.size() < byteLength) {
    throw TorrentError::peerProtocolError("Handshake truncated (" + std::to_string(bytes.size()) + " bytes)");
  }
  if (bytes[0] != protocolString.size()) {
    throw TorrentError::peerProtocolError("Invalid pstrlen " + std::to_string(bytes[0]));
  }
  if (asChars(bytes.subspan(1, protocolString.size())) != protocolString) {
    throw TorrentError::peerProtocolError("Invalid protocol header");
  }
  PeerHandshake handshake;
  handshake.infoHash = InfoHash::fromBytes(bytes.subspan(kInfoHash, 20));
  handshake.peerID.assign(bytes.begin() + kPeerID, bytes.begin() + kPeerID + kPeerIDLength);
  handshake.supportsExtensions = (bytes[kReserved + 5] & kExtensionBit) != 0;
  handshake.supportsDHT = (bytes[kReserved + 7] & kDHTBit) != 0;
  handshake.supportsFastExtension = (bytes[kReserved + 7] & kFastBit) != 0;
  return handshake;
}

}  // namespace zarn
