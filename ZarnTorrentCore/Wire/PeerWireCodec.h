#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"

namespace zarn {

// One message after the handshake. Integers are big-endian on the wire.
struct PeerWireMessage {
  struct KeepAlive {
    friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
  };
  struct Choke {
    friend bool operator==(const Choke&, const Choke&) = default;
  };
  struct Unchoke {
    friend bool operator==(const Unchoke&, const Unchoke&) = default;
  };
  struct Interested {
    friend bool operator==(const Interested&, const Interested&) = default;
  };
  struct NotInterested {
    friend bool operator==(const NotInterested&, const NotInterested&) = default;
  };
  struct Have {
    std::uint32_t pieceIndex = 0;
    friend bool operator==(const Have&, const Have&) = default;
  };
  struct Bitfield {
    Bytes bits;
    friend bool operator==(const Bitfield&, const Bitfield&) = default;
  };
  struct Request {
    std::uint32_t index = 0, begin = 0, length = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct Piece {
    std::uint32_t index = 0, begin = 0;
    Bytes block;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct Cancel {
    std::uint32_t index = 0, begin = 0, length = 0;
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  struct Port {
    std::uint16_t port = 0;
    friend bool operator==(const Port&, const Port&) = default;
  };
  struct SuggestPiece {
    std::uint32_t pieceIndex = 0;
    friend bool operator==(const SuggestPiece&, const SuggestPiece&) = default;
  };
  struct HaveAll {
    friend bool operator==(const HaveAll&, const HaveAll&) = default;
  };
  struct HaveNone {
    friend bool operator==(const HaveNone&, const HaveNone&) = default;
  };
  struct RejectRequest {
    std::uint32_t index = 0, begin = 0, length = 0;
    friend bool operator==(const RejectRequest&, const RejectRequest&) = default;
  };
  struct AllowedFast {
    std::uint32_t pieceIndex = 0;
    friend bool operator==(const AllowedFast&, const AllowedFast&) = default;
  };
  struct Extended {
    std::uint8_t extensionID = 0;
    Bytes payload;
    friend bool operator==(const Extended&, const Extended&) = default;
  };

  using Value = std::variant<KeepAlive, Choke, Unchoke, Interested, NotInterested, Have, Bitfield, Request, Piece,
                             Cancel, Port, SuggestPiece, HaveAll, HaveNone, RejectRequest, AllowedFast, Extended>;
  Value value;

  PeerWireMessage() = default;
  template <typename Case>
    requires std::is_constructible_v<Value, Case&&>
  PeerWireMessage(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: implicit from each case

  static PeerWireMessage keepAlive() { return KeepAlive{}; }
  static PeerWireMessage choke() { return Choke{}; }
  static PeerWireMessage unchoke() { return Unchoke{}; }
  static PeerWireMessage interested() { return Interested{}; }
  static PeerWireMessage notInterested() { return NotInterested{}; }
  static PeerWireMessage have(std::uint32_t pieceIndex) { return Have{pieceIndex}; }
  static PeerWireMessage bitfield(Bytes bits) { return Bitfield{std::move(bits)}; }
  static PeerWireMessage request(std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
    return Request{index, begin, length};
  }
  static PeerWireMessage piece(std::uint32_t index, std::uint32_t begin, Bytes block) {
    return Piece{index, begin, std::move(block)};
  }
  static PeerWireMessage cancel(std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
    return Cancel{index, begin, length};
  }
  static PeerWireMessage port(std::uint16_t port) { return Port{port}; }
  static PeerWireMessage suggestPiece(std::uint32_t pieceIndex) { return SuggestPiece{pieceIndex}; }
  static PeerWireMessage haveAll() { return HaveAll{}; }
  static PeerWireMessage haveNone() { return HaveNone{}; }
  static PeerWireMessage rejectRequest(std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
    return RejectRequest{index, begin, length};
  }
  static PeerWireMessage allowedFast(std::uint32_t pieceIndex) { return AllowedFast{pieceIndex}; }
  static PeerWireMessage extended(std::uint8_t extensionID, Bytes payload) {
    return Extended{extensionID, std::move(payload)};
  }

  template <typename Case>
  [[nodiscard]] const Case* as() const noexcept {
    return std::get_if<Case>(&value);
  }
  template <typename Case>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<Case>(value);
  }

  // The id byte on the wire; none for a keep-alive.
  [[nodiscard]] std::optional<std::uint8_t> messageID() const;
  // Short text for logs and test failures, e.g. "request(3, 16384, 16384)".
  [[nodiscard]] std::string description() const;

  friend bool operator==(const PeerWireMessage&, const PeerWireMessage&) = default;
};

// What a peer's extended handshake announced; each field is absent when the peer
// sent no usable value.
struct ExtendedHandshakeInfo {
  std::optional<std::uint8_t> utMetadataID{};
  std::optional<std::uint8_t> utPexID{};
  std::optional<std::int64_t> metadataSize{};
  std::optional<std::string> clientVersion{};
  std::optional<std::uint16_t> listenPort{};
  std::optional<std::int64_t> requestQueueSize{};

  friend bool operator==(const ExtendedHandshakeInfo&, const ExtendedHandshakeInfo&) = default;
};

// One metadata-exchange message.
struct UTMetadataMessage {
  struct Request {
    std::int64_t piece = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct Data {
    std::int64_t piece = 0;
    std::int64_t totalSize = 0;
    Bytes payload;
    friend bool operator==(const Data&, const Data&) = default;
  };
  struct Reject {
    std::int64_t piece = 0;
    friend bool operator==(const Reject&, const Reject&) = default;
  };
  using Value = std::variant<Request, Data, Reject>;
  Value value;

  // Not `= default`: inside the class a nested case's member initializers are not yet
  // seen, and clang then deletes the variant's default constructor.
  UTMetadataMessage() : value(Request{}) {}
  template <typename Case>
    requires std::is_constructible_v<Value, Case&&>
  UTMetadataMessage(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT

  static UTMetadataMessage request(std::int64_t piece) { return Request{piece}; }
  static UTMetadataMessage data(std::int64_t piece, std::int64_t totalSize, Bytes payload) {
    return Data{piece, totalSize, std::move(payload)};
  }
  static UTMetadataMessage reject(std::int64_t piece) { return Reject{piece}; }

  template <typename Case>
  [[nodiscard]] const Case* as() const noexcept {
    return std::get_if<Case>(&value);
  }

  friend bool operator==(const UTMetadataMessage&, const UTMetadataMessage&) = default;
};

// Stateless encoder and decoder of peer wire messages, the extension protocol's
// messages and compact peer lists; safe to call from any thread. Decoders throw
// TorrentError (peerProtocolError, or the bencode errors passed through).
class PeerWireCodec {
 public:
  PeerWireCodec() = delete;

  static constexpr std::int64_t maxMessageLength = 4'194'304;
  static constexpr std::int64_t metadataPieceSize = 16'384;
  static constexpr std::uint8_t localUTMetadataID = 1;
  static constexpr std::uint8_t localUTPexID = 2;
  static constexpr std::int64_t maxMetadataPiece = 65'536;
  static constexpr std::int64_t maxMetadataTotalSize = 16'777'216;
  static constexpr std::int64_t announcedRequestQueueSize = 250;

  // The longest frame body worth holding for a message id: a block of at most 128 KiB
  // for PIECE, the torrent's bitfield (`pieceCount` 0 while unknown), 256 KiB for any
  // other message. A longer frame only makes us hold its bytes until it ends.
  static std::uint32_t maxFrameLength(std::uint8_t id, std::int64_t pieceCount);

  // The whole frame, length prefix included.
  static Bytes encode(const PeerWireMessage& message);
  // Frames back to back in one buffer, for a single send.
  static Bytes encodeBatch(const std::vector<PeerWireMessage>& messages);
  static void appendEncoded(const PeerWireMessage& message, Bytes& out);
  // The body of one frame (id byte and payload, no length prefix). Unknown ids read
  // as keep-alive.
  static PeerWireMessage decodePayload(ByteView body);

  // One whole frame found at the start of received bytes: its body (empty for a
  // keep-alive) points into those bytes; `size` counts the length prefix too.
  struct ScannedFrame {
    ByteView body;
    std::size_t size = 0;
  };
  // The first frame of `bytes` when all of it has arrived, nothing while it is partial.
  // Throws as soon as the prefix says more than `maxLength`, or, once the id byte is
  // there, more than `limitForID` allows for that id (when given).
  static std::optional<ScannedFrame> scanFrame(ByteView bytes, std::uint32_t maxLength,
                                               const std::function<std::uint32_t(std::uint8_t)>& limitForID = {});

  static PeerWireMessage makeExtendedHandshake(std::optional<std::int64_t> metadataSize,
                                               std::optional<std::uint16_t> listenPort, bool enablePEX,
                                               const std::string& clientVersion);
  // `payload` is the extended message's payload after its extension id byte.
  static ExtendedHandshakeInfo parseExtendedHandshake(ByteView payload);

  static PeerWireMessage encodeUTMetadata(const UTMetadataMessage& message, std::uint8_t peerExtensionID);
  static UTMetadataMessage decodeUTMetadata(ByteView payload);

  static PeerWireMessage encodeUTPex(const std::vector<DirectPeerEndpoint>& addedIPv4Peers,
                                     std::uint8_t peerExtensionID);
  // Never fails: anything unreadable gives fewer (or no) peers.
  static std::vector<DirectPeerEndpoint> decodeUTPex(ByteView payload);

  // 6 bytes per IPv4 peer; peers that are not IPv4 literals with a non-zero port are skipped.
  static Bytes encodeCompactIPv4Peers(const std::vector<DirectPeerEndpoint>& peers);
  // Whole entries only; entries with port 0 are dropped. Never fail.
  static std::vector<DirectPeerEndpoint> decodeCompactIPv4Peers(ByteView data);
  static std::vector<DirectPeerEndpoint> decodeCompactIPv6Peers(ByteView data);

  // Big-endian helpers; the caller guarantees offset + width lies within the bytes.
  static std::array<std::uint8_t, 2> encodeUInt16(std::uint16_t value);
  static std::array<std::uint8_t, 4> encodeUInt32(std::uint32_t value);
  static std::array<std::uint8_t, 8> encodeUInt64(std::uint64_t value);
  static std::uint16_t readUInt16(ByteView bytes, std::size_t offset);
  static std::uint16_t readUInt16(const std::uint8_t* bytes, std::size_t offset);
  static std::uint32_t readUInt32(ByteView bytes, std::size_t offset);
  static std::uint32_t readUInt32(const std::uint8_t* bytes, std::size_t offset);
  static std::uint64_t readUInt64(ByteView bytes, std::size_t offset);
};

}  // namespace zarn
