// Speaks the wire protocol with an independent client (python3-libtorrent seeding on
// loopback): its handshake and extension handshake must decode, and ours must be good
// enough that it serves metadata and blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

using M = PeerWireMessage;

struct Seed {
  InfoHash infoHash;
  std::uint16_t port = 0;
  std::int64_t metadataSize = 0;
  std::uint32_t pieceLength = 0;
  std::int64_t totalSize = 0;
};


std::optional<Seed> waitForSeed(const std::filesystem::path& statusFile) {
  for (int i = 0; i < 600 && !std::filesystem::exists(statusFile); ++i) std::this_thread::sleep_for(50ms);
  if (!std::filesystem::exists(statusFile)) return std::nullopt;
  std::ifstream in(statusFile);
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseJSON(text.str());
  return Seed{InfoHash::fromHex(json["info_hash"].get<std::string>()), json["port"].get<std::uint16_t>(),
              json["metadata_size"].get<std::int64_t>(), json["piece_length"].get<std::uint32_t>(),
              json["total_size"].get<std::int64_t>()};
}

// Byte i of the seeded file.
std::uint8_t payloadByte(std::int64_t i) { return static_cast<std::uint8_t>((i * 7) % 251); }

// Reads frames until `want` accepts one; other messages (allowed-fast, suggestions,
// peer exchange…) are skipped.
Task<M> readUntil(NWPeerTransport& t, std::function<bool(const M&)> want) {
  for (int i = 0; i < 200; ++i) {
    auto body = co_await t.readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 20s);
    if (!body) continue;
    auto message = PeerWireCodec::decodePayload(*body);
    if (want(message)) co_return message;
  }
  throw std::runtime_error("expected message never came");
}

class LibtorrentInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    process.emplace(std::vector<std::string>{"/usr/bin/python3",
                                             ::zarn::test::sourcePath("/tests/support/peers/libtorrent_seed.py"),
                                             dir.path().string()});
    seed = waitForSeed(dir / "seed.json");
    ASSERT_TRUE(seed) << "the libtorrent seed did not start";
  }

  test::TempDir dir;
  std::optional<test::ServerProcess> process;
  std::optional<Seed> seed;
};

// Plain functions: g++ 12 cannot keep initializer lists inside coroutine frames.
Bytes ourWirePeerID() { return Bytes{'-', 'Z', 'T', '1', '1', '0', '0', '-', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}; }

Bytes metadataRequestAndInterest(std::uint8_t peerMetadataID) {
  return PeerWireCodec::encodeBatch({PeerWireCodec::encodeUTMetadata(UTMetadataMessage::request(0), peerMetadataID),
                                     M::interested(), M::keepAlive()});
}

Bytes twoRequests(std::uint32_t lastPiece, std::uint32_t lastLength) {
  return PeerWireCodec::encodeBatch({M::request(1, 0, 16384), M::request(lastPiece, 0, lastLength)});
}

Task<void> exchangeWithSeed(Seed seed, std::shared_ptr<NWPeerTransport> transport) {
  const Bytes ourID = ourWirePeerID();
  {
    auto& t = *transport;
    co_await t.waitUntilReady(8s);
    // Named values, not temporaries inside co_await: g++ 12 destroys those twice.
    Bytes hello = PeerHandshake{seed.infoHash, ourID, true, true, true}.encode();
    co_await t.send(std::move(hello));
    Bytes reply = co_await t.readExactly(PeerHandshake::byteLength, 10s);
    auto theirs = PeerHandshake::decode(reply);
    EXPECT_EQ(theirs.infoHash, seed.infoHash);
    EXPECT_TRUE(theirs.supportsExtensions);
    EXPECT_TRUE(theirs.supportsFastExtension);
    EXPECT_EQ(theirs.peerID.size(), 20u);
    EXPECT_NE(theirs.peerID, ourID);

    Bytes extendedHello =
        PeerWireCodec::encode(PeerWireCodec::makeExtendedHandshake(std::nullopt, 6881, true, "ZarnTorrent 1.1.0"));
    co_await t.send(std::move(extendedHello));

    // A seed speaking the fast extension announces everything with one message;
    // the extension handshake may come before or after it.
    bool sawHaveAll = false;
    std::optional<ExtendedHandshakeInfo> info;
    co_await readUntil(t, [&](const M& m) {
      if (m.is<M::HaveAll>()) sawHaveAll = true;
      if (auto* b = m.as<M::Bitfield>()) sawHaveAll = !b->bits.empty();
      if (auto* e = m.as<M::Extended>(); e && e->extensionID == 0) info = PeerWireCodec::parseExtendedHandshake(e->payload);
      return sawHaveAll && info;
    });
    EXPECT_TRUE(info->utMetadataID);
    EXPECT_TRUE(info->utPexID);
    EXPECT_EQ(info->metadataSize, seed.metadataSize);
    EXPECT_EQ(info->clientVersion.value_or("").rfind("libtorrent", 0), 0u) << info->clientVersion.value_or("none");
    EXPECT_GT(info->requestQueueSize.value_or(0), 0);

    // It answers a metadata request under the id we announced, and the metadata hashes
    // to the info hash.
    co_await t.send(metadataRequestAndInterest(info->utMetadataID.value_or(1)));
    std::optional<UTMetadataMessage> metadata;
    bool unchoked = false;
    co_await readUntil(t, [&](const M& m) {
      if (m.is<M::Unchoke>()) unchoked = true;
      if (auto* e = m.as<M::Extended>(); e && e->extensionID == PeerWireCodec::localUTMetadataID) {
        metadata = PeerWireCodec::decodeUTMetadata(e->payload);
      }
      return unchoked && metadata;
    });
    auto* data = metadata->as<UTMetadataMessage::Data>();
    if (!data) {
      ADD_FAILURE() << "the metadata request was not answered with data";
      co_return;
    }
    EXPECT_EQ(data->piece, 0);
    EXPECT_EQ(data->totalSize, seed.metadataSize);
    EXPECT_EQ(InfoHash::sha1(data->payload), seed.infoHash);

    // Blocks: a full one and the short last piece, asked for in one batch.
    const auto lastPiece = static_cast<std::uint32_t>((seed.totalSize - 1) / seed.pieceLength);
    const auto lastLength = static_cast<std::uint32_t>(seed.totalSize - std::int64_t{lastPiece} * seed.pieceLength);
    co_await t.send(twoRequests(lastPiece, lastLength));
    std::vector<M::Piece> pieces;
    co_await readUntil(t, [&](const M& m) {
      if (auto* p = m.as<M::Piece>()) pieces.push_back(*p);
      return pieces.size() == 2;
    });
    for (const auto& p : pieces) {
      auto expectedLength = p.index == lastPiece ? lastLength : 16384u;
      EXPECT_EQ(p.block.size(), expectedLength);
      std::int64_t offset = std::int64_t{p.index} * seed.pieceLength + p.begin;
      bool same = true;
      for (std::size_t i = 0; i < p.block.size(); ++i) same = same && p.block[i] == payloadByte(offset + i);
      EXPECT_TRUE(same) << "piece " << p.index;
    }
    t.close();
  }
}

TEST_F(LibtorrentInterop, HandshakesExchangeMetadataAndServeBlocks) {
  asio::io_context io;
  auto transport = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", seed->port);
  test::runAwaitable(io, exchangeWithSeed(*seed, transport));
}

TEST_F(LibtorrentInterop, AWrongInfoHashIsRefused) {
  asio::io_context io;
  auto transport = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", seed->port);
  auto refused = [](std::shared_ptr<NWPeerTransport> t) -> Task<bool> {
    co_await t->waitUntilReady(8s);
    auto other = InfoHash::sha1(asBytes("not this torrent"));
    Bytes hello = PeerHandshake{other, Bytes(20, 'x'), true, false, true}.encode();
    co_await t->send(std::move(hello));
    try {
      co_await t->readExactly(PeerHandshake::byteLength, 10s);
    } catch (const TorrentError&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(test::runAwaitable(io, refused(transport))) << "the seed answered a handshake for a torrent it does not have";
}

}  // namespace
}  // namespace zarn
