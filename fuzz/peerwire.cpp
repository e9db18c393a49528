// Feeds arbitrary bytes to every peer wire decoder. Whatever decodes must encode
// back to something that decodes to the same value.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Wire/PeerHandshake.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

using namespace zarn;

namespace {

// Decoding may throw TorrentError, which ends the case quietly. Once a message has decoded, its
// encoding must decode to an equal message; the bytes themselves need not match the input.
void frameBody(ByteView input) {
  try {
    auto message = PeerWireCodec::decodePayload(input);
    auto frame = PeerWireCodec::encode(message);
    // An encoded frame is a 4-byte length and then the body, so a 13-byte frame must announce 9.
    // decodePayload takes the body alone, hence the subspan(4) below.
    if (PeerWireCodec::readUInt32(frame, 0) != frame.size() - 4) std::abort();
    if (!(PeerWireCodec::decodePayload(ByteView(frame).subspan(4)) == message)) std::abort();
  } catch (const TorrentError&) {
  }
}

// Frames found in place in a received stream: each lies within the bytes, respects
// the caps, and a prefix of the stream yields the same frame or none.
void frameScan(ByteView input) {
  if (input.empty()) return;
  // The first byte picks the length cap, from 1 (shift 0) to 8388608 (shift 23): a byte of 26
  // gives shift 2 and a cap of 4. The rest of the input is the stream.
  const std::uint32_t maxLength = 1u << (input[0] % 24);
  auto limit = [](std::uint8_t id) { return PeerWireCodec::maxFrameLength(id, 1000); };
  ByteView rest = input.subspan(1);
  try {
    while (auto frame = PeerWireCodec::scanFrame(rest, maxLength, limit)) {
      if (frame->size != 4 + frame->body.size() || frame->size > rest.size()) std::abort();
      // The body must point into the stream itself, right behind the length, rather than at a
      // copy.
      if (frame->body.size() > maxLength || frame->body.data() != rest.data() + 4) std::abort();
      // The first body byte is the message id that selects the cap; an empty body has no id to
      // look up.
      if (!frame->body.empty() && frame->body.size() > limit(frame->body[0])) std::abort();
      // Cuts short of the whole frame must yield no frame. The step grows with the frame, so at
      // most 16 cuts are tried: 160 bytes step by 11, from 0 to 154.
      for (std::size_t cut = 0; cut < frame->size; cut += 1 + frame->size / 16) {
        if (PeerWireCodec::scanFrame(rest.first(cut), maxLength, limit)) std::abort();
      }
      (void)PeerWireCodec::decodePayload(frame->body);
      // The size check above makes each frame at least 4 bytes, so the scan moves on every round
      // and ends.
      rest = rest.subspan(frame->size);
    }
  } catch (const TorrentError&) {
  }
}

void extensionMessages(ByteView input) {
  try {
    (void)PeerWireCodec::parseExtendedHandshake(input);
  } catch (const TorrentError&) {
  }
  // A separate try block, so input refused as an extended handshake still reaches the metadata
  // decoder.
  try {
    auto message = PeerWireCodec::decodeUTMetadata(input);
    auto wire = PeerWireCodec::encodeUTMetadata(message, 1);
    if (!(PeerWireCodec::decodeUTMetadata(wire.as<PeerWireMessage::Extended>()->payload) == message)) std::abort();
  } catch (const TorrentError&) {
  }
  // Called outside any try block: peer exchange decoding has to cope with arbitrary bytes without
  // throwing.
  auto pex = PeerWireCodec::decodeUTPex(input);
  (void)PeerWireCodec::encodeUTPex(pex, 2);
}

void compactLists(ByteView input) {
  auto v4 = PeerWireCodec::decodeCompactIPv4Peers(input);
  // A compact IPv4 peer takes 6 bytes, 4 of address and 2 of port, so 13 bytes can hold at most
  // two. IPv6 entries take 16 + 2 = 18.
  if (v4.size() > input.size() / 6) std::abort();
  if (!(PeerWireCodec::decodeCompactIPv4Peers(PeerWireCodec::encodeCompactIPv4Peers(v4)) == v4)) std::abort();
  auto v6 = PeerWireCodec::decodeCompactIPv6Peers(input);
  if (v6.size() > input.size() / 18) std::abort();
}

void handshake(ByteView input) {
  try {
    auto h = PeerHandshake::decode(input);
    if (!(PeerHandshake::decode(h.encode()) == h)) std::abort();
  } catch (const TorrentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  frameBody(input);
  frameScan(input);
  extensionMessages(input);
  compactLists(input);
  handshake(input);
  return 0;
}
