/*
 * Turns peer-wire messages into length-prefixed frames and back, and builds and parses the
 * bencoded payloads that extension messages carry. Inbound, scanFrame finds one whole frame in a
 * buffer, decodePayload turns its body into a typed message, and the payload of an Extended
 * message suits parseExtendedHandshake, decodeUTMetadata or decodeUTPex, depending on its
 * extension id. Outbound, the extension builders return an Extended message, which encode and
 * encodeBatch frame through appendEncoded like the rest. No function keeps state between calls,
 * and integers are big-endian throughout. Malformed messages are reported by throwing
 * TorrentError, while a peer-exchange payload that fails to decode just gives an empty list.
 */
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

#include <algorithm>

#include <charconv>
#include <cstdio>

#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

using M = PeerWireMessage;

// Merges several lambdas into one visitor by inheriting their call operators. An exact parameter
// type wins over a generic const auto& one, so a catch-all lambda handles just the alternatives
// that have no lambda of their own.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types have no name to write out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Most significant byte first, whatever the host's byte order: 13 becomes 00 00 00 0D.
void putUInt32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putUInt16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Bytes after the length prefix: the id byte and the payload.
std::size_t bodyLength(const PeerWireMessage& message) {
  // These sizes must agree with what appendEncoded writes, because the prefix goes out before the
  // body and a mismatch would shift every later frame in the stream. A request is 1 id byte plus
  // three 4-byte integers, 13 in all; a piece has 1 + 4 + 4 = 9 bytes ahead of its block. The
  // catch-all covers the messages that are an id and nothing else, so a new message with a payload
  // needs its own line here.
  return std::visit(Overloaded{
                        [](const M::KeepAlive&) -> std::size_t { return 0; },
                        [](const M::Have&) -> std::size_t { return 5; },
                        [](const M::SuggestPiece&) -> std::size_t { return 5; },
                        [](const M::AllowedFast&) -> std::size_t { return 5; },
                        [](const M::Bitfield& m) -> std::size_t { return 1 + m.bits.size(); },
                        [](const M::Request&) -> std::size_t { return 13; },
                        [](const M::Cancel&) -> std::size_t { return 13; },
                        [](const M::RejectRequest&) -> std::size_t { return 13; },
                        [](const M::Piece& m) -> std::size_t { return 9 + m.block.size(); },
                        [](const M::Port&) -> std::size_t { return 3; },
                        [](const M::Extended& m) -> std::size_t { return 2 + m.payload.size(); },
                        [](const auto&) -> std::size_t { return 1; },
                    },
                    message.value);
}

// Being noreturn, it lets callers go on as if the condition they tested no longer holds, with no
// return after the call.
[[noreturn]] void fail(const char* text) { throw TorrentError::peerProtocolError(text); }

// A null value means the key was absent. Zero is refused because the extension protocol uses it to
// switch an extension off and keeps id 0 for the extended handshake itself; above 255 the id would
// not fit its single byte.
std::optional<std::uint8_t> extensionID(const BencodeValue* value) {
  if (!value) return std::nullopt;
  auto n = value->intValue();
  if (!n || *n < 1 || *n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

// A dotted part that is a decimal number from 0 to 255.
std::optional<std::uint8_t> octet(std::string_view part) {
  // The end pointer must reach the end of the part, so "12a" is refused although 12 was parsed.
  // from_chars takes no leading spaces and, for an unsigned target, no minus sign, and it reports
  // a number too large for unsigned through ec.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// The numbers must match the cases of decodePayload. There is no catch-all here on purpose of the
// type check: an alternative added to the message variant fails to compile until it is given an
// id. Only a keep-alive has none, which appendEncoded takes as the sign to stop after the prefix.
std::optional<std::uint8_t> PeerWireMessage::messageID() const {
  return std::visit(Overloaded{
                        [](const KeepAlive&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const Choke&) -> std::optional<std::uint8_t> { return 0; },
                        [](const Unchoke&) -> std::optional<std::uint8_t> { return 1; },
                        [](const Interested&) -> std::optional<std::uint8_t> { return 2; },
                        [](const NotInterested&) -> std::optional<std::uint8_t> { return 3; },
                        [](const Have&) -> std::optional<std::uint8_t> { return 4; },
                        [](const Bitfield&) -> std::optional<std::uint8_t> { return 5; },
                        [](const Request&) -> std::optional<std::uint8_t> { return 6; },
                        [](const Piece&) -> std::optional<std::uint8_t> { return 7; },
                        [](const Cancel&) -> std::optional<std::uint8_t> { return 8; },
                        [](const Port&) -> std::optional<std::uint8_t> { return 9; },
                        [](const SuggestPiece&) -> std::optional<std::uint8_t> { return 13; },
                        [](const HaveAll&) -> std::optional<std::uint8_t> { return 14; },
                        [](const HaveNone&) -> std::optional<std::uint8_t> { return 15; },
                        [](const RejectRequest&) -> std::optional<std::uint8_t> { return 16; },
                        [](const AllowedFast&) -> std::optional<std::uint8_t> { return 17; },
                        [](const Extended&) -> std::optional<std::uint8_t> { return 20; },
                    },
                    value);
}

// A piece is shown by its block size alone, but a bitfield and an extended payload are written out
// in hex, two characters a byte, so their text can grow long.
std::string PeerWireMessage::description() const {
  auto triple = [](const char* name, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ")";
  };
  return std::visit(Overloaded{
                        [](const KeepAlive&) -> std::string { return "keepAlive"; },
                        [](const Choke&) -> std::string { return "choke"; },
                        [](const Unchoke&) -> std::string { return "unchoke"; },
                        [](const Interested&) -> std::string { return "interested"; },
                        [](const NotInterested&) -> std::string { return "notInterested"; },
                        [](const Have& m) -> std::string { return "have(" + std::to_string(m.pieceIndex) + ")"; },
                        [](const Bitfield& m) -> std::string { return "bitfield(" + hexEncode(m.bits) + ")"; },
                        [&](const Request& m) { return triple("request", m.index, m.begin, m.length); },
                        [](const Piece& m) -> std::string {
                          return "piece(" + std::to_string(m.index) + ", " + std::to_string(m.begin) + ", " +
                                 std::to_string(m.block.size()) + " bytes)";
                        },
                        [&](const Cancel& m) { return triple("cancel", m.index, m.begin, m.length); },
                        [](const Port& m) -> std::string { return "port(" + std::to_string(m.port) + ")"; },
                        [](const SuggestPiece& m) -> std::string {
                          return "suggestPiece(" + std::to_string(m.pieceIndex) + ")";
                        },
                        [](const HaveAll&) -> std::string { return "haveAll"; },
                        [](const HaveNone&) -> std::string { return "haveNone"; },
                        [&](const RejectRequest& m) { return triple("rejectRequest", m.index, m.begin, m.length); },
                        [](const AllowedFast& m) -> std::string {
                          return "allowedFast(" + std::to_string(m.pieceIndex) + ")";
                        },
                        [](const Extended& m) -> std::string {
                          return "extended(" + std::to_string(m.extensionID) + ", " + hexEncode(m.payload) + ")";
                        },
                    },
                    value);
}

// MARK: frames

void PeerWireCodec::appendEncoded(const PeerWireMessage& message, Bytes& out) {
  // The prefix counts the id byte and payload but not its own four bytes. A keep-alive therefore
  // ends up as four zero bytes, and the return below leaves it at that.
  putUInt32(out, static_cast<std::uint32_t>(bodyLength(message)));
  auto id = message.messageID();
  if (!id) return;
  out.push_back(*id);
  // Field order here is the wire order that decodePayload reads back at offsets 1, 5 and 9. The
  // catch-all does nothing, since messages without a payload are complete once their id is
  // written.
  std::visit(Overloaded{
                 [&](const M::Have& m) { putUInt32(out, m.pieceIndex); },
                 [&](const M::SuggestPiece& m) { putUInt32(out, m.pieceIndex); },
                 [&](const M::AllowedFast& m) { putUInt32(out, m.pieceIndex); },
                 [&](const M::Bitfield& m) { putBytes(out, m.bits); },
                 [&](const M::Request& m) {
                   putUInt32(out, m.index);
                   putUInt32(out, m.begin);
                   putUInt32(out, m.length);
                 },
                 [&](const M::Cancel& m) {
                   putUInt32(out, m.index);
                   putUInt32(out, m.begin);
                   putUInt32(out, m.length);
                 },
                 [&](const M::RejectRequest& m) {
                   putUInt32(out, m.index);
                   putUInt32(out, m.begin);
                   putUInt32(out, m.length);
                 },
                 [&](const M::Piece& m) {
                   putUInt32(out, m.index);
                   putUInt32(out, m.begin);
                   putBytes(out, m.block);
                 },
                 [&](const M::Port& m) { putUInt16(out, m.port); },
                 [&](const M::Extended& m) {
                   out.push_back(m.extensionID);
                   putBytes(out, m.payload);
                 },
                 [](const auto&) {},
             },
             message.value);
}

// Limits are in the unit of the length prefix, id byte included, so scanFrame can compare the two
// directly. A piece may take 9 + 131,072 = 131,081 bytes.
std::uint32_t PeerWireCodec::maxFrameLength(std::uint8_t id, std::int64_t pieceCount) {
  constexpr std::uint32_t kOtherMessage = 262'144;
  constexpr std::uint32_t kPieceHeader = 9;  // id, index, begin
  constexpr std::uint32_t kMaxBlock = 131'072;
  if (id == 7) return kPieceHeader + kMaxBlock;
  // A bitfield carries one bit per piece, rounded up to whole bytes, plus the id. With 3,000,000
  // pieces that is 1 + 375,000 = 375,001, above the general limit, so it is raised to that unless
  // maxMessageLength is lower. With 1,000 pieces it is 126, and the clamp lifts it to 262,144. A
  // count of zero or less gets the general limit.
  if (id == 5 && pieceCount > 0) {
    const auto bitfield = 1 + (pieceCount + 7) / 8;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bitfield, kOtherMessage, maxMessageLength));
  }
  return kOtherMessage;
}

Bytes PeerWireCodec::encode(const PeerWireMessage& message) {
  Bytes out;
  // The 4 is the length prefix, so the frame is built in a single allocation even when it holds a
  // large block.
  out.reserve(4 + bodyLength(message));
  appendEncoded(message, out);
  return out;
}

Bytes PeerWireCodec::encodeBatch(const std::vector<PeerWireMessage>& messages) {
  Bytes out;
  if (messages.empty()) return out;
  // A guess that suits small messages: a framed request takes 4 + 13 = 17 bytes. Larger messages
  // merely make the buffer grow.
  out.reserve(20 * messages.size());
  for (const auto& m : messages) appendEncoded(m, out);
  return out;
}

// Takes the body without its length prefix, as scanFrame returns it. Each case checks the length
// before it reads, because the integer readers check no bounds. Payloads are copied, so the
// message does not depend on the buffer that body points into.
PeerWireMessage PeerWireCodec::decodePayload(ByteView body) {
  if (body.empty()) return M::KeepAlive{};
  const std::size_t n = body.size();
  auto u32 = [&](std::size_t offset) { return readUInt32(body, offset); };
  switch (body[0]) {
    case 0: return M::Choke{};
    case 1: return M::Unchoke{};
    case 2: return M::Interested{};
    case 3: return M::NotInterested{};
    case 14: return M::HaveAll{};
    case 15: return M::HaveNone{};
    case 4:
      // Messages of fixed layout must match their length exactly, so extra bytes are an error just
      // as missing ones are.
      if (n != 5) fail("Invalid HAVE length");
      return M::Have{u32(1)};
    case 13:
      if (n != 5) fail("Invalid SUGGEST length");
      return M::SuggestPiece{u32(1)};
    case 17:
      if (n != 5) fail("Invalid ALLOWED_FAST length");
      return M::AllowedFast{u32(1)};
    case 6:
      if (n != 13) fail("Invalid REQUEST length");
      return M::Request{u32(1), u32(5), u32(9)};
    case 8:
      if (n != 13) fail("Invalid CANCEL length");
      return M::Cancel{u32(1), u32(5), u32(9)};
    case 16:
      if (n != 13) fail("Invalid REJECT length");
      return M::RejectRequest{u32(1), u32(5), u32(9)};
    case 9:
      if (n != 3) fail("Invalid PORT length");
      return M::Port{readUInt16(body, 1)};
    // Only the bytes are taken over. The piece count is not known here, so whether the bitfield
    // has the right length is left to the caller.
    case 5: return M::Bitfield{Bytes(body.begin() + 1, body.end())};
    case 7:
      // Nine bytes are the id, index and begin, so a piece with an empty block still decodes.
      if (n < 9) fail("Invalid PIECE length");
      return M::Piece{u32(1), u32(5), Bytes(body.begin() + 9, body.end())};
    case 20:
      // The second byte is the extension id. A payload of zero bytes is accepted here, and its
      // meaning is left to the parser for that extension.
      if (n < 2) fail("Invalid EXTENDED length");
      return M::Extended{body[1], Bytes(body.begin() + 2, body.end())};
    default:
      // Ids this client does not speak are skipped like a keep-alive.
      return M::KeepAlive{};
  }
}

// An empty result means that more bytes are needed, and the caller can try again with a longer
// buffer. The returned body is a view into bytes, valid only as long as that buffer is neither
// moved nor freed, and the size is what to drop to reach the next frame. For 00 00 00 05 04 00 00
// 00 07 the body is the last 5 bytes and the size is 9.
std::optional<PeerWireCodec::ScannedFrame> PeerWireCodec::scanFrame(
    ByteView bytes, std::uint32_t maxLength, const std::function<std::uint32_t(std::uint8_t)>& limitForID) {
  if (bytes.size() < 4) return std::nullopt;
  const std::uint32_t length = readUInt32(bytes, 0);
  // Both limits are tested before the check for a complete frame, so an oversized length fails at
  // once instead of making the caller buffer bytes towards it.
  if (length > maxLength) {
    throw TorrentError::peerProtocolError("Message length " + std::to_string(length) + " exceeds safety limit");
  }
  // The id is the fifth byte, which may not have arrived yet; the test then happens on a later
  // call. With length 0 there is no id, and that byte would belong to the next frame. An empty
  // limitForID leaves only the general limit.
  if (length > 0 && bytes.size() > 4 && limitForID) {
    const auto id = bytes[4];
    if (length > limitForID(id)) {
      throw TorrentError::peerProtocolError("Message length " + std::to_string(length) + " too long for message " +
                                            std::to_string(id));
    }
  }
  const std::size_t size = 4 + static_cast<std::size_t>(length);
  if (bytes.size() < size) return std::nullopt;
  return ScannedFrame{bytes.subspan(4, length), size};
}

// MARK: extension protocol

PeerWireMessage PeerWireCodec::makeExtendedHandshake(std::optional<std::int64_t> metadataSize,
                                                     std::optional<std::uint16_t> listenPort, bool enablePEX,
                                                     const std::string& clientVersion) {
  // The "m" dictionary names the ids that the remote must put on messages it sends to us. Leaving
  // out ut_pex tells it that we take no peer exchange.
  std::map<std::string, BencodeValue> m{{"ut_metadata", BencodeValue::integer(localUTMetadataID)}};
  if (enablePEX) m.emplace("ut_pex", BencodeValue::integer(localUTPexID));
  std::map<std::string, BencodeValue> top{
      {"m", BencodeValue::dictionary(std::move(m))},
      {"v", BencodeValue::string(clientVersion)},
      {"reqq", BencodeValue::integer(announcedRequestQueueSize)},
  };
  // Optional keys are left out rather than sent as zero, so a missing size or port and a zero one
  // look the same to the remote.
  if (metadataSize && *metadataSize > 0) top.emplace("metadata_size", BencodeValue::integer(*metadataSize));
  if (listenPort && *listenPort != 0) top.emplace("p", BencodeValue::integer(*listenPort));
  // Extension id 0 marks the handshake; the ids listed in "m" apply to the messages after it.
  return M::Extended{0, BencodeEncoder::encode(BencodeValue::dictionary(std::move(top)))};
}

// Each key is optional, and one that is missing leaves its field at the default. A payload that is
// not a dictionary gives an info with nothing set, but an error from the bencode decoder is passed
// on, unlike in decodeUTPex.
ExtendedHandshakeInfo PeerWireCodec::parseExtendedHandshake(ByteView payload) {
  auto root = BencodeDecoder::decode(payload);
  ExtendedHandshakeInfo info;
  if (!root.dictionaryValue()) return info;
  if (const auto* m = root["m"]) {
    info.utMetadataID = extensionID((*m)["ut_metadata"]);
    info.utPexID = extensionID((*m)["ut_pex"]);
  }
  // The metadata size, like the queue size further down, is handed over as the remote sent it, so
  // a caller has to apply its own range before using it.
  if (const auto* size = root["metadata_size"]) info.metadataSize = size->intValue();
  if (const auto* v = root["v"]) info.clientVersion = v->stringValue();
  if (const auto* p = root["p"]) {
    // The range test keeps the cast to 16 bits lossless; 65,536 would otherwise turn into port 0.
    if (auto port = p->intValue(); port && *port >= 1 && *port <= 65535) {
      info.listenPort = static_cast<std::uint16_t>(*port);
    }
  }
  if (const auto* reqq = root["reqq"]) info.requestQueueSize = reqq->intValue();
  return info;
}

// peerExtensionID is the number the remote chose for ut_metadata in its own handshake, not our
// localUTMetadataID: each side is addressed by the ids it announced.
PeerWireMessage PeerWireCodec::encodeUTMetadata(const UTMetadataMessage& message, std::uint8_t peerExtensionID) {
  using U = UTMetadataMessage;
  Bytes payload;
  std::visit(Overloaded{
                 [&](const U::Request& r) {
                   payload = BencodeEncoder::encode(BencodeValue::dictionary(
                       {{"msg_type", BencodeValue::integer(0)}, {"piece", BencodeValue::integer(r.piece)}}));
                 },
                 [&](const U::Data& d) {
                   payload = BencodeEncoder::encode(BencodeValue::dictionary({{"msg_type", BencodeValue::integer(1)},
                                                                              {"piece", BencodeValue::integer(d.piece)},
                                                                              {"total_size", BencodeValue::integer(d.totalSize)}}));
                   // The metadata slice follows the closing "e" of the dictionary as raw bytes and
                   // is not a bencoded string. That is why decodeUTMetadata needs to know where
                   // the header ends.
                   putBytes(payload, d.payload);
                 },
                 [&](const U::Reject& r) {
                   payload = BencodeEncoder::encode(BencodeValue::dictionary(
                       {{"msg_type", BencodeValue::integer(2)}, {"piece", BencodeValue::integer(r.piece)}}));
                 },
             },
             message.value);
  return M::Extended{peerExtensionID, std::move(payload)};
}

UTMetadataMessage PeerWireCodec::decodeUTMetadata(ByteView payload) {
  // A plain decode does not fit, since a data message has raw bytes after its dictionary. used is
  // the length of that dictionary and so the offset of the slice.
  auto [header, used] = BencodeDecoder::decodePrefix(payload);
  const auto* typeValue = header["msg_type"];
  const auto* pieceValue = header["piece"];
  auto type = typeValue ? typeValue->intValue() : std::nullopt;
  auto piece = pieceValue ? pieceValue->intValue() : std::nullopt;
  // Both values are tested for presence before piece is dereferenced, so a missing key ends here
  // as a malformed header.
  if (!type || !piece || *piece < 0 || *piece > maxMetadataPiece) fail("Malformed ut_metadata header");
  // g++ 12 at -O2 loses that fail() ended the empty case and calls the value maybe
  // uninitialized: a false report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // A request and a reject are complete with the header, and bytes after it are ignored. Only a
  // data message carries on to the code below the switch.
  switch (*type) {
    case 0: return UTMetadataMessage::Request{*piece};
    case 2: return UTMetadataMessage::Reject{*piece};
    case 1: break;
    default: throw TorrentError::peerProtocolError("Unknown ut_metadata msg_type " + std::to_string(*type));
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // With the header d8:msg_typei1e5:piecei0e10:total_sizei20000ee used is 45, so a payload of
  // 16,429 bytes leaves a slice of 16,384.
  Bytes data(payload.begin() + static_cast<std::ptrdiff_t>(used), payload.end());
  // The slice's own length stands in when total_size is absent or not an integer, which is right
  // if the metadata fits in one piece.
  std::int64_t totalSize = static_cast<std::int64_t>(data.size());
  if (const auto* sizeValue = header["total_size"]) {
    if (auto size = sizeValue->intValue()) totalSize = *size;
  }
  // Runs after the fallback, so a slice that supplies its own total is held to the same limit as
  // an announced one.
  if (totalSize < 0 || totalSize > maxMetadataTotalSize) fail("Invalid ut_metadata total_size");
  return UTMetadataMessage::Data{*piece, totalSize, std::move(data)};
}

PeerWireMessage PeerWireCodec::encodeUTPex(const std::vector<DirectPeerEndpoint>& addedIPv4Peers,
                                           std::uint8_t peerExtensionID) {
  auto compact = encodeCompactIPv4Peers(addedIPv4Peers);
  // One zero flag byte per entry. The count comes from the encoded bytes because
  // encodeCompactIPv4Peers may skip peers: three peers with one skipped give 12 bytes and 2 flags.
  // It must also be taken before compact is moved into the dictionary.
  Bytes flags(compact.size() / 6, 0);
  auto payload = BencodeEncoder::encode(BencodeValue::dictionary(
      {{"added", BencodeValue(std::move(compact))}, {"added.f", BencodeValue(std::move(flags))}}));
  return M::Extended{peerExtensionID, std::move(payload)};
}

// Peer exchange is optional, so a payload that cannot be decoded counts as an empty list and does
// not throw the way other malformed messages do. IPv4 peers come first, then IPv6; neither
// duplicates nor flags are looked at.
std::vector<DirectPeerEndpoint> PeerWireCodec::decodeUTPex(ByteView payload) {
  std::vector<DirectPeerEndpoint> peers;
  BencodeValue root;
  try {
    root = BencodeDecoder::decode(payload);
  } catch (const TorrentError&) {
    return peers;
  }
  if (const auto* added = root["added"]; added && added->dataValue()) {
    peers = decodeCompactIPv4Peers(*added->dataValue());
  }
  if (const auto* added6 = root["added6"]; added6 && added6->dataValue()) {
    auto v6 = decodeCompactIPv6Peers(*added6->dataValue());
    peers.insert(peers.end(), std::make_move_iterator(v6.begin()), std::make_move_iterator(v6.end()));
  }
  return peers;
}

// MARK: compact peer lists

Bytes PeerWireCodec::encodeCompactIPv4Peers(const std::vector<DirectPeerEndpoint>& peers) {
  Bytes out;
  out.reserve(6 * peers.size());
  for (const auto& peer : peers) {
    // Port 0 cannot be dialled; the two decoders drop such entries as well.
    if (peer.port == 0) continue;
    std::array<std::uint8_t, 4> address{};
    std::size_t count = 0;
    std::string_view rest = peer.host;
    while (!rest.empty()) {
      auto dot = rest.find('.');
      auto part = rest.substr(0, dot);
      // The last part has no dot after it. Without the npos test, dot + 1 would wrap to 0, rest
      // would stay as it was and the loop would never end.
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
      if (part.empty()) continue;
      auto byte = octet(part);
      if (!byte) continue;
      // count goes on past 4 while the write stops, so "1.2.3.4.5" ends at 5 without touching
      // memory beyond the array.
      if (count < 4) address[count] = *byte;
      ++count;
    }
    // Parts that are not a number from 0 to 255 were not counted, so "10.0.x.1" stops at 3 and is
    // left out. An IPv6 host such as "::1" has no dots, counts 0 and is left out too.
    if (count != 4) continue;
    putBytes(out, address);
    putUInt16(out, peer.port);
  }
  return out;
}

std::vector<DirectPeerEndpoint> PeerWireCodec::decodeCompactIPv4Peers(ByteView data) {
  std::vector<DirectPeerEndpoint> peers;
  const std::size_t entries = data.size() / 6;
  peers.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const auto* e = data.data() + 6 * i;
    auto port = readUInt16(e, 4);
    if (port == 0) continue;
    char host[16];
    std::snprintf(host, sizeof host, "%u.%u.%u.%u", e[0], e[1], e[2], e[3]);
    peers.push_back({host, port});
  }
  return peers;
}

// Each entry is 16 address bytes and a 2-byte port, and a partial one at the end is ignored as for
// IPv4.
std::vector<DirectPeerEndpoint> PeerWireCodec::decodeCompactIPv6Peers(ByteView data) {
  std::vector<DirectPeerEndpoint> peers;
  const std::size_t entries = data.size() / 18;
  peers.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const auto* e = data.data() + 18 * i;
    auto port = readUInt16(e, 16);
    if (port == 0) continue;
    std::string host;
    // Writes all eight groups without leading zeros and never shortens a run of zeros to "::",
    // giving for example 2001:db8:0:0:0:0:0:1. A text comparison with the shortened form of the
    // same address would therefore fail.
    for (std::size_t g = 0; g < 8; ++g) {
      char group[8];
      std::snprintf(group, sizeof group, g == 0 ? "%x" : ":%x", static_cast<unsigned>(readUInt16(e, 2 * g)));
      host += group;
    }
    peers.push_back({std::move(host), port});
  }
  return peers;
}

// MARK: integers

std::array<std::uint8_t, 2> PeerWireCodec::encodeUInt16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::array<std::uint8_t, 4> PeerWireCodec::encodeUInt32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

std::array<std::uint8_t, 8> PeerWireCodec::encodeUInt64(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  // The shift goes from 56 for the first byte down to 0 for the last, which puts the highest byte
  // in front.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  return out;
}

std::uint16_t PeerWireCodec::readUInt16(const std::uint8_t* b, std::size_t offset) {
  // Checks no bounds: the caller must have made sure that offset + 1 lies inside the data. The
  // bytes 1A E1 give 26 * 256 + 225 = 6881.
  return static_cast<std::uint16_t>((b[offset] << 8) | b[offset + 1]);
}

std::uint16_t PeerWireCodec::readUInt16(ByteView bytes, std::size_t offset) { return readUInt16(bytes.data(), offset); }

std::uint32_t PeerWireCodec::readUInt32(const std::uint8_t* b, std::size_t offset) {
  // Each byte is widened to 32 unsigned bits before the shift. Left to the usual promotion to int,
  // a byte of 0x80 or more shifted by 24 would reach the sign bit.
  return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) | (std::uint32_t{b[offset + 2]} << 8) |
         std::uint32_t{b[offset + 3]};
}

// The view's size is not consulted, so four bytes from offset on must exist, as the length checks
// in decodePayload and scanFrame ensure.
std::uint32_t PeerWireCodec::readUInt32(ByteView bytes, std::size_t offset) { return readUInt32(bytes.data(), offset); }

// The high half comes first and is widened before the shift, because shifting a 32-bit value by 32
// is undefined. Eight bytes must be there from offset on.
std::uint64_t PeerWireCodec::readUInt64(ByteView bytes, std::size_t offset) {
  return (std::uint64_t{readUInt32(bytes, offset)} << 32) | readUInt32(bytes, offset + 4);
}

}  // namespace zarn
