/*
 * Checks the texts, equality and exception behaviour of TorrentError. A table pairs errors built
 * by the factory functions with the full message expected, and one loop reads that message through
 * both errorDescription() and what(). The remaining tests compare errors by kind and payload, and
 * catch one through std::exception. The tests share no state, so their order does not matter.
 */
#include "ZarnTorrentCore/Metadata/TorrentError.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(TorrentError, MessagesJoinFixedTextAndDetailUnchanged) {
  struct Case {
    TorrentError error;
    std::string message;
  };
  // Details go in verbatim, so the path " ../a " keeps its outer spaces. duplicateTorrent shows at
  // most eight characters of its argument: the 40-digit hash becomes 01234567 and an ellipsis,
  // "abc" stays whole, and an empty hash leaves the ellipsis alone.
  const Case cases[] = {
      {TorrentError::invalidBencode("x"), "Invalid Bencode data: x"},
      {TorrentError::invalidMetainfo("x"), "Invalid .torrent metadata: x"},
      {TorrentError::invalidInfoHash("x"), "Invalid BitTorrent info_hash: x"},
      {TorrentError::invalidMagnetURI("x"), "Invalid magnet URI: x"},
      {TorrentError::unsafeFilePath(" ../a "), "Blocked unsafe torrent file path:  ../a "},
      {TorrentError::fileIOFailed("x"), "Torrent disk I/O failed: x"},
      {TorrentError::pieceHashMismatch(17), "SHA-1 integrity check failed for piece #17."},
      {TorrentError::pieceHashMismatch(0), "SHA-1 integrity check failed for piece #0."},
      {TorrentError::pieceHashMismatch(-3), "SHA-1 integrity check failed for piece #-3."},
      {TorrentError::trackerError("x"), "Tracker error: x"},
      {TorrentError::peerProtocolError("x"), "Peer protocol error: x"},
      {TorrentError::duplicateTorrent("0123456789abcdef0123456789abcdef01234567"),
       "Torrent is already in the queue (01234567\u2026)."},
      {TorrentError::duplicateTorrent("abc"), "Torrent is already in the queue (abc\u2026)."},
      {TorrentError::duplicateTorrent(""), "Torrent is already in the queue (\u2026)."},
      {TorrentError::torrentNotFound(""), "Torrent not found: "},
      {TorrentError::creationFailed("x"), "Failed to create .torrent file: x"},
      {TorrentError::bencodeDepthExceeded(), "Bencode nesting depth exceeded safety limit."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorDescription(), c.message);
    EXPECT_STREQ(c.error.what(), c.message.c_str());
  }
}

TEST(TorrentError, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(TorrentError::trackerError("a"), TorrentError::trackerError("a"));
  // The same payload under another kind must still differ, or tests that compare errors could
  // accept the wrong failure.
  EXPECT_NE(TorrentError::trackerError("a"), TorrentError::peerProtocolError("a"));
  EXPECT_NE(TorrentError::trackerError("a"), TorrentError::trackerError("b"));
  EXPECT_NE(TorrentError::pieceHashMismatch(3), TorrentError::pieceHashMismatch(4));
  EXPECT_EQ(TorrentError::bencodeDepthExceeded(), TorrentError::bencodeDepthExceeded());
}

TEST(TorrentError, IsCatchableAsStandardException) {
  try {
    // Thrown by value and caught by base reference, so what() still reaches the derived message.
    throw TorrentError::invalidMetainfo("Missing 'info' dictionary");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid .torrent metadata: Missing 'info' dictionary");
  }
}

}  // namespace
}  // namespace zarn
