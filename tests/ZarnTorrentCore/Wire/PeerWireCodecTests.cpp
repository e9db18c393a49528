/*
 * Pins the byte format of BitTorrent peer messages by comparing encoder output with hex or bencode
 * literals and decoding hand-written input. It works from the outside in: length-prefixed frames
 * first, then the payloads carried by extended messages (handshake, metadata exchange, peer
 * exchange), then compact peer lists and the big-endian integer helpers. Tables hold either an
 * expected value or an expected error text, and errorText turns a thrown TorrentError into a
 * comparable string. How strict a decoder is varies: some inputs throw, some leave a field unset,
 * and peer lists just skip what they cannot use.
 */
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

#include <gtest/gtest.h>

#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

// GoogleTest finds this through argument-dependent lookup, so it must stay in zarn next to
// PeerWireMessage; inside the unnamed namespace it would not be found and failures would print
// less readable values.
void PrintTo(const PeerWireMessage& m, std::ostream* os) { *os << m.description(); }

namespace {

using M = PeerWireMessage;

// Spaces are dropped so the tables can group digits by field. A malformed literal throws, so a
// typo in a table fails the test instead of comparing against wrong bytes.
Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  auto out = hexDecode(digits);
  if (!out) throw std::invalid_argument("bad hex in test");
  return *out;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The left operand is taken by value, so it can be extended and returned without touching the
// caller's buffer.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns the full description, including the "Peer protocol error: " prefix, rather than the bare
// detail. When f throws nothing the result is "no error", which matches no expected text.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const TorrentError& e) {
    return e.errorDescription();
  }
  return "no error";
}

TEST(PeerWireCodec, EncodesEveryMessageToItsFrame) {
  struct Case {
    PeerWireMessage message;
    const char* frame;
  };
  // A frame is a four-byte big-endian length, an id byte and the payload, and the length counts
  // the id but not itself. For the piece, 1 id byte + 4 index + 4 offset + 3 data = 12, hence
  // 0000000c.
  const Case cases[] = {
      {M::keepAlive(), "00000000"},
      {M::choke(), "00000001 00"},
      {M::unchoke(), "00000001 01"},
      {M::interested(), "00000001 02"},
      {M::notInterested(), "00000001 03"},
      {M::have(0x01020304), "00000005 04 01020304"},
      {M::bitfield(hex("ff80")), "00000003 05 ff80"},
      {M::bitfield({}), "00000001 05"},
      {M::request(1, 16384, 16384), "0000000d 06 00000001 00004000 00004000"},
      {M::piece(2, 32768, bytes("abc")), "0000000c 07 00000002 00008000 616263"},
      {M::cancel(1, 0, 16384), "0000000d 08 00000001 00000000 00004000"},
      {M::port(6881), "00000003 09 1ae1"},
      {M::suggestPiece(7), "00000005 0d 00000007"},
      {M::haveAll(), "00000001 0e"},
      {M::haveNone(), "00000001 0f"},
      {M::rejectRequest(3, 0, 16384), "0000000d 10 00000003 00000000 00004000"},
      {M::allowedFast(9), "00000005 11 00000009"},
      {M::extended(3, {}), "00000002 14 03"},
      {M::extended(0, bytes("de")), "00000004 14 00 6465"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.description());
    auto frame = PeerWireCodec::encode(c.message);
    // Both sides pass through hexEncode, so the spacing in the table does not matter and a
    // mismatch prints as hex.
    EXPECT_EQ(hexEncode(frame), hexEncode(hex(c.frame)));
    // Every message but keep-alive reads back from its body.
    auto decoded = PeerWireCodec::decodePayload(ByteView(frame).subspan(4));
    EXPECT_EQ(decoded, c.message);
  }
}

TEST(PeerWireCodec, BatchPutsFramesBackToBack) {
  EXPECT_TRUE(PeerWireCodec::encodeBatch({}).empty());
  auto batch = PeerWireCodec::encodeBatch({M::interested(), M::have(5), M::keepAlive()});
  // The 18 bytes split into 00000001 02, then 00000005 04 00000005, then the bare 00000000 of the
  // keep-alive, with no separator between them.
  EXPECT_EQ(hexEncode(batch), "000000010200000005040000000500000000");
}

TEST(PeerWireCodec, DecodesBodiesAndRejectsBadLengths) {
  struct Case {
    const char* body;
    std::optional<PeerWireMessage> message;  // none: the error below
    const char* error = "";
  };
  // Bodies start at the id, without the length prefix. Messages with fixed fields need their exact
  // size: a request with 11 bytes after the id fails, and so does a cancel with 13. Piece needs at
  // least its 8 header bytes and extended at least its one id byte, but the data after them may be
  // empty.
  const Case cases[] = {
      {"", M::keepAlive()},
      {"0b", M::keepAlive()},  // unknown ids are skipped
      {"0a 01 02", M::keepAlive()},
      {"12", M::keepAlive()},
      {"13", M::keepAlive()},
      {"15 0000", M::keepAlive()},
      {"ff", M::keepAlive()},
      {"02 ff ff", M::interested()},  // trailing bytes of fixed messages are ignored
      {"00 01", M::choke()},
      {"0e 00", M::haveAll()},
      {"0f 00 00", M::haveNone()},
      {"05", M::bitfield({})},
      {"07 00000001 00000002", M::piece(1, 2, {})},
      {"14 07", M::extended(7, {})},
      {"04 00000001 00", std::nullopt, "Invalid HAVE length"},
      {"04 000001", std::nullopt, "Invalid HAVE length"},
      {"0d 00", std::nullopt, "Invalid SUGGEST length"},
      {"11", std::nullopt, "Invalid ALLOWED_FAST length"},
      {"06 00000001 00000002 000000", std::nullopt, "Invalid REQUEST length"},
      {"08 00000001 00000002 0000000300", std::nullopt, "Invalid CANCEL length"},
      {"10", std::nullopt, "Invalid REJECT length"},
      {"09 1a", std::nullopt, "Invalid PORT length"},
      {"09 1ae1 00", std::nullopt, "Invalid PORT length"},
      {"07 00000001 000000", std::nullopt, "Invalid PIECE length"},
      {"14", std::nullopt, "Invalid EXTENDED length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = hex(c.body);
    if (c.message) {
      EXPECT_EQ(PeerWireCodec::decodePayload(body), *c.message);
    } else {
      EXPECT_EQ(errorText([&] { PeerWireCodec::decodePayload(body); }), std::string("Peer protocol error: ") + c.error);
    }
  }
}

TEST(PeerWireCodec, ExtendedHandshakeCarriesOnlyWhatIsSet) {
  auto full = PeerWireCodec::makeExtendedHandshake(31'235, 6881, true, "ZarnTorrent 1.1.0");
  ASSERT_TRUE(full.as<M::Extended>());
  EXPECT_EQ(full.as<M::Extended>()->extensionID, 0);
  // Bencode dictionaries keep their keys sorted, which fixes the order m, metadata_size, p, reqq,
  // v. String lengths count bytes, so changing the version text also changes its prefix:
  // "ZarnTorrent 1.1.0" is 17.
  EXPECT_EQ(asChars(full.as<M::Extended>()->payload),
            "d1:md11:ut_metadatai1e6:ut_pexi2ee13:metadata_sizei31235e1:pi6881e4:reqqi250e1:v17:ZarnTorrent 1.1.0e");

  // A size or port of zero is left out exactly like a missing one, and switching peer exchange off
  // removes ut_pex from the m dictionary.
  auto bare = PeerWireCodec::makeExtendedHandshake(0, 0, false, "ZarnTorrent 1.1.0");
  EXPECT_EQ(asChars(bare.as<M::Extended>()->payload), "d1:md11:ut_metadatai1ee4:reqqi250e1:v17:ZarnTorrent 1.1.0e");
  auto none = PeerWireCodec::makeExtendedHandshake(std::nullopt, std::nullopt, false, "x");
  EXPECT_EQ(asChars(none.as<M::Extended>()->payload), "d1:md11:ut_metadatai1ee4:reqqi250e1:v1:xe");
  auto negative = PeerWireCodec::makeExtendedHandshake(-4, std::nullopt, false, "x");
  EXPECT_EQ(negative, none);

  auto info = PeerWireCodec::parseExtendedHandshake(full.as<M::Extended>()->payload);
  // The first two values are the ids announced for ut_metadata and ut_pex, so this also ties the
  // encoder's ids 1 and 2 to the fields they are read into.
  EXPECT_EQ(info, (ExtendedHandshakeInfo{1, 2, 31'235, "ZarnTorrent 1.1.0", 6881, 250}));
}

TEST(PeerWireCodec, ParsesExtendedHandshakeFieldByField) {
  struct Case {
    const char* payload;
    ExtendedHandshakeInfo info;
  };
  // A value of the wrong type or outside its range leaves only that field unset. Extension ids 0,
  // 300 and -1 are dropped while 255 is kept, and ports 0 and 70000 are dropped while 65535 is
  // kept. The queue size and metadata size get no such check: -5 and -1 come through unchanged, so
  // code using them cannot assume a positive number.
  const Case cases[] = {
      {"d1:md11:ut_metadatai0e6:ut_pexi300eee", {}},
      {"d1:md11:ut_metadatai255e6:ut_pexi1eee", {255, 1}},
      {"d1:md11:ut_metadata3:abc6:ut_pexi-1eee", {}},
      {"d1:mi5ee", {}},
      {"d1:pi70000ee", {}},
      {"d1:pi0ee", {}},
      {"d1:pi65535ee", {.listenPort = 65535}},
      {"d4:reqqi-5ee", {.requestQueueSize = -5}},
      {"d13:metadata_sizei-1ee", {.metadataSize = -1}},
      {"d13:metadata_size1:xe", {}},
      {"d1:v3:\xc3\xa9xe", {.clientVersion = "\xc3\xa9x"}},          // UTF-8
      {"d1:v2:\xe9xe", {.clientVersion = "\xc3\xa9x"}},              // Latin-1
      {"d1:vi5ee", {}},
      {"li1ei2ee", {}},                                                // not a dictionary
      {"i42e", {}},
      {"d1:pi6881eeTRAILING", {.listenPort = 6881}},                  // bytes after the value are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(PeerWireCodec::parseExtendedHandshake(asBytes(c.payload)), c.info);
  }
  // Truncated or empty bencode throws, unlike a complete value that merely is not a dictionary,
  // which gives an empty result above.
  EXPECT_THROW(PeerWireCodec::parseExtendedHandshake(asBytes("d1:m")), TorrentError);
  EXPECT_THROW(PeerWireCodec::parseExtendedHandshake({}), TorrentError);
}

TEST(PeerWireCodec, MetadataExchangeEncoding) {
  auto request = PeerWireCodec::encodeUTMetadata(UTMetadataMessage::request(3), 9);
  EXPECT_EQ(request, M::extended(9, bytes("d8:msg_typei0e5:piecei3ee")));
  auto reject = PeerWireCodec::encodeUTMetadata(UTMetadataMessage::reject(0), 2);
  EXPECT_EQ(reject, M::extended(2, bytes("d8:msg_typei2e5:piecei0ee")));
  auto data = PeerWireCodec::encodeUTMetadata(UTMetadataMessage::data(1, 20000, bytes("RAW")), 4);
  // The raw piece follows the closing "e" of the dictionary directly, with no length of its own,
  // so a decoder has to know where the bencoded value ended to find it.
  EXPECT_EQ(data, M::extended(4, bytes("d8:msg_typei1e5:piecei1e10:total_sizei20000eeRAW")));
  for (const auto& m : {UTMetadataMessage::request(3), UTMetadataMessage::reject(0),
                        UTMetadataMessage::data(1, 20000, bytes("RAW"))}) {
    // The extension id sits outside the payload, so any id serves for the round trip.
    auto wire = PeerWireCodec::encodeUTMetadata(m, 1);
    EXPECT_EQ(PeerWireCodec::decodeUTMetadata(wire.as<M::Extended>()->payload), m);
  }
}

TEST(PeerWireCodec, MetadataExchangeDecoding) {
  struct Case {
    const char* payload;
    std::optional<UTMetadataMessage> message;
    const char* error = "";
  };
  // When total_size is missing or not an integer, the count of raw bytes stands in for it: ABCD
  // gives 4 and AB gives 2. An integer is range-checked instead, so 16777216 passes while 16777217
  // and -1 throw. The piece index has its own limit, with 65536 accepted and 65537 rejected.
  const Case cases[] = {
      {"d8:msg_typei0e5:piecei65536ee", UTMetadataMessage::request(65536)},
      {"d8:msg_typei2e5:piecei0ee", UTMetadataMessage::reject(0)},
      {"d8:msg_typei1e5:piecei0eeABCD", UTMetadataMessage::data(0, 4, bytes("ABCD"))},
      {"d8:msg_typei1e5:piecei0e10:total_size1:xeAB", UTMetadataMessage::data(0, 2, bytes("AB"))},
      {"d8:msg_typei1e5:piecei2e10:total_sizei16777216ee", UTMetadataMessage::data(2, 16'777'216, {})},
      {"d8:msg_typei0e5:piecei65537ee", std::nullopt, "Peer protocol error: Malformed ut_metadata header"},
      {"d8:msg_typei0e5:piecei-1ee", std::nullopt, "Peer protocol error: Malformed ut_metadata header"},
      {"d5:piecei0ee", std::nullopt, "Peer protocol error: Malformed ut_metadata header"},
      {"d8:msg_typei0e5:piece1:0e", std::nullopt, "Peer protocol error: Malformed ut_metadata header"},
      {"li0ei0ee", std::nullopt, "Peer protocol error: Malformed ut_metadata header"},
      {"d8:msg_typei7e5:piecei1ee", std::nullopt, "Peer protocol error: Unknown ut_metadata msg_type 7"},
      {"d8:msg_typei-3e5:piecei1ee", std::nullopt, "Peer protocol error: Unknown ut_metadata msg_type -3"},
      {"d8:msg_typei1e5:piecei0e10:total_sizei16777217ee", std::nullopt,
       "Peer protocol error: Invalid ut_metadata total_size"},
      {"d8:msg_typei1e5:piecei0e10:total_sizei-1ee", std::nullopt, "Peer protocol error: Invalid ut_metadata total_size"},
      {"d8:msg_type", std::nullopt, "bencode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    if (c.message) {
      EXPECT_EQ(PeerWireCodec::decodeUTMetadata(asBytes(c.payload)), *c.message);
    } else if (std::string_view(c.error) == "bencode") {
      // Here "bencode" is a marker, not expected text: the error comes from parsing, so only its
      // kind is compared. ADD_FAILURE is needed because a decode that throws nothing would
      // otherwise pass unnoticed.
      try {
        PeerWireCodec::decodeUTMetadata(asBytes(c.payload));
        ADD_FAILURE() << "no error";
      } catch (const TorrentError& e) {
        EXPECT_EQ(e.kind(), TorrentError::Kind::invalidBencode);
      }
    } else {
      EXPECT_EQ(errorText([&] { PeerWireCodec::decodeUTMetadata(asBytes(c.payload)); }), c.error);
    }
  }
}

TEST(PeerWireCodec, PeerExchange) {
  // The host name, the IPv6 address and the entry with port 0 are left out. The two remaining
  // peers give 2 × 6 = 12 bytes in added, and added.f must carry one flag byte for each of them,
  // hence its length of 2.
  auto message = PeerWireCodec::encodeUTPex(
      {{"1.2.3.4", 80}, {"example.org", 80}, {"::1", 6881}, {"10.0.0.1", 0}, {"10.0.0.2", 6881}}, 5);
  ASSERT_TRUE(message.as<M::Extended>());
  EXPECT_EQ(message.as<M::Extended>()->extensionID, 5);
  EXPECT_EQ(hexEncode(message.as<M::Extended>()->payload),
            hexEncode(bytes("d5:added12:") + hex("010203040050 0a0000021ae1") + bytes("7:added.f2:") + hex("0000") +
                      bytes("e")));
  EXPECT_EQ(PeerWireCodec::decodeUTPex(message.as<M::Extended>()->payload),
            (std::vector<DirectPeerEndpoint>{{"1.2.3.4", 80}, {"10.0.0.2", 6881}}));

  auto withV6 = bytes("d6:added618:") + hex("20010db8000000000000000000000001 1ae1") + bytes("5:added6:") +
                hex("7f0000011ae2") + bytes("7:dropped6:") + hex("7f0000031ae3") + bytes("e");
  EXPECT_EQ(PeerWireCodec::decodeUTPex(withV6),
            (std::vector<DirectPeerEndpoint>{{"127.0.0.1", 6882}, {"2001:db8:0:0:0:0:0:1", 6881}}));

  // Peer exchange never throws for these payloads: broken bencode, a non-dictionary and a wrongly
  // typed added all give an empty list.
  for (const char* junk : {"", "not bencode", "d5:added", "i5e", "d5:addedi5ee", "le"}) {
    EXPECT_TRUE(PeerWireCodec::decodeUTPex(asBytes(junk)).empty()) << junk;
  }
}

TEST(PeerWireCodec, CompactPeerLists) {
  EXPECT_EQ(hexEncode(PeerWireCodec::encodeCompactIPv4Peers({{"1.2.3.4", 80}})), "010203040050");
  // An entry is skipped, not reported, unless it has four numeric parts of at most 255 and a
  // nonzero port, so the output can hold fewer peers than the input.
  EXPECT_TRUE(PeerWireCodec::encodeCompactIPv4Peers(
                  {{"tracker.example", 80}, {"2001:db8::1", 80}, {"1.2.3.4", 0}, {"1.2.3", 80}, {"1.2.3.4.5", 80},
                   {"256.1.1.1", 80}, {"", 80}})
                  .empty());
  // Empty parts between dots are dropped, as are parts that are not numbers.
  EXPECT_EQ(hexEncode(PeerWireCodec::encodeCompactIPv4Peers({{"10..0.0.1", 1}, {"255.255.255.255", 65535}})),
            "0a0000010001ffffffffffff");

  EXPECT_TRUE(PeerWireCodec::decodeCompactIPv4Peers(hex("0102030400")).empty());
  // Entries are six bytes, four of address and two of port. The 13 bytes here hold two peers, and
  // the odd last byte is ignored.
  EXPECT_EQ(PeerWireCodec::decodeCompactIPv4Peers(hex("010203040050 0a0000011ae1 ff")),
            (std::vector<DirectPeerEndpoint>{{"1.2.3.4", 80}, {"10.0.0.1", 6881}}));
  // An entry with port 0 is skipped but still takes up its six bytes, so the next one is read from
  // the right offset.
  EXPECT_EQ(PeerWireCodec::decodeCompactIPv4Peers(hex("010203040000 ffffffffffff")),
            (std::vector<DirectPeerEndpoint>{{"255.255.255.255", 65535}}));

  EXPECT_TRUE(PeerWireCodec::decodeCompactIPv6Peers(hex("20010db8000000000000000000000001 1a")).empty());
  // Entries are 18 bytes here. The fe80 address is dropped for its zero port, and the single
  // trailing byte is ignored. Addresses are written as eight groups without leading zeros and
  // without "::" shortening, so comparing them as text with a shortened form would fail.
  EXPECT_EQ(PeerWireCodec::decodeCompactIPv6Peers(hex("20010db8000000000000000000000001 1ae1"
                                                      "fe80000000000000021122fffe334455 0000"
                                                      "00000000000000000000000000000001 0050 00")),
            (std::vector<DirectPeerEndpoint>{{"2001:db8:0:0:0:0:0:1", 6881}, {"0:0:0:0:0:0:0:1", 80}}));

  // What trackers hand out round-trips.
  std::vector<DirectPeerEndpoint> peers{{"127.0.0.1", 6881}, {"192.168.1.20", 51413}, {"8.8.4.4", 1}};
  EXPECT_EQ(PeerWireCodec::decodeCompactIPv4Peers(PeerWireCodec::encodeCompactIPv4Peers(peers)), peers);
}

TEST(PeerWireCodec, BigEndianIntegers) {
  auto u16 = PeerWireCodec::encodeUInt16(0x1ae1);
  auto u32 = PeerWireCodec::encodeUInt32(0x01020304);
  auto u64 = PeerWireCodec::encodeUInt64(0x0102030405060708ULL);
  EXPECT_EQ(hexEncode(u16), "1ae1");
  EXPECT_EQ(hexEncode(u32), "01020304");
  EXPECT_EQ(hexEncode(u64), "0102030405060708");
  // The leading ff shifts the number to offset 1, so a reader that ignores its offset or relies on
  // alignment gives a wrong value.
  Bytes buffer = hex("ff 0102030405060708");
  EXPECT_EQ(PeerWireCodec::readUInt16(buffer, 1), 0x0102);
  EXPECT_EQ(PeerWireCodec::readUInt32(buffer, 1), 0x01020304u);
  // Offset 5 covers the last four of the nine bytes, so this read ends exactly at the end of the
  // buffer.
  EXPECT_EQ(PeerWireCodec::readUInt32(buffer.data(), 5), 0x05060708u);
  EXPECT_EQ(PeerWireCodec::readUInt16(buffer.data(), 7), 0x0708);
  EXPECT_EQ(PeerWireCodec::readUInt64(buffer, 1), 0x0102030405060708ULL);
  // With every bit set, a byte that is lost or shifted in too narrow a type would change the
  // result.
  EXPECT_EQ(PeerWireCodec::readUInt64(hex("ffffffffffffffff"), 0), ~0ULL);
}

}  // namespace
}  // namespace zarn
