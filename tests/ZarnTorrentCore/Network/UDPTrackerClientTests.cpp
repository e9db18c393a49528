/*
 * Checks the UDP tracker client from single packets up to whole announces. The packet tests
 * compare bytes and parse handmade replies; the others run against a scripted tracker on loopback
 * or a real opentracker. An announce looks up the host, sends a connect request, takes the
 * connection id from the reply and sends the announce with it, trying again when a wait runs out.
 * Tests of waits and back-off use a ManualClock, so time moves when the test says so. The scripted
 * tracker runs on the same io_context as the client and works just while that runs.
 */
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

using test::runAwaitable;
using udp = asio::ip::udp;

// Builds a request that is valid except where a test changes it. The peer ID has to be 20 bytes
// long, as the packet has a fixed field for it.
TrackerAnnounceRequest makeUDPRequest(std::string url, std::string peerID = "-ZT1000-abcdefghijkl") {
  TrackerAnnounceRequest r;
  r.trackerURL = std::move(url);
  r.infoHash = InfoHash::fromHex("0123456789abcdef0123456789abcdef01234567");
  r.peerID = Bytes(peerID.begin(), peerID.end());
  r.listenPort = 6881;
  r.numWant = 100;
  return r;
}

// Both kinds of reply begin with these eight bytes: the action, then the transaction id copied
// from the request.
Bytes header(std::uint32_t action, std::uint32_t tx) {
  Bytes b;
  for (auto part : {PeerWireCodec::encodeUInt32(action), PeerWireCodec::encodeUInt32(tx)}) b.insert(b.end(), part.begin(), part.end());
  return b;
}

Bytes announceReply(std::uint32_t tx, std::uint32_t interval, std::uint32_t leechers, std::uint32_t seeders, Bytes peers) {
  Bytes b = header(1, tx);
  // On the wire leechers come before seeders, while TrackerAnnounceResponse lists seeders first,
  // so the numbers look swapped in the expected values below.
  for (auto v : {interval, leechers, seeders}) {
    auto e = PeerWireCodec::encodeUInt32(v);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.insert(b.end(), peers.begin(), peers.end());
  return b;
}

TEST(UDPTrackerClient, Packets) {
  // The first eight bytes are the protocol's fixed magic number 0x41727101980, followed by action
  // 0 for connect and the transaction id.
  EXPECT_EQ(UDPTrackerClient::buildConnectRequest(0x01020304),
            (Bytes{0, 0, 0x04, 0x17, 0x27, 0x10, 0x19, 0x80, 0, 0, 0, 0, 1, 2, 3, 4}));

  auto r = makeUDPRequest("udp://t.example:1/announce");
  // Negative counts have no meaning for the tracker and go out as 0, as the reads at offsets 56
  // and 72 confirm.
  r.downloaded = -1;
  r.left = 1000;
  r.uploaded = -9;
  r.numWant = 0;
  r.listenPort = 0xABCD;
  auto p = UDPTrackerClient::buildAnnounceRequest(0x1122334455667788ULL, 7, 9, r);
  // The size is fixed: 16 bytes of connection id, action and transaction id, 20 of info hash, 20
  // of peer ID, 24 of counters, 16 of event, address, key and wanted peers, and 2 of port.
  ASSERT_EQ(p.size(), 98u);
  EXPECT_EQ(PeerWireCodec::readUInt64(p, 0), 0x1122334455667788ULL);
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 8), 1u);
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 12), 7u);
  EXPECT_TRUE(std::equal(p.begin() + 16, p.begin() + 36, r.infoHash.bytes().begin()));
  EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 56), "-ZT1000-abcdefghijkl");
  EXPECT_EQ(PeerWireCodec::readUInt64(p, 56), 0u);
  EXPECT_EQ(PeerWireCodec::readUInt64(p, 64), 1000u);
  EXPECT_EQ(PeerWireCodec::readUInt64(p, 72), 0u);
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 80), 0u);  // event none
  // Address 0 asks the tracker to use the address the packet came from.
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 84), 0u);
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 88), 9u);
  EXPECT_EQ(PeerWireCodec::readUInt32(p, 92), 0u);
  EXPECT_EQ(PeerWireCodec::readUInt16(p, 96), 0xABCD);
  // -1 is the protocol's way to leave the number of peers to the tracker, and is sent with all
  // bits set. It differs from 0, which goes out as 0.
  r.numWant = -1;
  EXPECT_EQ(PeerWireCodec::readUInt32(UDPTrackerClient::buildAnnounceRequest(1, 1, 1, r), 92), 0xFFFFFFFFu);
}

TEST(UDPTrackerClient, AttemptWaits) {
  struct Case {
    std::int64_t timeout;
    // From 1000 ms up the time is split into two equal waits, which leaves room for one resend.
    // Below that there is one wait of the full time, but never less than 250 ms, so 100 and 0 both
    // give 250.
    std::vector<std::int64_t> waits;
  } cases[] = {{5000, {2500, 2500}}, {1200, {600, 600}}, {1000, {500, 500}}, {999, {999}},
               {500, {500}},         {400, {400}},       {100, {250}},       {0, {250}}};
  for (const auto& c : cases) EXPECT_EQ(UDPTrackerClient::attemptWaitsMs(c.timeout), c.waits) << c.timeout;
}

TEST(UDPTrackerClient, AnnounceReplies) {
  Bytes onePeer{10, 0, 0, 1, 0x1A, 0xE1};
  auto reply = UDPTrackerClient::parseAnnounceReply(announceReply(5, 0, 3, 4, onePeer), 5);
  // An interval of 0 would make the client announce without pause, so it is raised to 30 seconds.
  // The last two peer bytes, 0x1AE1, are port 6881.
  EXPECT_EQ(reply, (TrackerAnnounceResponse{30, 4, 3, {{"10.0.0.1", 6881}}, std::nullopt}));
  EXPECT_TRUE(UDPTrackerClient::parseAnnounceReply(announceReply(5, 60, 0, 0, {}), 5).peers.empty());
  // A peer takes six bytes. A record cut short is left out and does not fail the reply.
  EXPECT_TRUE(UDPTrackerClient::parseAnnounceReply(announceReply(5, 60, 0, 0, Bytes(onePeer.begin(), onePeer.end() - 1)), 5).peers.empty());
  EXPECT_EQ(UDPTrackerClient::parseAnnounceReply(announceReply(5, 1800, 0, 0, {}), 5).interval, 1800);

  auto error = header(3, 5);
  std::string text = "torrent not registered";
  error.insert(error.end(), text.begin(), text.end());
  auto badText = header(3, 5);
  // These two bytes are not valid UTF-8, so a general message takes the place of the tracker's
  // text.
  badText.insert(badText.end(), {0xFF, 0xFE});
  auto shortAnnounce = header(1, 5);
  // Twelve bytes hold the header and the interval but not the two counts, so this cannot be read
  // as an announce although its action is right.
  shortAnnounce.resize(12);
  // The cases also fix the order of the checks. Length comes first, then the transaction id, then
  // the action, so even an error message from the tracker is not believed when its id is wrong. An
  // error without text gives an empty detail.
  struct Case {
    Bytes reply;
    const char* detail;
  } failures[] = {
      {Bytes(7, 0), "UDP announce reply truncated"},
      {announceReply(6, 60, 0, 0, {}), "UDP announce transaction ID mismatch"},
      {error, "torrent not registered"},
      {header(3, 6), "UDP announce transaction ID mismatch"},
      {badText, "UDP tracker error"},
      {header(3, 5), ""},
      {shortAnnounce, "Unexpected UDP announce action 1"},
      {header(2, 5), "Unexpected UDP announce action 2"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(test::trackerErrorDetail([&] { UDPTrackerClient::parseAnnounceReply(f.reply, 5); }), f.detail) << f.detail;
  }
}

TEST(UDPTrackerClient, UnusableURLs) {
  UDPTrackerClient client;
  // The port 70000 does not fit in 16 bits. It has to be refused, since cutting it down would send
  // the announce to a different port.
  for (std::string url : {"udp://", "udp://t.example:70000/announce", "not a url"}) {
    EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeUDPRequest(url), 1)); }), "Invalid UDP tracker URL: " + url);
  }
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeUDPRequest("udp://127.0.0.1:53"), 1)); }),
            "Tracker on a local address must use an /announce path: udp://127.0.0.1:53");
}

// A tracker scripted on a loopback socket: it can drop datagrams, and a decoy
// socket on another port can answer first.
class ScriptedUDPTracker {
 public:
  // The sockets are bound here, but serve does not run until the io_context does. A test can
  // therefore still set the fields below after construction. Port 0 lets the system choose a free
  // port for the decoy.
  ScriptedUDPTracker(asio::io_context& io, std::uint16_t port)
      : socket_(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
        decoy_(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  // How many connect requests, counted from the first, get no answer. A number above what the
  // client will send makes a tracker that never replies.
  int dropConnectRequests = 0;
  bool sendDecoyFirst = false;
  std::atomic<int> connectRequests{0};
  std::atomic<int> announceRequests{0};

 private:
  asio::awaitable<void> serve() {
    Bytes buffer(2048);
    for (;;) {
      udp::endpoint from;
      asio::error_code ec;
      auto n = co_await socket_.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ByteView packet(buffer.data(), n);
      // Connect and announce requests both have eight bytes in front, then the action at offset 8
      // and the transaction id at 12, so one pair of reads serves both.
      auto action = PeerWireCodec::readUInt32(packet, 8);
      auto tx = PeerWireCodec::readUInt32(packet, 12);
      Bytes reply;
      if (n == 16 && action == 0) {
        // The counter is compared before it grows. With one drop allowed, the first request sees 0
        // < 1 and is skipped, the second sees 1 < 1 and is answered. Dropped requests count too.
        if (connectRequests++ < dropConnectRequests) continue;
        reply = header(0, tx);
        // These eight bytes are the connection id, which the announce has to bring back; the check
        // further down reads them as 0x0102030405060708.
        reply.insert(reply.end(), {1, 2, 3, 4, 5, 6, 7, 8});
        if (sendDecoyFirst) {
          // Same bytes but a wrong transaction id: accepted, it would fail the announce.
          auto decoy = header(0, tx + 1);
          decoy.insert(decoy.end(), 8, 0);
          co_await decoy_.async_send_to(asio::buffer(decoy), from, asio::use_awaitable);
        }
      } else if (n == 98) {
        ++announceRequests;
        EXPECT_EQ(PeerWireCodec::readUInt64(packet, 0), 0x0102030405060708ULL);
        // An interval of 900, one leecher, two seeders and one peer at port 0x1F90, which is 8080.
        reply = announceReply(tx, 900, 1, 2, Bytes{192, 168, 7, 7, 0x1F, 0x90});
      } else {
        continue;
      }
      co_await socket_.async_send_to(asio::buffer(reply), from, asio::use_awaitable);
    }
  }
  udp::socket socket_;
  udp::socket decoy_;
};

TEST(UDPTrackerClient, ResendsADroppedDatagramAfterTheFirstWait) {
  asio::io_context io;
  auto port = test::freeLoopbackPort(true);
  ScriptedUDPTracker tracker(io, port);
  tracker.dropConnectRequests = 1;
  auto clock = std::make_shared<ManualClock>();
  // Moves time on once the first request went unanswered and the client waits.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer tick(io);
    // Both conditions matter. The request must have arrived, and the client must already be asleep
    // on the manual clock, or the advance would come before its wait began. The steady timer lets
    // real time pass so that the client and the tracker get their turns.
    while (tracker.connectRequests < 1 || clock->sleeperCount() == 0) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(asio::use_awaitable);
    }
    // Five seconds split into two waits of 2500 ms. At 2499 no second request may exist; the last
    // millisecond ends the wait and causes the resend.
    clock->advance(std::chrono::milliseconds(2499));
    EXPECT_EQ(tracker.connectRequests, 1);
    clock->advance(std::chrono::milliseconds(1));
  }, asio::detached);

  UDPTrackerClient client(clock);
  auto reply = runAwaitable(io, client.announce(makeUDPRequest("udp://127.0.0.1:" + std::to_string(port) + "/announce"), 5));
  EXPECT_EQ(tracker.connectRequests, 2);
  EXPECT_EQ(reply, (TrackerAnnounceResponse{900, 2, 1, {{"192.168.7.7", 8080}}, std::nullopt}));
}

TEST(UDPTrackerClient, IgnoresRepliesFromAnotherAddressAndDefaultsToPort80) {
  asio::io_context io;
  // The URL below names no port, so the tracker must sit on 80. Binding a port that low usually
  // needs extra rights on Linux.
  ScriptedUDPTracker tracker(io, 80);
  tracker.sendDecoyFirst = true;
  UDPTrackerClient client;
  auto reply = runAwaitable(io, client.announce(makeUDPRequest("udp://127.0.0.1/announce"), 5));
  EXPECT_EQ(reply.peers.size(), 1u);
  // The decoy's answer must neither fail the announce nor cause a second one.
  EXPECT_EQ(tracker.announceRequests, 1);
}

TEST(UDPTrackerClient, GivesUpAfterItsWaits) {
  asio::io_context io;
  auto port = test::freeLoopbackPort(true);
  ScriptedUDPTracker tracker(io, port);
  tracker.dropConnectRequests = 100;
  auto clock = std::make_shared<ManualClock>();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer tick(io);
    // A timeout of 1.2 seconds gives two waits of 600 ms. Each round waits until that attempt has
    // been sent and the client sleeps, then ends its wait; after the second the client has none
    // left.
    for (int sent = 1; sent <= 2; ++sent) {
      while (tracker.connectRequests < sent || clock->sleeperCount() == 0) {
        tick.expires_after(std::chrono::milliseconds(5));
        co_await tick.async_wait(asio::use_awaitable);
      }
      clock->advance(std::chrono::milliseconds(600));
    }
  }, asio::detached);
  UDPTrackerClient client(clock);
  EXPECT_EQ(test::trackerErrorDetail([&] {
              runAwaitable(io, client.announce(makeUDPRequest("udp://127.0.0.1:" + std::to_string(port) + "/announce"), 1.2));
            }),
            "UDP tracker timed out");
  EXPECT_EQ(tracker.connectRequests, 2);
}

TEST(UDPTrackerClient, RefusedPortFailsAtOnce) {
  UDPTrackerClient client;
  auto port = test::freeLoopbackPort(true);
  EXPECT_EQ(test::trackerErrorDetail([&] {
              runAwaitable(client.announce(makeUDPRequest("udp://127.0.0.1:" + std::to_string(port) + "/announce"), 5));
            }),
            "UDP recvfrom failed");
}

TEST(UDPTrackerClientOpentracker, AnnouncesFindTheOtherPeerAndUnlistedHashesFail) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  // The tracker serves just the hashes on its list, which holds this one.
  test::OpenTrackerServer tracker({hex});
  UDPTrackerClient client;
  auto first = makeUDPRequest(tracker.udpAnnounceURL(), "-ZT1000-aaaaaaaaaaaa");
  first.listenPort = 40011;
  // Bytes still missing make the first peer a leecher. It has to announce before the second one,
  // whose reply is then expected to contain it.
  first.left = 100;
  first.event = TrackerAnnounceEvent::started;
  runAwaitable(client.announce(first, 5));
  auto second = makeUDPRequest(tracker.udpAnnounceURL(), "-ZT1000-bbbbbbbbbbbb");
  second.listenPort = 40012;
  auto reply = runAwaitable(client.announce(second, 5));
  EXPECT_NE(std::find(reply.peers.begin(), reply.peers.end(), DirectPeerEndpoint{"127.0.0.1", 40011}), reply.peers.end());
  // A lower bound is enough, as the tracker may or may not count the asking peer as well.
  EXPECT_GE(reply.leechers + reply.seeders, 1);

  auto unlisted = makeUDPRequest(tracker.udpAnnounceURL());
  unlisted.infoHash = InfoHash::fromHex(std::string(40, 'e'));
  // opentracker answers an unlisted hash over UDP with a bare announce header.
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(unlisted, 5)); }), "Unexpected UDP announce action 1");
}


// A name that resolves only while `up` is set; every question is counted.
struct ScriptedNames {
  bool up = false;
  int asked = 0;
  // The returned function keeps a pointer to this object, so the object must outlive the lookup
  // that uses it. The tests declare it first for that reason.
  HostNameLookup::Resolver resolver() {
    return [this](std::string host) -> Task<std::optional<asio::ip::address_v4>> {
      // Counted before the answer is chosen, so failed questions count as well.
      ++asked;
      if (!up || host != "tracker.test") co_return std::nullopt;
      co_return asio::ip::address_v4::loopback();
    };
  }
};

TEST(HostNameLookup, BackoffDoublesFromThirtySecondsToHalfAnHour) {
  // The wait is 30 seconds times 2 for each failure after the first: six failures give 30 x 32 =
  // 960. Seven would give 1920 and are held at 1800, and 40 failures must stay there without
  // overflowing.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 30}, {2, 60}, {3, 120}, {6, 960}, {7, 1800}, {40, 1800}};
  for (const auto& [failures, seconds] : cases) {
    EXPECT_EQ(HostNameLookup::backoffAfter(failures), std::chrono::seconds(seconds)) << failures;
  }
}

TEST(HostNameLookup, AFailedNameIsNotAskedAgainUntilItsBackoffEnds) {
  auto clock = std::make_shared<ManualClock>();
  ScriptedNames names;
  HostNameLookup lookup(clock, names.resolver());
  auto lookUp = [&](const char* host) { return runAwaitable(lookup.lookUp(host)); };

  // Each step: seconds to move the clock first, then the answer and how many times the
  // resolver has been asked in all.
  struct Step {
    std::int64_t after;
    bool up;
    bool answered;
    int asked;
  };
  const Step steps[] = {
      {0, false, false, 1},   // fails: 30 s back-off
      {29, false, false, 1},  // within it: not asked
      {1, false, false, 2},   // ended: asked, fails again, 60 s
      {59, true, false, 2},   // the name works now, but the back-off still runs
      {1, true, true, 3},     // asked: found, the failures are forgotten
      {0, true, true, 4},     // found names are always asked
      {0, false, false, 5},   // a new failure starts at 30 s again
      {30, false, false, 6},
  };
  // The steps share one lookup and one clock, so each depends on those before it and they cannot
  // be reordered.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    clock->advance(std::chrono::seconds(step.after));
    names.up = step.up;
    EXPECT_EQ(lookUp("tracker.test").has_value(), step.answered) << i;
    EXPECT_EQ(names.asked, step.asked) << i;
  }
  // Another name has a back-off of its own.
  EXPECT_FALSE(lookUp("other.test"));
  // The first name is still in its back-off at this point, yet this one is asked at once, which
  // takes the total from 6 to 7.
  EXPECT_EQ(names.asked, 7);
  EXPECT_EQ(lookup.resolverCalls(), 7);
}

TEST(UDPTrackerClient, AnnouncesReachTheTrackerOnceItsNameResolvesAgain) {
  asio::io_context io;
  auto port = test::freeLoopbackPort(true);
  ScriptedUDPTracker tracker(io, port);
  auto clock = std::make_shared<ManualClock>();
  ScriptedNames names;
  // The lookup and the client use the same clock, so one advance moves the back-off along with the
  // waits of the client.
  auto lookup = std::make_shared<HostNameLookup>(clock, names.resolver());
  UDPTrackerClient client(clock, nullptr, lookup);
  const auto url = "udp://tracker.test:" + std::to_string(port) + "/announce";
  auto announce = [&] { return runAwaitable(io, client.announce(makeUDPRequest(url), 5)); };

  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(test::trackerErrorDetail([&] { announce(); }), "DNS lookup failed for tracker.test") << attempt;
  }
  // Three announces failed with the same message, but the resolver was asked once; the second and
  // third fell within the back-off.
  EXPECT_EQ(names.asked, 1);
  names.up = true;
  // Moving on by exactly the first back-off is enough, because a name may be asked again as soon
  // as that time is reached.
  clock->advance(HostNameLookup::firstBackoff);
  EXPECT_EQ(announce().peers.size(), 1u);
  EXPECT_EQ(names.asked, 2);
  EXPECT_EQ(tracker.announceRequests, 1);
}

}  // namespace
}  // namespace zarn
