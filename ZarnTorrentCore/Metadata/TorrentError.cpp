/*
 * Builds the text that goes with each kind of failure. The constructor composes the message once
 * and stores it, so what() can hand out a pointer into the object without building anything.
 * describeError does the opposite job at the catching end: it turns an exception of unknown type
 * into text for display.
 */
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

// The first n characters of UTF-8 text (whole code points; all of it when shorter).
std::string prefixCharacters(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so no character is cut
    // in half: for "é12" and n = 2 the index stops at byte 3.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

std::string composeMessage(TorrentError::Kind kind, const std::string& detail, std::int64_t pieceIndex) {
  using Kind = TorrentError::Kind;
  // Without a default label, compilers that check switches over enums can report a kind that has
  // no text here.
  switch (kind) {
    case Kind::invalidBencode: return "Invalid Bencode data: " + detail;
    case Kind::invalidMetainfo: return "Invalid .torrent metadata: " + detail;
    case Kind::invalidInfoHash: return "Invalid BitTorrent info_hash: " + detail;
    case Kind::invalidMagnetURI: return "Invalid magnet URI: " + detail;
    case Kind::unsafeFilePath: return "Blocked unsafe torrent file path: " + detail;
    case Kind::fileIOFailed: return "Torrent disk I/O failed: " + detail;
    case Kind::pieceHashMismatch:
      return "SHA-1 integrity check failed for piece #" + std::to_string(pieceIndex) + ".";
    case Kind::trackerError: return "Tracker error: " + detail;
    case Kind::peerProtocolError: return "Peer protocol error: " + detail;
    case Kind::duplicateTorrent:
      return "Torrent is already in the queue (" + prefixCharacters(detail, 8) + "\u2026).";
    case Kind::torrentNotFound: return "Torrent not found: " + detail;
    case Kind::creationFailed: return "Failed to create .torrent file: " + detail;
    case Kind::bencodeDepthExceeded: return "Bencode nesting depth exceeded safety limit.";
  }
  return detail;
}

}  // namespace

// The message is composed from the members because the detail parameter has been moved from by
// then. This relies on message_ being declared last in the class, since members are initialised in
// declaration order.
TorrentError::TorrentError(Kind kind, std::string detail, std::int64_t pieceIndex)
    : kind_(kind), detail_(std::move(detail)), pieceIndex_(pieceIndex),
      message_(composeMessage(kind_, detail_, pieceIndex_)) {}

TorrentError TorrentError::pieceHashMismatch(std::int64_t pieceIndex) {
  return {Kind::pieceHashMismatch, {}, pieceIndex};
}

std::string describeError(const std::exception_ptr& error) {
  try {
    // Rethrowing is the standard way to look inside an exception_ptr; the pointer must not be
    // null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace zarn
