/*
 * Checks the 68-byte BitTorrent handshake in both directions, building it from a PeerHandshake and
 * reading it back. Tests that need a well-formed frame take one from validHandshake, then inspect
 * it, patch it at a byte offset, cut it short or extend it before decoding. decodeError turns a
 * rejected buffer into its detail text, so failures compare as plain strings. The offsets follow
 * the wire layout: length byte at 0, protocol text at 1, reserved bytes at 20, info hash at 28,
 * peer ID at 48.
 */
#include "ZarnTorrentCore/Wire/PeerHandshake.h"

#include <gtest/gtest.h>

#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

const InfoHash kHash = InfoHash::fromHex("0123456789abcdef0123456789abcdef01234567");

Bytes peerID(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes validHandshake() {
  return PeerHandshake{kHash, peerID("-ZT1100-abcdefghijkl"), true, true, true}.encode();
}

// Returns "no error" when decoding succeeds, so an unexpected success shows up as a string
// mismatch in the caller. An exception of another type is not caught here and fails the running
// test.
std::string decodeError(ByteView bytes) {
  try {
    PeerHandshake::decode(bytes);
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), TorrentError::Kind::peerProtocolError);
    return e.detail();
  }
  return "no error";
}

TEST(PeerHandshake, EncodesTheSixtyEightByteLayout) {
  auto bytes = validHandshake();
  ASSERT_EQ(bytes.size(), 68u);
  EXPECT_EQ(bytes[0], 19);
  EXPECT_EQ(asChars(ByteView(bytes).subspan(1, 19)), "BitTorrent protocol");
  EXPECT_EQ(hexEncode(ByteView(bytes).subspan(28, 20)), kHash.hexString());
  EXPECT_EQ(asChars(ByteView(bytes).subspan(48, 20)), "-ZT1100-abcdefghijkl");
}

TEST(PeerHandshake, ReservedBits) {
  struct Case {
    bool extensions, dht, fast;
    const char* reserved;
  };
  // The hex covers bytes 20 to 27. Extensions set 0x10 in byte 25, while DHT (0x01) and fast
  // (0x04) share byte 27, so both together give 0x05.
  const Case cases[] = {
      {true, true, true, "0000000000100005"},  {false, false, true, "0000000000000004"},
      {false, true, false, "0000000000000001"}, {true, false, false, "0000000000100000"},
      {false, false, false, "0000000000000000"},
  };
  for (const auto& c : cases) {
    PeerHandshake handshake{kHash, peerID("-ZT1100-abcdefghijkl"), c.extensions, c.dht, c.fast};
    auto bytes = handshake.encode();
    EXPECT_EQ(hexEncode(ByteView(bytes).subspan(20, 8)), c.reserved);
    EXPECT_EQ(PeerHandshake::decode(bytes), handshake);
  }
}

TEST(PeerHandshake, ReadsOnlyTheThreeKnownBits) {
  auto bytes = validHandshake();
  // Clears the flags validHandshake switched on, so the results below depend only on the bytes
  // patched next.
  std::fill(bytes.begin() + 20, bytes.begin() + 28, 0);
  bytes[27] = 0xFF;
  // 0xEF is every bit except 0x10, so extensions must read as off even with all neighbouring bits
  // set.
  bytes[25] = 0xEF;
  auto decoded = PeerHandshake::decode(bytes);
  EXPECT_TRUE(decoded.supportsDHT);
  EXPECT_TRUE(decoded.supportsFastExtension);
  EXPECT_FALSE(decoded.supportsExtensions);
  bytes[27] = 0xFA;  // every bit but DHT and fast
  bytes[25] = 0x10;
  bytes[20] = 0xFF;
  decoded = PeerHandshake::decode(bytes);
  EXPECT_FALSE(decoded.supportsDHT);
  EXPECT_FALSE(decoded.supportsFastExtension);
  EXPECT_TRUE(decoded.supportsExtensions);
}

TEST(PeerHandshake, FitsThePeerIDToTwentyBytes) {
  // The ID has 12 characters, so eight ASCII '0' characters, not zero bytes, fill it up to 20.
  auto shortID = PeerHandshake{kHash, peerID("-ZT1100-abcd"), false, false, false}.encode();
  EXPECT_EQ(asChars(ByteView(shortID).subspan(48)), "-ZT1100-abcd00000000");
  auto longID = PeerHandshake{kHash, peerID("-ZT1100-abcdefghijklmnopq"), false, false, false}.encode();
  EXPECT_EQ(longID.size(), 68u);
  EXPECT_EQ(asChars(ByteView(longID).subspan(48)), "-ZT1100-abcdefghijkl");
  auto none = PeerHandshake{kHash, {}, false, false, false}.encode();
  EXPECT_EQ(asChars(ByteView(none).subspan(48)), "00000000000000000000");
}

TEST(PeerHandshake, DecodingFailures) {
  auto good = validHandshake();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* detail;
  };
  // Works on a copy of the good frame, so each case differs from a valid handshake in exactly one
  // byte.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"empty", {}, "Handshake truncated (0 bytes)"},
      {"40 bytes", Bytes(good.begin(), good.begin() + 40), "Handshake truncated (40 bytes)"},
      {"67 bytes", Bytes(good.begin(), good.begin() + 67), "Handshake truncated (67 bytes)"},
      {"pstrlen 18", with(0, 18), "Invalid pstrlen 18"},
      {"pstrlen 255", with(0, 255), "Invalid pstrlen 255"},
      {"letter case", with(1, 'b'), "Invalid protocol header"},
      {"last letter", with(19, 'L'), "Invalid protocol header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeError(c.bytes), c.detail) << c.name;
  }
  // A short buffer is reported as truncated before its header is looked at.
  EXPECT_EQ(decodeError(Bytes(67, 0)), "Handshake truncated (67 bytes)");
}

TEST(PeerHandshake, IgnoresBytesAfterTheHandshake) {
  auto bytes = validHandshake();
  // Bytes 68 to 99 stand for data that follows the handshake in the same buffer; decoding must
  // neither reject nor read it.
  bytes.resize(100, 0xAB);
  auto decoded = PeerHandshake::decode(bytes);
  EXPECT_EQ(decoded.infoHash, kHash);
  EXPECT_EQ(decoded.peerID, peerID("-ZT1100-abcdefghijkl"));
}

}  // namespace
}  // namespace zarn
