// The swarm session among real peers and trackers: discovery gates, the peer
// exchange sample, tracker time-outs, the stopped announce under a strict proxy,
// the ratio stop with a live leecher, a mixed swarm end to end, and the same
// session under hostile inbound links and a hostile tracker.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {

// The discovery timestamps and steps this file reaches, always on the strand.
struct TorrentSwarmSessionSwarmProbe {
  struct Gates {
    bool dht = false;
    bool lsd = false;
    bool pex = false;
  };
  static Gates gates(TorrentSwarmSession& s) {
    return test::runAwaitable(TorrentSwarmSessionProbe::on(s, [](TorrentSwarmSession& t) -> Task<Gates> {
      const auto& running = t.runningSoFar();
      co_return Gates{running.dhtLastQueriedAt.has_value(), running.lsdLastSentAt.has_value(),
                      running.pexLastSentAt.has_value()};
    }));
  }
  static void setTrackerStatus(TorrentSwarmSession& s, std::size_t index, TrackerStatus status) {
    test::runAwaitable(TorrentSwarmSessionProbe::on(s, [index, status](TorrentSwarmSession& t) -> Task<void> {
      t.trackers_.at(index).status = status;
      co_return;
    }));
  }
  // Open links to `host`, inbound and outbound.
  static std::size_t linksTo(TorrentSwarmSession& s, std::string host) {
    return test::runAwaitable(TorrentSwarmSessionProbe::on(s, [host](TorrentSwarmSession& t) -> Task<std::size_t> {
      co_return static_cast<std::size_t>(
          std::count_if(t.activePeers().begin(), t.activePeers().end(),
                        [&](const auto& entry) { return entry.second->host() == host; }));
    }));
  }
  static std::set<std::string> linkHosts(TorrentSwarmSession& s) {
    return test::runAwaitable(
        TorrentSwarmSessionProbe::on(s, [](TorrentSwarmSession& t) -> Task<std::set<std::string>> {
          std::set<std::string> hosts;
          for (const auto& [key, connection] : t.activePeers()) hosts.insert(connection->host());
          co_return hosts;
        }));
  }
  // Passes of the swarm loop so far, and whether it now sleeps until work is due.
  static std::pair<std::uint64_t, bool> loop(TorrentSwarmSession& s) {
    return test::runAwaitable(
        TorrentSwarmSessionProbe::on(s, [](TorrentSwarmSession& t) -> Task<std::pair<std::uint64_t, bool>> {
          co_return std::pair{t.runningSoFar().loopPasses, t.runningSoFar().loopQuiet};
        }));
  }
  static std::optional<MonoTime> lastDHTLookup(TorrentSwarmSession& s) {
    return test::runAwaitable(TorrentSwarmSessionProbe::on(
        s,
        [](TorrentSwarmSession& t) -> Task<std::optional<MonoTime>> { co_return t.runningSoFar().dhtLastQueriedAt; }));
  }
  static void sendPeerExchange(TorrentSwarmSession& s) {
    test::runAwaitable(
        TorrentSwarmSessionProbe::on(s, [](TorrentSwarmSession& t) -> Task<void> { co_await t.sendPeerExchange(); }));
  }
};

namespace {

using namespace swarmtest;
using SwarmProbe = TorrentSwarmSessionSwarmProbe;

ActiveProxyConfig strictProxy() {
  return ActiveProxyConfig("p", "proxy", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt, false,
                           false, true);
}

// A UDP socket on loopback that only counts what reaches it.
struct UDPSink {
  asio::ip::udp::socket socket{test::sharedTestContext(),
                               asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port() const { return socket.local_endpoint().port(); }
  bool received() { return socket.available() > 0; }
};

// MARK: - Discovery gates

TEST_F(SwarmSessionTest, SwarmGatesForDHTLocalDiscoveryAndPeerExchange) {
  struct Case {
    const char* name;
    bool isPrivate;
    bool strict;
    bool dht, lsd, pex;
  };
  const std::vector<Case> cases = {
      {"public", false, false, true, true, true},
      {"private", true, false, false, false, false},
      {"strict proxy", false, true, false, false, true},  // no direct UDP; PEX rides the peer links
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UDPSink router;
    UDPSink lsdGroup;
    auto a = arguments();
    a.metainfo = sample(c.isPrivate);
    a.settings.enableDHT = true;
    a.settings.enableLSD = true;
    a.settings.enablePEX = true;
    DHTOptions dht;
    dht.routers = {{"127.0.0.1", router.port()}};
    a.dhtClient = std::make_shared<DHTClient>(executor(), std::nullopt, dht);
    a.lsdService = std::make_shared<LocalPeerDiscovery>(executor(), LSDEndpoints{"127.0.0.1", lsdGroup.port()});
    if (c.strict) a.activeProxy = strictProxy();
    auto session = make(std::move(a));
    // Two open slots (never started) make the exchange due.
    Probe::addActivePeer(*session, "10.9.0.1:1", "10.9.0.1");
    Probe::addActivePeer(*session, "10.9.0.2:1", "10.9.0.2");
    runAwaitable(session->start());
    ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() > 0; }));  // one pass of the loop

    auto gates = SwarmProbe::gates(*session);
    EXPECT_EQ(gates.dht, c.dht);
    EXPECT_EQ(gates.lsd, c.lsd);
    EXPECT_EQ(gates.pex, c.pex);
    // What really left: a query to the router, an announce to the group.
    if (c.dht) {
      EXPECT_TRUE(pumpUntil([&] { return router.received(); }, 10s));
    }
    if (c.lsd) {
      EXPECT_TRUE(pumpUntil([&] { return lsdGroup.received(); }, 10s));
    }
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(router.received(), c.dht);
    EXPECT_EQ(lsdGroup.received(), c.lsd);
    runAwaitable(session->pause(false));
  }
}

// MARK: - Peer exchange sample

struct PEXRecord {
  std::string host;
  std::uint16_t port = 0;
  bool greeted = false;
  int messages = 0;
  std::vector<DirectPeerEndpoint> received;
};

// A scripted peer that speaks the extension protocol, offers ut_pex and records
// every exchange message it gets.
Task<void> recordPeerExchange(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, InfoHash infoHash,
                              std::shared_ptr<PEXRecord> record) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable_t<Executor>{});
  auto remote = NWPeerTransport::accepted(std::move(socket));
  try {
    co_await answerHandshake(*remote, infoHash, true, false, Bytes(20, 'r'));
    Bytes extended = PeerWireCodec::encode(PeerWireCodec::makeExtendedHandshake(std::nullopt, std::nullopt, true, "Scripted 1"));
    co_await remote->send(std::move(extended));
    record->greeted = true;
    for (;;) {
      auto body = co_await remote->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 60s);
      if (!body) continue;
      auto message = PeerWireCodec::decodePayload(*body);
      auto* ext = message.as<PeerWireMessage::Extended>();
      if (!ext || ext->extensionID != PeerWireCodec::localUTPexID) continue;
      auto peers = PeerWireCodec::decodeUTPex(ext->payload);
      record->received.insert(record->received.end(), peers.begin(), peers.end());
      record->messages += 1;
    }
  } catch (...) {
    remote->close();
  }
}

TEST_F(SwarmSessionTest, SwarmPeerExchangeSampleListsConnectedListenAddressesButNeverTheRecipient) {
  // More connected peers than one message may carry, each on its own loopback host.
  constexpr int kPeers = static_cast<int>(PeerConnection::kMaxPEXPeers) + 3;
  auto a = arguments();
  a.metainfo = sample();
  auto session = make(std::move(a));
  Probe::setStatus(*session, TorrentStatus::downloading);

  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors;
  std::vector<std::shared_ptr<PEXRecord>> records;
  std::vector<TaskHandle> servers;
  std::vector<DirectPeerEndpoint> endpoints;
  std::set<std::string> listenAddresses;
  for (int i = 0; i < kPeers; ++i) {
    auto record = std::make_shared<PEXRecord>();
    record->host = "127.0.0." + std::to_string(i + 2);
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        executor(), asio::ip::tcp::endpoint(asio::ip::make_address(record->host), 0));
    record->port = acceptor->local_endpoint().port();
    servers.push_back(spawnTask(executor(), recordPeerExchange(acceptor, kHash, record), [](std::exception_ptr) {}));
    endpoints.push_back({record->host, record->port});
    listenAddresses.insert(record->host + ":" + std::to_string(record->port));
    acceptors.push_back(std::move(acceptor));
    records.push_back(std::move(record));
  }
  runAwaitable(session->injectDiscoveredPeers(endpoints));
  ASSERT_TRUE(pumpUntil([&] {
    return std::all_of(records.begin(), records.end(), [](const auto& r) { return r->greeted; });
  }, 30s)) << "not every scripted peer was dialled";
  // Our extended handshakes must be read before the session knows where to send.
  pumpUntil([] { return false; }, 1s);

  SwarmProbe::sendPeerExchange(*session);
  ASSERT_TRUE(pumpUntil([&] {
    return std::all_of(records.begin(), records.end(), [](const auto& r) { return r->messages > 0; });
  }, 30s)) << "not every peer got an exchange message";
  for (const auto& record : records) {
    SCOPED_TRACE(record->host);
    EXPECT_EQ(record->messages, 1);
    EXPECT_EQ(record->received.size(), PeerConnection::kMaxPEXPeers);
    std::set<std::string> distinct;
    for (const auto& peer : record->received) {
      EXPECT_NE(peer.host, record->host);  // never the recipient itself
      EXPECT_TRUE(listenAddresses.contains(peer.displayAddress())) << peer.displayAddress();
      distinct.insert(peer.displayAddress());
    }
    EXPECT_EQ(distinct.size(), record->received.size());
  }
  runAwaitable(session->pause(false));
  for (auto& acceptor : acceptors) acceptor->close();
  for (auto& server : servers) server.cancel();
  pumpUntil([] { return false; }, 200ms);
}

// MARK: - Trackers

TEST_F(SwarmSessionTest, SwarmHangingHTTPTrackerTimesOutIntoTheBackoff) {
  // Listening but never accepting: the connection opens and no answer ever comes.
  asio::ip::tcp::acceptor hanging(test::sharedTestContext(),
                                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto a = arguments();
  a.initialTrackers = {{"http://127.0.0.1:" + std::to_string(hanging.local_endpoint().port()) + "/announce"}};
  a.httpTrackerTimeoutSeconds = 1;
  auto session = make(std::move(a));
  for (int failure = 1; failure <= 2; ++failure) {
    Probe::announce(*session, {0}, TrackerAnnounceEvent::none);
    auto t = Probe::trackers(*session)[0];
    EXPECT_EQ(t.status, TrackerStatus::error);
    EXPECT_EQ(t.repliesSoFar().consecutiveFailures, failure);
    EXPECT_FALSE(t.repliesSoFar().lastMessage.empty());
    EXPECT_EQ(t.nextAnnounceAt, clock_->now() + std::chrono::seconds(failure == 1 ? 120 : 240));
  }
}

TEST_F(SwarmSessionTest, SwarmStrictProxyLeavesUDPTrackersOutOfTheStoppedAnnounce) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict proxy" : "no proxy");
    UDPSink tracker;
    auto a = arguments();
    a.clock = systemClock();  // the unanswered stopped announce ends by its own short limit
    a.metainfo = sample();
    a.initialTrackers = {{"udp://127.0.0.1:" + std::to_string(tracker.port()) + "/announce"}};
    if (strict) a.activeProxy = strictProxy();
    auto session = make(std::move(a));
    SwarmProbe::setTrackerStatus(*session, 0, TrackerStatus::working);
    Probe::setStatus(*session, TorrentStatus::downloading);
    runAwaitable(session->pause(true));
    if (!strict) {
      EXPECT_TRUE(pumpUntil([&] { return tracker.received(); }, 10s));
    }
    pumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(tracker.received(), !strict);
  }
}

// MARK: - Live peers

// The listener hands each accepted link to the session, as the engine would.
struct SessionListener {
  std::shared_ptr<IncomingPeerListener> listener;
  std::uint16_t port = 0;

  static Task<void> route(std::weak_ptr<TorrentSwarmSession> weak, AcceptedIncomingPeer peer) {
    if (auto s = weak.lock()) co_await s->acceptIncomingPeer(std::move(peer));
  }
  SessionListener(Executor executor, std::shared_ptr<PeerBlocklist> blocklist,
                  std::shared_ptr<std::weak_ptr<TorrentSwarmSession>> target)
      : listener(std::make_shared<IncomingPeerListener>(executor, std::move(blocklist))) {
    port = runAwaitable(listener->start(test::freeLoopbackPort(), [target](AcceptedIncomingPeer peer) {
      return route(*target, std::move(peer));
    }));
  }
  ~SessionListener() { runAwaitable(listener->stop()); }
};

test::ServerProcess startLibtorrentLeecher(const std::filesystem::path& torrentPath, const std::filesystem::path& saveDir,
                                           const std::filesystem::path& statusDir, std::uint16_t dialPort) {
  std::filesystem::create_directories(saveDir);
  std::filesystem::create_directories(statusDir);
  return test::ServerProcess({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                              "leech", torrentPath.string(), saveDir.string(), statusDir.string(),
                              std::to_string(dialPort)});
}

TEST_F(SwarmSessionTest, SwarmRatioStopWithALiveLeecherMovesTheTorrentToCompleted) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("ratio", {{{"a.bin"}, 600000}}, 32768, false, 12);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "ratio.torrent");
  test::writeSampleFiles(sample, dir_ / "ours");
  auto target = std::make_shared<std::weak_ptr<TorrentSwarmSession>>();
  SessionListener listener(executor(), blocklist_, target);
  auto a = liveArguments(sample, dir_ / "ours");
  a.initialBitfield = allPieces(sample.metainfo->pieceCount());
  a.listenPort = listener.port;
  a.settings.stopSeedingAtRatio = 0.25;
  auto session = make(std::move(a));
  *target = session;
  runAwaitable(session->start());
  ASSERT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);

  auto leecher = startLibtorrentLeecher(torrentPath, dir_ / "leech", dir_ / "leech-status", listener.port);
  ASSERT_TRUE(pumpUntil([&] { return counter_.ratioReached->load() > 0; }, 90s))
      << "uploaded " << runAwaitable(session->snapshot(0)).totalUploadedBytes;
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::completed);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_GE(snap.totalUploadedBytes, sample.metainfo->totalLength / 4);
  EXPECT_EQ(snap.connectedPeers, 0);
  // The leecher keeps dialling; a completed torrent takes no one in.
  pumpUntil([] { return false; }, 3s);
  EXPECT_EQ(runAwaitable(session->snapshot(0)).connectedPeers, 0);
  EXPECT_EQ(counter_.ratioReached->load(), 1);
  EXPECT_EQ(counter_.completed->load(), 0);  // it was complete from the start
}

// Two independent seeds, one of them found only through a whitelisting opentracker,
// give us a multi-file torrent; with them gone we seed it to a libtorrent leecher.
TEST_F(SwarmSessionTest, SwarmMixedSwarmDownloadThenSeedToALeecher) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("opentracker")) GTEST_SKIP() << "opentracker is not installed";
  if (!test::haveProgram("aria2c")) GTEST_SKIP() << "aria2c is not installed";
  auto sample = test::makeSampleTorrent("swarm", {{{"a.bin"}, 400000}, {{"sub", "b.bin"}, 123457}, {{"c.bin"}, 1}},
                                        32768, true, 21);
  const auto hashHex = sample.metainfo->infoHash.hexString();
  test::OpenTrackerServer opentracker({hashHex});
  const auto torrentPath = writeTorrentFile(sample, dir_ / "swarm.torrent");

  test::writeSampleFiles(sample, dir_ / "lt-seed");
  test::ServerProcess libtorrentSeed = startLibtorrentSeed(torrentPath, dir_ / "lt-seed", dir_ / "lt.json");
  auto libtorrentPort = waitForStatusPort(dir_ / "lt.json");
  ASSERT_TRUE(libtorrentPort) << "the libtorrent seed did not start";
  // The seed is known to the tracker only, under its listening port.
  announceSeedToTracker(opentracker.httpAnnounceURL(), sample.metainfo->infoHash, *libtorrentPort);

  test::writeSampleFiles(sample, dir_ / "aria2-seed");
  const auto aria2Port = test::freeLoopbackPort();
  test::ServerProcess aria2Seed(std::vector<std::string>{
      "aria2c", "--dir=" + (dir_ / "aria2-seed").string(), "--check-integrity=true", "--seed-ratio=0.0",
      "--listen-port=" + std::to_string(aria2Port), "--enable-dht=false", "--enable-dht6=false",
      "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--quiet=true", torrentPath.string()});
  ASSERT_TRUE(test::waitForPort(aria2Port, 30s)) << "aria2c did not start seeding";

  auto target = std::make_shared<std::weak_ptr<TorrentSwarmSession>>();
  SessionListener listener(executor(), blocklist_, target);
  auto a = liveArguments(sample, dir_ / "download");
  a.initialTrackers = {{opentracker.httpAnnounceURL()}};
  a.initialDirectPeers = {{"127.0.0.1", aria2Port}};
  a.listenPort = listener.port;
  auto session = make(std::move(a));
  *target = session;
  runAwaitable(session->start());
  // Seeding comes first; the "completed" announce and the hook follow it.
  const bool completed = pumpUntil([&] { return counter_.completed->load() > 0; }, 120s);
  auto snap = runAwaitable(session->snapshot(0));
  ASSERT_TRUE(completed) << "download did not complete: verified " << snap.verifiedBytes << ", tracker "
                         << snap.trackers.at(0).lastMessage;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  EXPECT_EQ(snap.trackers.at(0).status, TrackerStatus::working) << snap.trackers.at(0).lastMessage;
  EXPECT_TRUE(Probe::knownPeers(*session).contains("127.0.0.1:" + std::to_string(*libtorrentPort)))
      << "the tracker did not introduce the libtorrent seed";
  EXPECT_EQ(snap.status, TorrentStatus::seeding);
  EXPECT_EQ(counter_.completed->load(), 1);

  // With both seeds gone, a leecher can only get the files from us.
  libtorrentSeed.stop();
  aria2Seed.stop();
  const auto uploadedBefore = snap.totalUploadedBytes;
  auto leecher = startLibtorrentLeecher(torrentPath, dir_ / "leech", dir_ / "leech-status", listener.port);
  const bool served = pumpUntil([&] { return std::filesystem::exists(dir_ / "leech-status" / "done.json"); }, 90s);
  ASSERT_TRUE(served) << "the leecher did not finish: uploaded "
                      << runAwaitable(session->snapshot(0)).totalUploadedBytes - uploadedBefore;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "leech"), sample.content);
  EXPECT_TRUE(pumpUntil([&] {
    return runAwaitable(session->snapshot(0)).totalUploadedBytes - uploadedBefore >= sample.metainfo->totalLength;
  }, 20s));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  runAwaitable(session->pause(true));
}

// MARK: - Hostile peers and trackers

// Inbound links that handshake and then only keep alive: each holds a slot and
// offers nothing. A link the session closes is opened again, as the attack does.
// `hostOf` gives the local address link i dials from (all of 127.0.0.0/8 is local).
class IdleInboundLinks {
 public:
  IdleInboundLinks(std::uint16_t port, const InfoHash& infoHash, int count, std::function<std::string(int)> hostOf)
      : fds_(static_cast<std::size_t>(count), -1) {
    runner_ = std::thread([this, port, infoHash, hostOf = std::move(hostOf)] {
      while (running_) {
        for (std::size_t i = 0; i < fds_.size(); ++i) {
          auto& fd = fds_[i];
          if (fd >= 0 && !alive(fd)) {
            ::close(fd);
            fd = -1;
          }
          if (fd < 0) fd = open(port, infoHash, hostOf(static_cast<int>(i)), i);
          const std::uint8_t keepAlive[4] = {};
          if (fd >= 0) ::send(fd, keepAlive, sizeof keepAlive, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      for (int fd : fds_) {
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~IdleInboundLinks() {
    running_ = false;
    runner_.join();
  }
  [[nodiscard]] int opened() const { return opened_.load(); }

 private:
  int open(std::uint16_t port, const InfoHash& infoHash, const std::string& host, std::size_t index) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd);
      return -1;
    }
    std::string id = "-HS0001-" + std::to_string(1'000'000'000'000 + index * 1000 + opened_);
    Bytes hello = PeerHandshake{infoHash, Bytes(id.begin(), id.begin() + 20), true, false, true}.encode();
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    ++opened_;
    return fd;
  }
  // Reads what the session sent, so its writes never stall; false once it closed.
  static bool alive(int fd) {
    char sink[65536];
    for (;;) {
      const auto n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  std::vector<int> fds_;
  std::atomic<bool> running_{true};
  std::atomic<int> opened_{0};
  std::thread runner_;
};

// 65 links from one host that never offer a byte used to take every slot, and a
// real seed found afterwards was never dialled: 0 bytes after 120 s.
TEST_F(SwarmSessionTest, SwarmIdleInboundLinksFromOneHostLeaveRoomForASeed) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("crowded", {{{"a.bin"}, 8 << 20}}, 65536, false, 31);
  SampleSeed seed(sample, dir_.path(), "crowded");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";
  const auto seedPort = seed.port;

  auto target = std::make_shared<std::weak_ptr<TorrentSwarmSession>>();
  SessionListener listener(executor(), blocklist_, target);
  auto a = liveArguments(sample, dir_ / "download");
  a.listenPort = listener.port;
  auto session = make(std::move(a));
  *target = session;
  runAwaitable(session->start());

  IdleInboundLinks hostile(listener.port, sample.metainfo->infoHash, 65, [](int) { return "127.0.0.2"; });
  ASSERT_TRUE(pumpUntil(
      [&] {
        return SwarmProbe::linksTo(*session, "127.0.0.2") == TorrentSwarmSession::maxLinksPerHost &&
               hostile.opened() > 65;
      },
      60s))
      << "links from the hostile host: " << SwarmProbe::linksTo(*session, "127.0.0.2");

  runAwaitable(session->injectDiscoveredPeers({{"127.0.0.1", *seedPort}}));
  const auto began = std::chrono::steady_clock::now();
  const bool completed = pumpUntil([&] { return counter_.completed->load() > 0; }, 120s);
  const auto snap = runAwaitable(session->snapshot(0));
  std::cout << "[ figures  ] downloaded " << snap.totalDownloadedBytes << " of " << sample.metainfo->totalLength
            << " bytes under attack in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s, "
            << hostile.opened() << " hostile links opened\n";
  ASSERT_TRUE(completed) << "downloaded " << snap.totalDownloadedBytes;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  EXPECT_LE(SwarmProbe::linksTo(*session, "127.0.0.2"), TorrentSwarmSession::maxLinksPerHost);
  runAwaitable(session->pause(false));
}

// Hostile links from many hosts, one each, fill the inbound share; room stays for
// outbound links, and once the idle links have offered nothing for a while a
// newcomer takes the place of one of them.
TEST_F(SwarmSessionTest, SwarmIdleLinksAtTheCapGiveWayToNewcomers) {
  auto a = arguments();
  a.metainfo = sample();
  auto target = std::make_shared<std::weak_ptr<TorrentSwarmSession>>();
  SessionListener listener(executor(), blocklist_, target);
  a.listenPort = listener.port;
  a.settings.maxPeersPerTorrent = 20;
  auto session = make(std::move(a));
  *target = session;
  runAwaitable(session->start());
  ASSERT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  const auto inboundShare = 20 - TorrentSwarmSession::outboundReserve(20);

  std::optional<IdleInboundLinks> hostile;
  hostile.emplace(listener.port, kHash, 30, [](int i) { return "127.0.1." + std::to_string(i + 1); });
  ASSERT_TRUE(pumpUntil([&] { return Probe::activePeerCount(*session) == inboundShare && hostile->opened() > 30; }));
  pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(Probe::activePeerCount(*session), inboundShare) << "inbound links took the room kept for dialling";

  // Newcomers keep coming, several at once; once the idle ones have offered nothing for
  // long enough, newcomers take their places, never past the share (two newcomers must
  // not both take the slot one closing link makes).
  const auto first = SwarmProbe::linkHosts(*session);
  clock_->advance(TorrentSwarmSession::idlePeerReplacement);
  std::size_t most = 0;
  ASSERT_TRUE(pumpUntil(
      [&] {
        most = std::max(most, Probe::activePeerCount(*session));
        const auto now = SwarmProbe::linkHosts(*session);
        return std::count_if(now.begin(), now.end(), [&](const auto& host) { return !first.contains(host); }) >= 5;
      },
      60s))
      << "newcomers did not replace idle links";
  EXPECT_LE(most, std::size_t(inboundShare));
  EXPECT_LE(Probe::activePeerCount(*session), inboundShare);
  hostile.reset();
  runAwaitable(session->pause(false));
}

// A tracker reply of 699,000 compact peers, just under the reply cap: the session
// keeps its 800 known peers, asks the blocklist for those only, and still finds the
// real seed listed first.
TEST_F(SwarmSessionTest, SwarmHugeTrackerReplyCostsLittleAndTheSeedIsFound) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("listed", {{{"a.bin"}, 1 << 20}}, 32768, false, 33);
  SampleSeed seed(sample, dir_.path(), "listed");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";
  const auto seedPort = seed.port;
  {
    std::ofstream out(dir_ / "peer-port");
    out << *seedPort;
  }
  test::ServerProcess tracker(
      {"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/fixed_tracker.py"), dir_.path().string(), "698999"});
  auto trackerPort = waitForStatusPort(dir_ / "tracker.json");
  ASSERT_TRUE(trackerPort) << "the tracker did not start";
  // Some of the listed hosts are blocked; they never become known.
  EXPECT_EQ(runAwaitable(blocklist_->loadRulesFromText("200.0.0.0-200.0.0.99\n")), 1);

  auto a = liveArguments(sample, dir_ / "download");
  a.initialTrackers = {{"http://127.0.0.1:" + std::to_string(*trackerPort) + "/announce"}};
  auto session = make(std::move(a));
  Probe::setStatus(*session, TorrentStatus::paused);  // no dialling during the measured announce

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  Probe::announce(*session, {0}, TrackerAnnounceEvent::started);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::cout << "[ figures  ] announce with 699000 peers: "
            << seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime)
            << " s of CPU\n";

  const auto trackers = Probe::trackers(*session);
  EXPECT_EQ(trackers[0].repliesSoFar().lastMessage, "OK (699000 peers)");
  const auto known = Probe::knownPeers(*session);
  EXPECT_EQ(known.size(), TorrentSwarmSession::maxKnownPeers);
  EXPECT_TRUE(known.contains("127.0.0.1:" + std::to_string(*seedPort)));
  EXPECT_FALSE(known.contains("200.0.0.5:6881")) << "a blocked host became known";
  EXPECT_TRUE(known.contains("200.0.0.100:6881"));
  // Only the candidates up to the cap were asked about: 100 blocked among them.
  EXPECT_EQ(runAwaitable(blocklist_->summary()).blockedAttempts, 100);

  runAwaitable(session->start());
  const bool completed = pumpUntil([&] { return counter_.completed->load() > 0; }, 120s);
  ASSERT_TRUE(completed) << "downloaded " << runAwaitable(session->snapshot(0)).totalDownloadedBytes;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  runAwaitable(session->pause(false));
}

// A disk slower than the network: without back-pressure every finished piece waited
// in memory for its write, up to the whole torrent. The pieces waiting now stay within
// the cache's budget plus what one link had already asked for, the cache within its
// size, and the download still completes.
TEST_F(SwarmSessionTest, SwarmSlowDiskKeepsWaitingPiecesWithinTheCacheBudget) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  constexpr std::int64_t kPieceLength = 262144;
  auto sample = test::makeSampleTorrent("slowdisk", {{{"a.bin"}, 32 << 20}}, kPieceLength, false, 47);
  SampleSeed seed(sample, dir_.path(), "slowdisk");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";

  const auto budget = DiskIOCoordinator::kMinCacheBytes;
  auto disk = std::make_shared<DiskIOCoordinator>(executor(), budget, 8);
  // Each pool thread writes about 0.26 MB/s, so even the widest pool (one thread per
  // core) stays slower than a loopback seed on a busy machine.
  disk->setWriteDelay(1s);
  auto a = liveArguments(sample, dir_ / "download");
  a.diskIO = disk;
  auto session = make(std::move(a));
  runAwaitable(session->start());
  runAwaitable(session->injectDiscoveredPeers({{"127.0.0.1", *seed.port}}));

  std::int64_t cachePeak = 0;
  const bool completed = pumpUntil(
      [&] {
        cachePeak = std::max(cachePeak, runAwaitable(disk->stats()).cachedBytes);
        return counter_.completed->load() > 0;
      },
      240s);
  const auto peak = disk->peakPendingWriteBytes();
  std::cout << "[ figures  ] pieces waiting for the slow disk: at most " << peak << " bytes, budget " << budget
            << "\n";
  ASSERT_TRUE(completed) << "downloaded " << runAwaitable(session->snapshot(0)).totalDownloadedBytes;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  // Blocks asked for before the budget was reached still arrive and finish pieces:
  // one link's full pipeline, and the piece each block may finish.
  const auto pipeline = PeerConnection::kMaxPipeline * PieceManager::standardBlockSize;
  EXPECT_LE(peak, budget + pipeline + kPieceLength);
  EXPECT_GE(peak, budget) << "the disk never fell behind: the test shows nothing";
  EXPECT_LE(cachePeak, budget);
  EXPECT_EQ(disk->pendingWriteBytes(), 0);
  runAwaitable(session->pause(false));
}

// MARK: - Quiet loop

// Accepts links on loopback, counts them and closes each at once: a peer that is
// dialled and drops the link, so the session cools down before dialling it again.
struct ClosingPeer {
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      test::sharedTestContext(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::shared_ptr<std::atomic<int>> accepted = std::make_shared<std::atomic<int>>(0);
  ClosingPeer() {
    auto serve = [](std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                    std::shared_ptr<std::atomic<int>> accepted) -> asio::awaitable<void> {
      for (;;) {
        asio::error_code error;
        auto socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        ++*accepted;
        socket.close();
      }
    };
    asio::co_spawn(test::sharedTestContext(), serve(acceptor, accepted), asio::detached);
  }
  ~ClosingPeer() { acceptor->close(); }
  [[nodiscard]] std::uint16_t port() const { return acceptor->local_endpoint().port(); }
};

// A torrent that moves nothing does not pass through its loop every second: it sleeps
// until its next work is due (at most a minute), and that work still comes on time —
// a tracker's next announce, a DHT lookup, a dial once a peer's cool-down ends, and
// the announce of a tracker added while it slept.
TEST_F(SwarmSessionTest, SwarmQuietLoopSleepsUntilItsWorkIsDue) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(300, {})}});
  test::ScriptedHTTPTracker added;
  added.script({{200, test::ScriptedHTTPTracker::peersReply(30, {})}});
  UDPSink router;
  ClosingPeer peer;
  const auto seeding = [this] {
    auto a = arguments();
    a.metainfo = sample();
    a.initialBitfield = Bytes{0xE0};
    return a;
  };
  MonoTime start;  // of the case under way
  const auto settled = [](TorrentSwarmSession& session) {
    return SwarmProbe::loop(session).second && Probe::activePeerCount(session) == 0;
  };
  struct Case {
    const char* name;
    std::function<TorrentSwarmSession::Arguments()> arguments;
    // After the start, until the loop sleeps quietly; none: it does so by itself.
    std::function<void(TorrentSwarmSession&)> begin;
    // The work seen so far: once before `dueSecond` of the case, twice from it.
    std::function<int(TorrentSwarmSession&)> work;
    int dueSecond;
  };
  const std::vector<Case> cases = {
      {"a tracker's next announce",
       [&] {
         auto a = seeding();
         a.initialTrackers = {{tracker.announceURL()}};
         return a;
       },
       nullptr, [&](TorrentSwarmSession&) { return static_cast<int>(tracker.requests().size()); }, 300},
      {"a DHT lookup",
       [&] {
         auto a = seeding();
         a.settings.enableDHT = true;
         DHTOptions dht;
         dht.routers = {{"127.0.0.1", router.port()}};
         a.dhtClient = std::make_shared<DHTClient>(executor(), std::nullopt, dht);
         return a;
       },
       nullptr,
       [&](TorrentSwarmSession& session) {
         const auto at = SwarmProbe::lastDHTLookup(session);
         return at ? 1 + static_cast<int>((*at - start) / 40s) : 0;
       },
       40},
      {"a dial after the cool-down",
       [&] {
         auto a = arguments();
         a.metainfo = sample();  // nothing verified: it downloads and dials
         a.initialDirectPeers = {{"127.0.0.1", peer.port()}};
         return a;
       },
       [&](TorrentSwarmSession& session) {
         // The link ends while the loop waits its second; the next pass finds it cooling down.
         ASSERT_TRUE(pumpUntil([&] { return peer.accepted->load() == 1 && Probe::activePeerCount(session) == 0; }));
         clock_->advance(1s);
       },
       [&](TorrentSwarmSession&) { return peer.accepted->load(); },
       static_cast<int>(TorrentSwarmSession::peerCooldown / 1s)},
      {"a tracker added while it sleeps",
       seeding,
       [&](TorrentSwarmSession& session) {
         ASSERT_TRUE(pumpUntil([&] { return settled(session); }, 60s));
         runAwaitable(session.addTracker(added.announceURL()));
       },
       [&](TorrentSwarmSession&) { return static_cast<int>(added.requests().size()); }, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start = clock_->now();
    auto session = make(c.arguments());
    runAwaitable(session->start());
    if (c.begin) c.begin(*session);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return settled(*session); }, 60s)) << "the loop never went quiet";
    ASSERT_EQ(c.work(*session), 1);
    const auto sleepers = clock_->sleeperCount();
    const auto passesBefore = SwarmProbe::loop(*session).first;
    const auto due = start + std::chrono::seconds(c.dueSecond);
    while (clock_->now() + 1s < due) {
      clock_->advance(1s);
      // A loop whose time came leaves the clock's sleepers until it sleeps again.
      ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == sleepers && settled(*session); }, 60s))
          << "at second " << (clock_->now() - start) / 1s;
    }
    EXPECT_EQ(c.work(*session), 1) << "done before second " << c.dueSecond;
    clock_->advance(1s);
    EXPECT_TRUE(pumpUntil([&] { return c.work(*session) == 2; }, 60s)) << "not done at second " << c.dueSecond;
    // At most one pass a minute, and the one that does the work.
    EXPECT_LE(SwarmProbe::loop(*session).first - passesBefore, static_cast<std::uint64_t>(c.dueSecond / 60 + 1));
    runAwaitable(session->pause(false));
  }
}

// A link coming in wakes a quiet loop at once, without the clock moving, so that its
// bytes are sampled every second again.
TEST_F(SwarmSessionTest, SwarmQuietLoopWakesForAnIncomingLink) {
  auto a = arguments();
  a.metainfo = sample();
  a.initialBitfield = Bytes{0xE0};
  auto target = std::make_shared<std::weak_ptr<TorrentSwarmSession>>();
  SessionListener listener(executor(), blocklist_, target);
  a.listenPort = listener.port;
  auto session = make(std::move(a));
  *target = session;
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return SwarmProbe::loop(*session).second; }, 60s)) << "the loop never went quiet";
  const auto passes = SwarmProbe::loop(*session).first;

  IdleInboundLinks link(listener.port, kHash, 1, [](int) { return "127.0.0.3"; });
  EXPECT_TRUE(pumpUntil([&] { return SwarmProbe::loop(*session).first > passes; }, 60s)) << "the loop slept on";
  runAwaitable(session->pause(false));
}

}  // namespace
}  // namespace zarn
