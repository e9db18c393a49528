// A peer connection against a scripted remote on loopback: the test plays the other
// end of the wire with a transport of its own and checks what the connection sends.
// Protocol timers run on a ManualClock; the remote's reads use real time-outs.
#include "ZarnTorrentCore/Wire/PeerConnection.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

using M = PeerWireMessage;
using test::eventually;
using test::pauseFor;
using test::RecordingSessionDelegate;

Bytes fixedID(std::string_view text) {
  Bytes id(text.begin(), text.end());
  id.resize(20, '0');
  return id;
}
Bytes localID() { return fixedID("-ZN1100-localpeer123"); }
Bytes remoteID() { return fixedID("-qB4620-remotepeer12"); }

// Short names for what the connection sent; the extended handshake is "handshake".
std::string kind(const M& m) {
  if (auto* e = m.as<M::Extended>(); e && e->extensionID == 0) return "handshake";
  return m.description();
}

Task<PeerHandshake> readHandshake(std::shared_ptr<NWPeerTransport> t) {
  Bytes bytes = co_await t->readExactly(PeerHandshake::byteLength, 10s);
  co_return PeerHandshake::decode(bytes);
}

Task<void> sendHandshake(std::shared_ptr<NWPeerTransport> t, InfoHash infoHash, Bytes peerID, bool extensions,
                         bool fast) {
  Bytes hello = PeerHandshake{infoHash, std::move(peerID), extensions, true, fast}.encode();
  co_await t->send(std::move(hello));
}

Task<M> readMessage(std::shared_ptr<NWPeerTransport> t) {
  auto body = co_await t->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 10s);
  if (!body) co_return M::keepAlive();
  co_return PeerWireCodec::decodePayload(*body);
}

// Skips keep-alives and anything `want` turns down; returns the first it accepts.
Task<M> readUntil(std::shared_ptr<NWPeerTransport> t, std::function<bool(const M&)> want) {
  for (int i = 0; i < 1000; ++i) {
    auto m = co_await readMessage(t);
    if (want(m)) co_return m;
  }
  throw std::runtime_error("expected message never came");
}

Task<void> send(std::shared_ptr<NWPeerTransport> t, M message) {
  Bytes bytes = PeerWireCodec::encode(message);
  co_await t->send(std::move(bytes));
}

bool isTimeOut(const TorrentError& e) { return e.detail().find("timed out") != std::string::npos; }

// True when the connection closed the stream (after whatever it had sent).
Task<bool> closedByConnection(std::shared_ptr<NWPeerTransport> t) {
  try {
    for (int i = 0; i < 100; ++i) co_await readMessage(t);
  } catch (const TorrentError& e) {
    co_return !isTimeOut(e);
  }
  co_return false;
}

bool isKeepAlive(const M& m) { return m.is<M::KeepAlive>(); }

std::vector<bool> flags(std::size_t n, std::initializer_list<std::size_t> set) {
  std::vector<bool> out(n, false);
  for (auto i : set) out[i] = true;
  return out;
}

Bytes extendedHandshake(std::int64_t metadataSize, std::int64_t reqq) {
  std::map<std::string, BencodeValue> m{{"ut_metadata", BencodeValue::integer(3)},
                                        {"ut_pex", BencodeValue::integer(4)}};
  std::map<std::string, BencodeValue> top{{"m", BencodeValue::dictionary(m)},
                                          {"v", BencodeValue::string("Remote 2.0")},
                                          {"reqq", BencodeValue::integer(reqq)},
                                          {"metadata_size", BencodeValue::integer(metadataSize)}};
  return BencodeEncoder::encode(BencodeValue::dictionary(top));
}

class PeerConnectionTest : public ::testing::Test {
 protected:
  struct Options {
    std::shared_ptr<PieceManager> manager;
    bool isPrivate = false;
    std::uint16_t listenPort = 6881;
    std::optional<ActiveProxyConfig> proxy;
    bool incoming = false;
    std::optional<std::uint16_t> port;
  };

  std::shared_ptr<PeerConnection> makeConnection(Options o) {
    return PeerConnection::create(ex, "peer-1", "127.0.0.1", o.port.value_or(acceptor.local_endpoint().port()),
                                  o.incoming, sample.metainfo->infoHash, localID(), o.listenPort, o.isPrivate,
                                  o.proxy, o.manager, diskIO, down, up, delegate, clock);
  }

  // A piece manager over the sample torrent; `had` pieces are on disk and counted as had.
  std::shared_ptr<PieceManager> makeManager(const std::vector<bool>& had) {
    std::optional<Bytes> bitfield;
    if (std::find(had.begin(), had.end(), true) != had.end()) {
      test::writeSampleFiles(sample, dir.path());
      bitfield = PieceManager::encodeBitfield(had);
    }
    return PieceManager::create(ex, sample.metainfo, dir.path(), diskIO, bitfield, {}, false, clock);
  }

  Task<std::shared_ptr<NWPeerTransport>> accept() {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable_t<Executor>{});
    co_return NWPeerTransport::accepted(std::move(socket));
  }

  // Dials out, answers the handshake as the remote and returns the remote's end.
  Task<std::shared_ptr<NWPeerTransport>> openOutbound(std::shared_ptr<PeerConnection> connection, bool extensions,
                                                      bool fast, PeerHandshake* ours = nullptr) {
    co_await connection->startOutbound(std::nullopt);
    auto remote = co_await accept();
    auto hello = co_await readHandshake(remote);
    if (ours) *ours = hello;
    co_await sendHandshake(remote, sample.metainfo->infoHash, remoteID(), extensions, fast);
    co_return remote;
  }

  // The listener's part: accepts, reads the remote's handshake, hands over the link.
  Task<std::shared_ptr<NWPeerTransport>> openInbound(std::shared_ptr<PeerConnection> connection, Bytes peerID,
                                                     bool fast) {
    auto remote = NWPeerTransport::connecting(ex, "127.0.0.1", acceptor.local_endpoint().port());
    co_await remote->waitUntilReady(10s);
    auto accepted = co_await accept();
    co_await sendHandshake(remote, sample.metainfo->infoHash, std::move(peerID), true, fast);
    auto theirs = co_await readHandshake(accepted);
    co_await connection->startInbound(accepted, theirs, std::nullopt);
    co_return remote;
  }

  // The opening batch up to and including UNCHOKE.
  Task<std::vector<M>> readOpening(std::shared_ptr<NWPeerTransport> remote) {
    std::vector<M> out;
    for (;;) {
      auto m = co_await readMessage(remote);
      out.push_back(m);
      if (m.is<M::Unchoke>()) co_return out;
    }
  }

  struct OpenLink {
    std::shared_ptr<PeerConnection> connection;
    std::shared_ptr<NWPeerTransport> remote;
  };
  // An outbound link to a fast, extension-speaking remote, past our opening batch.
  Task<OpenLink> openPastOpening(std::shared_ptr<PieceManager> manager) {
    Options o;
    o.manager = std::move(manager);
    auto connection = makeConnection(o);
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_return OpenLink{connection, remote};
  }

  // Opens a link on which the remote offers `availability`, draws our interest and
  // unchokes us; the connection starts requesting.
  Task<std::shared_ptr<NWPeerTransport>> openToDownload(std::shared_ptr<PeerConnection> connection, M availability) {
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, std::move(availability));
    co_await readUntil(remote, [](const M& m) { return m.is<M::Interested>(); });
    co_await send(remote, M::unchoke());
    co_return remote;
  }

  // A link whose remote holds only the last piece and was asked for its one block.
  Task<std::shared_ptr<NWPeerTransport>> openAskedForLastPiece(std::shared_ptr<PeerConnection> connection) {
    auto remote = co_await openToDownload(connection, M::have(2));
    co_await readUntil(remote, [](const M& m) { return m.is<M::Request>(); });
    co_return remote;
  }

  // Round trip through the connection's frame loop: a REQUEST while it has no data
  // comes back rejected (fast extension), so everything sent before was handled.
  // Returns the keep-alives that arrived on the way.
  Task<int> ping(std::shared_ptr<NWPeerTransport> remote) {
    co_await send(remote, M::request(0, 0, 16384));
    int keepAlives = 0;
    co_await readUntil(remote, [&](const M& m) {
      if (isKeepAlive(m)) ++keepAlives;
      return m.is<M::RejectRequest>();
    });
    co_return keepAlives;
  }

  // Waits until the link idles: the frame loop's read time-out and the maintenance
  // tick are the connection's only sleepers then.
  Task<void> settle() {
    if (!co_await eventually([&] { return clock->sleeperCount() == 2; })) {
      throw std::runtime_error("the connection did not settle");
    }
  }

  // Advances the clock by one maintenance tick and waits until the tick has run.
  Task<void> tick() {
    co_await settle();
    clock->advance(PeerConnection::kMaintenanceInterval);
    co_await settle();
  }

  Task<bool> disconnected(int expected = 1) {
    co_return co_await eventually([&] { return delegate->events().disconnects >= expected; });
  }

  Executor ex = test::sharedTestContext().get_executor();
  test::TempHome home;
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>();
  asio::ip::tcp::acceptor acceptor{ex, {asio::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<DiskIOCoordinator> diskIO = std::make_shared<DiskIOCoordinator>(ex, 16 << 20, 16);
  std::shared_ptr<BandwidthThrottle> down = std::make_shared<BandwidthThrottle>(ex, std::nullopt);
  std::shared_ptr<BandwidthThrottle> up = std::make_shared<BandwidthThrottle>(ex, std::nullopt);
  // Three pieces: 32768, 32768 and 4464 bytes; five blocks.
  test::SampleTorrent sample =
      test::makeSampleTorrent("sample", {{{"a.bin"}, 40000}, {{"b.bin"}, 30000}}, 32768);
};

// MARK: - Handshakes and the opening batch

TEST_F(PeerConnectionTest, OpeningBatchVariants) {
  const auto all = flags(3, {0, 1, 2});
  const auto none = flags(3, {});
  const auto some = flags(3, {0, 2});
  std::optional<ActiveProxyConfig> strictProxy =
      ActiveProxyConfig("p", "P", ProxyProtocolKind::socks5, "127.0.0.1", 1, std::nullopt, std::nullopt,
                        /*routePeers*/ false, false, /*strictNoDirectUDP*/ true);
  struct Case {
    const char* name;
    std::optional<std::vector<bool>> had;  // none: magnet link without a piece manager
    bool extensions;
    bool fast;
    bool isPrivate;
    std::uint16_t listenPort;
    bool strict;
    std::vector<std::string> expected;
    bool dhtBit;
    bool pexOffered;
    std::optional<std::uint16_t> advertisedPort;
  };
  const std::vector<Case> cases{
      {"magnet, extensions", std::nullopt, true, true, false, 6881, false, {"handshake", "unchoke"}, true, true, 6881},
      {"magnet, no extensions", std::nullopt, false, true, false, 6881, false, {"unchoke"}, true, true, 6881},
      {"seed to fast peer", all, true, true, false, 6881, false, {"handshake", "haveAll", "unchoke"}, true, true, 6881},
      {"nothing to fast peer", none, true, true, false, 6881, false, {"handshake", "haveNone", "unchoke"}, true, true,
       6881},
      {"nothing to plain peer", none, true, false, false, 6881, false, {"handshake", "unchoke"}, true, true, 6881},
      {"some to fast peer", some, true, true, false, 6881, false, {"handshake", "bitfield(a0)", "unchoke"}, true, true,
       6881},
      {"seed to plain peer", all, false, false, false, 6881, false, {"bitfield(e0)", "unchoke"}, true, true, 6881},
      {"private torrent", none, true, true, true, 6881, false, {"handshake", "haveNone", "unchoke"}, false, false,
       6881},
      {"no listener", std::nullopt, true, true, false, 0, false, {"handshake", "unchoke"}, true, true, std::nullopt},
      {"strict proxy", std::nullopt, true, true, false, 6881, true, {"handshake", "unchoke"}, false, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = delegate->events().disconnects;
    test::runAwaitable([&]() -> Task<void> {
      Options o;
      if (c.had) o.manager = makeManager(*c.had);
      o.isPrivate = c.isPrivate;
      o.listenPort = c.listenPort;
      if (c.strict) o.proxy = strictProxy;
      auto connection = makeConnection(o);
      PeerHandshake ours;
      auto remote = co_await openOutbound(connection, c.extensions, c.fast, &ours);
      EXPECT_EQ(ours.infoHash, sample.metainfo->infoHash);
      EXPECT_EQ(ours.peerID, localID());
      EXPECT_TRUE(ours.supportsExtensions);
      EXPECT_TRUE(ours.supportsFastExtension);
      EXPECT_EQ(ours.supportsDHT, c.dhtBit);

      auto opening = co_await readOpening(remote);
      std::vector<std::string> kinds;
      for (const auto& m : opening) kinds.push_back(kind(m));
      EXPECT_EQ(kinds, c.expected);
      if (c.extensions) {
        auto info = PeerWireCodec::parseExtendedHandshake(opening.front().as<M::Extended>()->payload);
        EXPECT_EQ(info.utMetadataID, std::optional<std::uint8_t>(PeerWireCodec::localUTMetadataID));
        EXPECT_EQ(info.utPexID.has_value(), c.pexOffered);
        EXPECT_EQ(info.listenPort, c.advertisedPort);
        EXPECT_EQ(info.clientVersion, std::optional<std::string>("ZarnTorrent 1.1.0"));
      }
      co_await connection->disconnect();
      EXPECT_TRUE(co_await disconnected(before + 1));
    }());
  }
}

TEST_F(PeerConnectionTest, InboundLinkAnswersWithDHTBitEvenUnderAStrictProxy) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.incoming = true;
    o.proxy = ActiveProxyConfig("p", "P", ProxyProtocolKind::socks5, "127.0.0.1", 1, std::nullopt, std::nullopt,
                                true, true, true);
    o.manager = makeManager(flags(3, {0, 1, 2}));
    auto connection = makeConnection(o);
    auto remote = co_await openInbound(connection, remoteID(), true);
    auto ours = co_await readHandshake(remote);
    EXPECT_EQ(ours.infoHash, sample.metainfo->infoHash);
    EXPECT_TRUE(ours.supportsDHT);
    auto opening = co_await readOpening(remote);
    EXPECT_EQ(opening.size(), 3u);
    EXPECT_EQ(kind(opening.at(1)), "haveAll");
    auto snapshot = co_await connection->snapshot();
    EXPECT_EQ(snapshot.flags, "IF");
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

TEST_F(PeerConnectionTest, RefusedHandshakesEndTheLinkAfterOurHandshakeOnly) {
  struct Case {
    const char* name;
    bool wrongInfoHash;
    bool selfID;
  };
  const std::vector<Case> cases{{"info hash mismatch", true, false}, {"connected to self", false, true}};
  int expectedDisconnects = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::runAwaitable([&]() -> Task<void> {
      auto connection = makeConnection({});
      co_await connection->startOutbound(std::nullopt);
      auto remote = co_await accept();
      co_await readHandshake(remote);
      auto hash = c.wrongInfoHash ? InfoHash::sha1(asBytes("another torrent")) : sample.metainfo->infoHash;
      Bytes theirID = c.selfID ? localID() : remoteID();
      co_await sendHandshake(remote, hash, std::move(theirID), true, true);
      EXPECT_TRUE(co_await closedByConnection(remote));
      EXPECT_TRUE(co_await disconnected(++expectedDisconnects));
    }());
  }
  EXPECT_EQ(delegate->events().disconnects, 2);
}

TEST_F(PeerConnectionTest, InboundSelfConnectionIsClosedWithoutAnswer) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.incoming = true;
    auto connection = makeConnection(o);
    auto remote = co_await openInbound(connection, localID(), true);
    bool closedBeforeHandshake = false;
    try {
      co_await remote->readExactly(PeerHandshake::byteLength, 10s);
    } catch (const TorrentError& e) {
      closedBeforeHandshake = !isTimeOut(e);
    }
    EXPECT_TRUE(closedBeforeHandshake);
    EXPECT_TRUE(co_await disconnected());
  }());
}

TEST_F(PeerConnectionTest, UnusablePortReportsDisconnectWithoutDialling) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.port = 0;
    auto connection = makeConnection(o);
    co_await connection->startOutbound(std::nullopt);
    EXPECT_TRUE(co_await disconnected());
  }());
}

// Through a proxy that routes peers, the link is the tunnel: the remote sees our
// handshake and opening batch arrive from the proxy.
TEST_F(PeerConnectionTest, ProxiedStartTunnelsThroughSOCKS5AndHTTPConnect) {
  if (!test::haveProgram("microsocks") || !test::haveProgram("tinyproxy")) GTEST_SKIP() << "no proxy programs";
  test::SocksServer socks("peer", "secret");
  test::TinyproxyServer tiny;
  const std::vector<ActiveProxyConfig> proxies{
      ActiveProxyConfig("p", "s", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(), "peer", "secret", true, false,
                        false),
      ActiveProxyConfig("p", "h", ProxyProtocolKind::httpConnect, "127.0.0.1", tiny.port(), std::nullopt,
                        std::nullopt, true, false, false)};
  int expected = 0;
  for (const auto& proxy : proxies) {
    SCOPED_TRACE(proxy.displayLabel());
    test::runAwaitable([&]() -> Task<void> {
      Options o;
      o.proxy = proxy;
      auto connection = makeConnection(o);
      PeerHandshake ours;
      auto remote = co_await openOutbound(connection, true, true, &ours);
      EXPECT_EQ(ours.infoHash, sample.metainfo->infoHash);
      EXPECT_TRUE(ours.supportsDHT);
      auto opening = co_await readOpening(remote);
      EXPECT_EQ(opening.size(), 2u);
      co_await connection->disconnect();
      EXPECT_TRUE(co_await disconnected(++expected));
    }());
  }
}

TEST_F(PeerConnectionTest, UnusableProxyEndsTheLinkOnce) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.proxy = ActiveProxyConfig("p", "s", ProxyProtocolKind::socks5, "127.0.0.1", 0, std::nullopt, std::nullopt, true,
                                false, false);
    auto connection = makeConnection(o);
    co_await connection->startOutbound(std::nullopt);
    EXPECT_TRUE(co_await disconnected());
    co_await pauseFor(50ms);
    EXPECT_EQ(delegate->events().disconnects, 1);
  }());
}

// The remote accepts the TCP connection but never answers our handshake.
TEST_F(PeerConnectionTest, DisconnectDuringHandshakeReportsOnce) {
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    co_await connection->startOutbound(std::nullopt);
    auto remote = co_await accept();
    co_await readHandshake(remote);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
    EXPECT_TRUE(co_await closedByConnection(remote));
    co_await connection->disconnect();
    co_await pauseFor(50ms);
    EXPECT_EQ(delegate->events().disconnects, 1);
    auto snapshot = co_await connection->snapshot();
    EXPECT_EQ(snapshot.clientName, "Connecting\u2026");
    EXPECT_EQ(snapshot.flags, "\u00b7");
  }());
}

// MARK: - Time-outs and keep-alives

TEST_F(PeerConnectionTest, IdleLinkClosesAfterTheFrameReadLimit) {
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    // A remote that speaks every 100 s keeps the link.
    for (int i = 0; i < 3; ++i) {
      clock->advance(100s);
      co_await ping(remote);
      co_await settle();
    }
    EXPECT_EQ(delegate->events().disconnects, 0);
    // Then silence: 119 s are tolerated, the 120th ends it.
    clock->advance(119s);
    co_await pauseFor(50ms);
    EXPECT_EQ(delegate->events().disconnects, 0);
    clock->advance(1s);
    EXPECT_TRUE(co_await disconnected());
    EXPECT_TRUE(co_await closedByConnection(remote));
  }());
}

// A remote announcing a 4 MiB PIECE would have us hold 4 MiB per link; the link
// ends as soon as the id shows the frame cannot be what it claims.
TEST_F(PeerConnectionTest, OversizedFrameEndsTheLinkAtItsIDByte) {
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    const auto partialPrefix = PeerWireCodec::encodeUInt32(PeerConnection::kMaxFrameLength - 1);
    Bytes partial(partialPrefix.begin(), partialPrefix.end());
    partial.push_back(7);
    partial.resize(partial.size() + 1000, 0);
    co_await remote->send(std::move(partial));
    EXPECT_TRUE(co_await disconnected());
    EXPECT_TRUE(co_await closedByConnection(remote));
  }());
}

TEST_F(PeerConnectionTest, KeepAlivesFollowTheirScheduleWhateverTheTraffic) {
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    std::vector<int> keepAlivesAt;
    for (int second = 8; second <= 176; second += 8) {
      co_await tick();
      // Traffic after every tick: keep-alives still go out on their own schedule.
      auto count = co_await ping(remote);
      for (int i = 0; i < count; ++i) keepAlivesAt.push_back(second);
    }
    EXPECT_EQ(keepAlivesAt, (std::vector<int>{80, 160}));
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

TEST_F(PeerConnectionTest, UnansweredRequestsAreReleasedAndReplacedAfterTheirTimeOut) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openToDownload(connection, M::haveAll());
    std::set<std::string> first;
    co_await readUntil(remote, [&](const M& m) {
      if (m.is<M::Request>()) first.insert(m.description());
      return first.size() == 5;
    });
    // Ticks at 8 s: nothing is due. At 16 s every request is 15 s old and is asked again.
    co_await tick();
    EXPECT_EQ(co_await connection->inFlightRequestCount(), 5);
    clock->advance(PeerConnection::kMaintenanceInterval);
    std::set<std::string> second;
    co_await readUntil(remote, [&](const M& m) {
      if (m.is<M::Request>()) second.insert(m.description());
      return second.size() == 5;
    });
    EXPECT_EQ(first, second);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// MARK: - Downloading

// The remote serves every request from the sample's bytes. Before that it pushes a
// block nobody asked for, filled with garbage: stored, it would spoil piece 0.
TEST_F(PeerConnectionTest, DownloadsRequestedBlocksAndDropsUnrequestedOnes) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, M::piece(0, 0, Bytes(16384, 0xEE)));
    co_await send(remote, M::haveAll());
    co_await readUntil(remote, [](const M& m) { return m.is<M::Interested>(); });
    co_await send(remote, M::unchoke());
    int served = 0;
    while (served < 5) {
      auto m = co_await readMessage(remote);
      auto* r = m.as<M::Request>();
      if (!r) continue;
      auto offset = static_cast<std::size_t>(r->index) * 32768 + r->begin;
      Bytes block(sample.content.begin() + static_cast<std::ptrdiff_t>(offset),
                  sample.content.begin() + static_cast<std::ptrdiff_t>(offset + r->length));
      co_await send(remote, M::piece(r->index, r->begin, std::move(block)));
      ++served;
    }
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().completedPieces.size() == 3; }));
    // Every received byte is reported, the unrequested block included.
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().downloadedBytes == 70000 + 16384; }));
    auto events = delegate->events();
    EXPECT_TRUE(events.failedPieces.empty());
    auto stats = co_await o.manager->progressStats(240);
    EXPECT_EQ(stats.completedPieces, 3);
    EXPECT_EQ(stats.failedHashPieces, 0);
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir.path()), std::optional<Bytes>(sample.content));
    // With three pieces every block falls in the endgame window.
    EXPECT_EQ(events.endgameBlocks.size(), 5u);
    // Done with the remote: no more interest.
    co_await connection->triggerPipelineRefresh();
    co_await readUntil(remote, [](const M& m) { return m.is<M::NotInterested>(); });
    auto snapshot = co_await connection->snapshot();
    EXPECT_EQ(snapshot.downloadedBytes, 70000 + 16384);
    EXPECT_EQ(snapshot.progress, 1.0);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// Our own disk failing is nobody's fault: no failed check, no strike, the piece is
// simply missing again.
TEST_F(PeerConnectionTest, WriteErrorIsNotAFailedHashCheck) {
  // A file where the torrent's folder belongs: every write below it fails.
  std::ofstream(dir / "sample") << "in the way";
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openToDownload(connection, M::have(2));
    auto m = co_await readUntil(remote, [](const M& m) { return m.is<M::Request>(); });
    auto* r = m.as<M::Request>();
    EXPECT_EQ(r->index, 2u);
    Bytes block = sample.piece(2);
    co_await send(remote, M::piece(2, 0, std::move(block)));
    // Received (the forced report), then verified: the write fails, and the piece is
    // missing again and may be asked for anew.
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().downloadedBytes == 4464; }));
    bool missingAgain = false;
    for (int i = 0; i < 5000 && !missingAgain; ++i) {
      auto onlyLast = flags(3, {2});
      missingAgain = co_await o.manager->isInterested(std::move(onlyLast));
      if (!missingAgain) co_await pauseFor(2ms);
    }
    EXPECT_TRUE(missingAgain);
    co_await connection->triggerPipelineRefresh();
    auto again = co_await readUntil(remote, [](const M& m) { return m.is<M::Request>(); });
    EXPECT_EQ(again.description(), "request(2, 0, 4464)");
    auto stats = co_await o.manager->progressStats(240);
    EXPECT_EQ(stats.completedPieces, 0);
    EXPECT_EQ(stats.failedHashPieces, 0);
    EXPECT_TRUE(delegate->events().failedPieces.empty());
    EXPECT_TRUE(delegate->events().completedPieces.empty());
    // The session hears of it, with the disk error's text.
    auto failures = delegate->events().writeFailures;
    EXPECT_EQ(failures.size(), 1u);
    if (!failures.empty()) {
      EXPECT_EQ(failures[0].first, 2);
      EXPECT_TRUE(failures[0].second.starts_with(TorrentError::fileIOFailed("").errorDescription())) << failures[0].second;
    }
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// The link may end while a piece waits for verification; the piece still completes.
TEST_F(PeerConnectionTest, PieceCompletesThoughTheLinkEndsRightAfterItsLastBlock) {
  delegate->failEndgameCallback = true;
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openAskedForLastPiece(connection);
    co_await send(remote, M::piece(2, 0, sample.piece(2)));
    EXPECT_TRUE(co_await disconnected());
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().completedPieces.size() == 1; }));
    EXPECT_TRUE(co_await o.manager->hasPiece(PieceIndex(2)));
  }());
}

TEST_F(PeerConnectionTest, BadPieceIsReportedWithItsContributors) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openAskedForLastPiece(connection);
    co_await send(remote, M::piece(2, 0, Bytes(4464, 0x11)));
    EXPECT_TRUE(co_await eventually([&] { return !delegate->events().failedPieces.empty(); }));
    auto failed = delegate->events().failedPieces.front();
    EXPECT_EQ(failed.first, 2);
    EXPECT_EQ(failed.second, std::vector<std::string>{"127.0.0.1"});
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

TEST_F(PeerConnectionTest, ChokeReleasesEveryRequestAndUnchokeAsksAgain) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {}));
    auto connection = makeConnection(o);
    auto remote = co_await openToDownload(connection, M::haveAll());
    int requests = 0;
    co_await readUntil(remote, [&](const M& m) { return m.is<M::Request>() && ++requests == 5; });
    co_await send(remote, M::choke());
    co_await ping(remote);
    EXPECT_EQ(co_await connection->inFlightRequestCount(), 0);
    co_await send(remote, M::unchoke());
    requests = 0;
    co_await readUntil(remote, [&](const M& m) { return m.is<M::Request>() && ++requests == 5; });
    EXPECT_EQ(co_await connection->inFlightRequestCount(), 5);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// A remote may only hand back what it was asked for: a REJECT for a block that
// another link is fetching must not make the block look free again.
TEST_F(PeerConnectionTest, RejectForABlockNotAskedOfThisPeerReleasesNothing) {
  test::runAwaitable([&]() -> Task<void> {
    auto manager = makeManager(flags(3, {}));
    auto link = co_await openPastOpening(manager);
    auto connection = link.connection;
    auto remote = link.remote;
    // Another link takes the first free block.
    const auto all = flags(3, {0, 1, 2});
    auto elsewhere = co_await manager->nextBlockRequests(all, {}, 1);
    EXPECT_EQ(elsewhere.size(), 1u);
    if (elsewhere.empty()) co_return;
    const auto block = elsewhere.front();
    co_await send(remote,
                  M::rejectRequest(static_cast<std::uint32_t>(block.pieceIndex.raw()),
                                   static_cast<std::uint32_t>(block.begin), static_cast<std::uint32_t>(block.length)));
    co_await ping(remote);
    auto next = co_await manager->nextBlockRequests(all, {}, 1);
    EXPECT_EQ(next.size(), 1u);
    if (!next.empty()) {
      EXPECT_FALSE(next.front() == block);
    }
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// MARK: - Uploading

// A remote that asks for blocks (or metadata) and never reads the answers fills the
// socket buffers; the link must still end instead of waiting for ever to hand the
// next answer over.
TEST_F(PeerConnectionTest, RemoteThatStopsReadingDoesNotHoldTheLinkForEver) {
  delegate->metadataSlice = std::make_pair(std::int64_t{16384}, Bytes(16384, 'm'));
  struct Case {
    const char* name;
    std::function<Bytes()> flood;
  } cases[] = {
      {"blocks",
       [] {
         Bytes requests;
         for (int i = 0; i < 8000; ++i) {
           auto frame = PeerWireCodec::encode(M::request(0, 0, 32768));
           requests.insert(requests.end(), frame.begin(), frame.end());
         }
         return requests;
       }},
      {"metadata",
       [] {
         std::vector<M> requests{M::extended(0, extendedHandshake(16384, 250))};
         for (int i = 0; i < 2000; ++i) {
           requests.push_back(PeerWireCodec::encodeUTMetadata(UTMetadataMessage::request(0),
                                                              PeerWireCodec::localUTMetadataID));
         }
         return PeerWireCodec::encodeBatch(requests);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = delegate->events().disconnects;
    test::runAwaitable([&]() -> Task<void> {
      auto seed = makeManager(flags(3, {0, 1, 2}));
      auto link = co_await openPastOpening(seed);
      auto remote = link.remote;
      co_await remote->send(c.flood());
      // Time passes until the link gives up (or the test does, after about 30 s).
      for (int i = 0; i < 1500 && delegate->events().disconnects == before; ++i) {
        clock->advance(PeerConnection::kMaintenanceInterval);
        co_await pauseFor(20ms);
      }
      EXPECT_EQ(delegate->events().disconnects, before + 1);
      remote->close();
    }());
  }
}

TEST_F(PeerConnectionTest, ServesRequestsWithinLimits) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {0, 1}));
    auto connection = makeConnection(o);
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, M::interested());
    // Too long and zero-length requests and a piece we lack are rejected, in order.
    co_await send(remote, M::request(0, 0, 131073));
    co_await send(remote, M::request(0, 0, 0));
    co_await send(remote, M::request(2, 0, 4464));
    for (const char* expected :
         {"rejectRequest(0, 0, 131073)", "rejectRequest(0, 0, 0)", "rejectRequest(2, 0, 4464)"}) {
      auto m = co_await readUntil(remote, [](const M& m) { return !isKeepAlive(m); });
      EXPECT_EQ(m.description(), expected);
    }
    co_await send(remote, M::request(1, 16384, 16384));
    auto m = co_await readUntil(remote, [](const M& m) { return !isKeepAlive(m); });
    auto* piece = m.as<M::Piece>();
    if (!piece) throw std::runtime_error("expected a piece, got " + m.description());
    EXPECT_EQ(piece->index, 1u);
    EXPECT_EQ(piece->begin, 16384u);
    EXPECT_EQ(piece->block, Bytes(sample.content.begin() + 49152, sample.content.begin() + 65536));
    // A whole piece in one request.
    co_await send(remote, M::request(0, 0, 32768));
    m = co_await readUntil(remote, [](const M& m) { return !isKeepAlive(m); });
    EXPECT_EQ(m.as<M::Piece>() ? m.as<M::Piece>()->block : Bytes{}, sample.piece(0));
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
    // Pending upload bytes are flushed at the end of the link.
    EXPECT_EQ(delegate->events().uploadedBytes, 16384 + 32768);
    auto snapshot = co_await connection->snapshot();
    EXPECT_EQ(snapshot.uploadedBytes, 16384 + 32768);
  }());
}

// MARK: - Extensions


// Blocks nobody asked for: counted in the transfer rate all the same.
Bytes manyBlocks(int count) {
  std::vector<M> messages;
  for (int i = 0; i < count; ++i) messages.push_back(M::piece(static_cast<std::uint32_t>(i), 0, Bytes(16384, 7)));
  return PeerWireCodec::encodeBatch(messages);
}

std::vector<DirectPeerEndpoint> manyPeers(int n) {
  std::vector<DirectPeerEndpoint> out;
  for (int i = 0; i < n; ++i) out.push_back({"10.0.0." + std::to_string(i + 1), static_cast<std::uint16_t>(6000 + i)});
  return out;
}

TEST_F(PeerConnectionTest, MetadataExchangeAndPeerExchange) {
  delegate->metadataPiecesToRequest.resize(40);
  std::iota(delegate->metadataPiecesToRequest.begin(), delegate->metadataPiecesToRequest.end(), 0);
  delegate->metadataSlice = std::make_pair(std::int64_t{100}, Bytes(100, 'm'));
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, M::extended(0, extendedHandshake(40 * 16384, 5)));
    // 16 requests under the remote's id, in the session's order.
    std::vector<std::int64_t> asked;
    co_await readUntil(remote, [&](const M& m) {
      if (auto* e = m.as<M::Extended>(); e && e->extensionID == 3) {
        auto decoded = PeerWireCodec::decodeUTMetadata(e->payload);
        if (auto* r = decoded.as<UTMetadataMessage::Request>()) asked.push_back(r->piece);
      }
      return asked.size() == 16;
    });
    EXPECT_EQ(asked.front(), 0);
    EXPECT_EQ(asked.back(), 15);
    // After a delivered piece 8 more, and no others before the ping's answer.
    co_await send(remote, PeerWireCodec::encodeUTMetadata(UTMetadataMessage::data(0, 40 * 16384, Bytes(16384, 'x')),
                                                          PeerWireCodec::localUTMetadataID));
    co_await send(remote, M::request(0, 0, 16384));
    int more = 0;
    co_await readUntil(remote, [&](const M& m) {
      if (auto* e = m.as<M::Extended>(); e && e->extensionID == 3) ++more;
      return m.is<M::RejectRequest>();
    });
    EXPECT_EQ(more, 8);
    auto events = delegate->events();
    EXPECT_EQ(events.metadataOffers, (std::vector<std::int64_t>{40 * 16384, 40 * 16384}));
    EXPECT_EQ(events.metadataPieces.size(), 1u);
    EXPECT_EQ(events.metadataPieces.empty() ? -1 : events.metadataPieces[0].first, 0);

    // The remote asks for our metadata: the session's slice goes back under its id.
    co_await send(remote, PeerWireCodec::encodeUTMetadata(UTMetadataMessage::request(0),
                                                          PeerWireCodec::localUTMetadataID));
    auto reply = co_await readUntil(remote, [](const M& m) { return m.is<M::Extended>(); });
    auto decoded = PeerWireCodec::decodeUTMetadata(reply.as<M::Extended>()->payload);
    EXPECT_EQ(decoded, UTMetadataMessage::data(0, 100, Bytes(100, 'm')));

    // Peer exchange both ways: at most 30 peers out.
    auto pex = PeerWireCodec::encodeUTPex(manyPeers(3), PeerWireCodec::localUTPexID);
    co_await send(remote, pex);
    co_await connection->sendPEX(manyPeers(50));
    auto out = co_await readUntil(remote, [](const M& m) { return m.is<M::Extended>(); });
    EXPECT_EQ(out.as<M::Extended>()->extensionID, 4);
    EXPECT_EQ(PeerWireCodec::decodeUTPex(out.as<M::Extended>()->payload), manyPeers(30));
    EXPECT_EQ(delegate->events().pexPeers, manyPeers(3));

    auto snapshot = co_await connection->snapshot();
    EXPECT_EQ(snapshot.clientName, "Remote 2.0");
    EXPECT_EQ(snapshot.flags, "FXM");
    EXPECT_TRUE(snapshot.supportsMetadata);
    EXPECT_TRUE(snapshot.supportsPEX);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// A data message's total size is an offer only when it lies in 1 byte to 16 MiB; the
// piece itself still goes to the session, which judges it. Maintenance offers again
// with the handshake's size while no metadata has arrived.
TEST_F(PeerConnectionTest, MetadataDataWithAnImpossibleTotalSizeIsNoOfferAndMaintenanceOffersAgain) {
  delegate->metadataPiecesToRequest = {0, 1};
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, M::extended(0, extendedHandshake(20000, 5)));
    co_await eventually([&] { return delegate->events().metadataOffers.size() == 1; });
    // (Sizes below 0 or above 16 MiB do not decode at all and end the link.)
    co_await send(remote, PeerWireCodec::encodeUTMetadata(UTMetadataMessage::data(0, 0, Bytes(10, 'x')),
                                                          PeerWireCodec::localUTMetadataID));
    co_await send(remote, PeerWireCodec::encodeUTMetadata(UTMetadataMessage::data(1, 20000, Bytes(3616, 'y')),
                                                          PeerWireCodec::localUTMetadataID));
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().metadataPieces.size() == 2; }));
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().metadataOffers.size() == 2; }));
    EXPECT_EQ(delegate->events().metadataOffers, (std::vector<std::int64_t>{20000, 20000}));

    co_await tick();
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().metadataOffers.size() == 3; }));
    EXPECT_EQ(delegate->events().metadataOffers.back(), 20000);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

// A bitfield must be exactly one bit a piece in whole bytes (one byte for the sample's
// three pieces); any other length ends the link as a malformed message. Bits past the
// last piece are ignored.
TEST_F(PeerConnectionTest, BitfieldOfTheWrongLengthEndsTheLink) {
  struct Case {
    const char* name;
    Bytes bits;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"exact", {0xE0}, false},
      {"exact with spare bits set", {0xFF}, false},
      {"empty", {}, true},
      {"one byte too many", {0xE0, 0x00}, true},
      {"hundreds of bytes too many", Bytes(637, 0xFF), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate = std::make_shared<RecordingSessionDelegate>();
    test::runAwaitable([&]() -> Task<void> {
      auto link = co_await openPastOpening(makeManager(flags(3, {})));
      co_await send(link.remote, M::bitfield(c.bits));
      if (c.closes) {
        EXPECT_TRUE(co_await disconnected());
        EXPECT_TRUE(co_await closedByConnection(link.remote));
      } else {
        // Still answering, and the remote counts as holding every piece.
        co_await ping(link.remote);
        EXPECT_EQ(delegate->events().disconnects, 0);
        EXPECT_TRUE(co_await link.connection->isCompleteSeeder());
        co_await link.connection->disconnect();
        EXPECT_TRUE(co_await disconnected());
      }
    }());
  }
}

TEST_F(PeerConnectionTest, MagnetModeRecordsHavesUntilAPieceManagerArrives) {
  test::runAwaitable([&]() -> Task<void> {
    auto connection = makeConnection({});
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    co_await send(remote, M::haveAll());
    co_await ping(remote);
    EXPECT_TRUE(co_await connection->isCompleteSeeder());
    EXPECT_EQ((co_await connection->snapshot()).progress, 1.0);
    auto manager = makeManager(flags(3, {}));
    co_await connection->attachPieceManager(manager);
    // The remote now counts as one full copy, and we want everything from it.
    EXPECT_EQ(co_await manager->availabilityCopies(), 1.0);
    co_await readUntil(remote, [](const M& m) { return m.is<M::Interested>(); });
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
    EXPECT_EQ(co_await manager->availabilityCopies(), 0.0);
  }());
}

// The pipeline holds 1.5 seconds of 16 KiB blocks at the measured rate, between 16
// and the remote's request-queue limit ("reqq", clamped to 16...250).
TEST_F(PeerConnectionTest, PipelineFollowsTheDownloadRate) {
  struct Case {
    std::optional<std::int64_t> reqq;
    int blocksInOneSecond;
    std::int64_t expectedTarget;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, 16}, {std::nullopt, 64, 96}, {20, 64, 20}, {5, 64, 16}, {1000, 192, 250}, {0, 192, 128}};
  int expectedDisconnects = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("reqq " + std::to_string(c.reqq.value_or(-1)) + ", " + std::to_string(c.blocksInOneSecond) +
                 " blocks");
    test::runAwaitable([&]() -> Task<void> {
      auto connection = makeConnection({});
      auto remote = co_await openOutbound(connection, true, true);
      co_await readOpening(remote);
      if (c.reqq) co_await send(remote, M::extended(0, extendedHandshake(0, *c.reqq)));
      Bytes blocks = manyBlocks(c.blocksInOneSecond);
      co_await remote->send(std::move(blocks));
      co_await ping(remote);
      clock->advance(1s);
      auto snapshot = co_await connection->snapshot();
      EXPECT_EQ(snapshot.pipelineDepth, c.expectedTarget);
      EXPECT_EQ(snapshot.downloadSpeedBytesPerSec, 16384.0 * c.blocksInOneSecond);
      co_await connection->disconnect();
      EXPECT_TRUE(co_await disconnected(++expectedDisconnects));
    }());
  }
}

// MARK: - Teardown

TEST_F(PeerConnectionTest, TeardownReportsExactlyOnce) {
  struct Case {
    const char* name;
    bool byDisconnect;
  };
  const std::vector<Case> cases{{"session disconnects", true}, {"remote closes", false}};
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::runAwaitable([&]() -> Task<void> {
      Options o;
      o.manager = makeManager(flags(3, {}));
      auto connection = makeConnection(o);
      auto remote = co_await openToDownload(connection, M::haveAll());
      int requests = 0;
      co_await readUntil(remote, [&](const M& m) { return m.is<M::Request>() && ++requests == 5; });
      // A block of the wrong size arrives: counted, not stored, unreported until the end.
      co_await send(remote, M::piece(0, 0, sample.piece(0)));
      co_await ping(remote);
      EXPECT_EQ(co_await o.manager->availabilityCopies(), 1.0);
      if (c.byDisconnect) {
        co_await connection->disconnect();
        co_await connection->disconnect();
      } else {
        remote->close();
      }
      EXPECT_TRUE(co_await disconnected(++expected));
      co_await pauseFor(50ms);
      auto events = delegate->events();
      EXPECT_EQ(events.disconnects, expected);
      EXPECT_EQ(co_await o.manager->availabilityCopies(), 0.0);
      EXPECT_EQ(co_await connection->inFlightRequestCount(), 0);
      // Released requests are handed out again at once.
      std::vector<bool> everything(3, true);
      std::vector<BlockRequest> noneInFlight;
      auto again = co_await o.manager->nextBlockRequests(std::move(everything), std::move(noneInFlight), 10);
      EXPECT_EQ(again.size(), 5u);
    }());
  }
  // The 32768-byte blocks of both runs, each reported in full.
  EXPECT_EQ(delegate->events().downloadedBytes, 2 * 32768);
}

TEST_F(PeerConnectionTest, ByteReportsAreBatched) {
  test::runAwaitable([&]() -> Task<void> {
    Options o;
    o.manager = makeManager(flags(3, {0, 1, 2}));
    auto connection = makeConnection(o);
    auto remote = co_await openOutbound(connection, true, true);
    co_await readOpening(remote);
    for (int i = 0; i < 4; ++i) {
      co_await send(remote, M::request(0, 0, 32768));
      co_await readUntil(remote, [](const M& m) { return m.is<M::Piece>(); });
    }
    // The clock stands still: 131,072 pending bytes wait, 262,144 are reported at once.
    EXPECT_EQ(delegate->events().uploadReports, 0);
    for (int i = 0; i < 4; ++i) {
      co_await send(remote, M::request(0, 0, 32768));
      co_await readUntil(remote, [](const M& m) { return m.is<M::Piece>(); });
    }
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().uploadReports == 1; }));
    EXPECT_EQ(delegate->events().uploadedBytes, 262144);
    // Time alone flushes at the next block.
    clock->advance(200ms);
    co_await send(remote, M::request(1, 0, 100));
    co_await readUntil(remote, [](const M& m) { return m.is<M::Piece>(); });
    EXPECT_TRUE(co_await eventually([&] { return delegate->events().uploadReports == 2; }));
    EXPECT_EQ(delegate->events().uploadedBytes, 262244);
    co_await connection->disconnect();
    EXPECT_TRUE(co_await disconnected());
  }());
}

}  // namespace
}  // namespace zarn
