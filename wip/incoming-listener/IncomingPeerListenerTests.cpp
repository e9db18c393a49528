/*
 * Runs the listener against real loopback sockets to check address forms, port fallback, handshake
 * time-outs, the pending cap and the blocklist. The io_context runs on a second thread, and the
 * test thread drives it by spawning tasks and blocking on their futures. Accepted peers come back
 * through a vector guarded by a mutex. Handshake time-outs follow a manual clock, so they expire
 * only when a test advances it, while socket traffic takes real time and is polled for.
 */
#include "ZarnTorrentCore/IncomingPeerListener.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/PeerBlocklist.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using asio::ip::tcp;

namespace zarn {
namespace {

// The listener runs on its own thread; the test dials in with blocking sockets on
// loopback and moves a manual clock.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::thread([this] { io.run(); });
  }
  // The listener goes first, while the io thread can still serve what its destructor posts. stop()
  // then makes run() return even if coroutines are still suspended, so join() doesn't wait for
  // them.
  void TearDown() override {
    listener.reset();
    work.reset();
    io.stop();
    runner.join();
  }

  template <typename T>
  T await(Task<T> task) {
    // Blocks the calling thread, so it must not be used on the io thread, which has to run the
    // task. get() rethrows what the task threw.
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }

  // Without a blocklist the listener skips the host check. Every listener shares the fixture's
  // manual clock.
  std::shared_ptr<IncomingPeerListener> make(std::shared_ptr<PeerBlocklist> blocklist = nullptr,
                                             std::shared_ptr<ZarnAppLogger> logger = nullptr) {
    return std::make_shared<IncomingPeerListener>(io.get_executor(), std::move(blocklist), clock, std::move(logger));
  }

  IncomingPeerListener::OnAccepted collect() {
    // Runs on the io thread while the test thread reads the vector, hence the lock.
    return [this](AcceptedIncomingPeer peer) -> Task<void> {
      std::lock_guard lock(mutex);
      accepted.push_back(std::move(peer));
      co_return;
    };
  }

  std::size_t acceptedCount() {
    std::lock_guard lock(mutex);
    return accepted.size();
  }

  void waitFor(const std::function<bool()>& condition) {
    // Polls for about five seconds of real time (1000 rounds of 5 ms). The condition is evaluated
    // once more afterwards, so it must be free of side effects.
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(condition());
  }

  // The fill byte makes up the whole info hash, so a test can tell by it which connection a peer
  // came from.
  static Bytes handshakeBytes(std::uint8_t fill) {
    PeerHandshake h;
    h.infoHash = InfoHash::fromBytes(Bytes(20, fill));
    h.peerID = Bytes(20, 'P');
    h.supportsExtensions = true;
    return h.encode();
  }

  static tcp::socket dial(asio::io_context& client, const std::string& host, std::uint16_t port) {
    tcp::socket s(client);
    s.connect(tcp::endpoint(asio::ip::make_address(host), port));
    return s;
  }

  // True when the listener closed the connection (EOF or reset) within a few seconds.
  static bool closedByListener(tcp::socket& s) {
    ::timeval tv{5, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    // End of stream gives 0 and a reset gives -1. When the receive time-out set above expires, the
    // result is -1 with EAGAIN, which means the connection is still open.
    return ::recv(s.native_handle(), &byte, 1, 0) <= 0 && errno != EAGAIN;
  }

  asio::io_context io;
  // Keeps run() from returning while no task has been spawned yet or between two of them.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runner;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<IncomingPeerListener> listener;
  std::mutex mutex;
  // Peers hold transports whose sockets belong to io; declared after io, they are destroyed before
  // it.
  std::vector<AcceptedIncomingPeer> accepted;
  // Never run: the client sockets use blocking calls only and just need a context to belong to.
  asio::io_context client;
};

TEST_F(ListenerTest, BothFamiliesHandOverHostHandshakeAndBufferedBytes) {
  listener = make();
  // Port 0 lets the system pick a free port, so tests don't depend on a fixed one. It also counts
  // as no fallback, which is why fallbackFromPort() is empty below.
  const auto port = await(listener->start(0, collect()));
  ASSERT_NE(port, 0);
  EXPECT_EQ(await(listener->currentPort()), port);
  EXPECT_EQ(await(listener->fallbackFromPort()), std::nullopt);

  auto v4 = dial(client, "127.0.0.1", port);
  auto bytes = handshakeBytes(0xAB);
  bytes.insert(bytes.end(), {0, 0, 0, 1, 2});  // an INTERESTED frame right behind the handshake
  asio::write(v4, asio::buffer(bytes));
  auto v6 = dial(client, "::1", port);
  asio::write(v6, asio::buffer(handshakeBytes(0xCD)));
  // The two handshakes finish in either order, so the loop below identifies each peer by its info
  // hash and not by position.
  waitFor([&] { return acceptedCount() == 2; });

  std::lock_guard lock(mutex);
  for (const auto& peer : accepted) {
    const bool isV4 = peer.handshake.infoHash == InfoHash::fromBytes(Bytes(20, 0xAB));
    SCOPED_TRACE(peer.host);
    EXPECT_EQ(peer.host, isV4 ? "127.0.0.1" : "::1");  // never "::ffff:127.0.0.1"
    // The port reported for a peer is the client's own local port, not the one the listener is
    // bound to.
    EXPECT_EQ(peer.port, (isV4 ? v4 : v6).local_endpoint().port());
    // The five bytes written behind the IPv4 handshake must still be there for the peer's new
    // owner; the IPv6 client sent nothing extra.
    EXPECT_EQ(peer.transport->bufferedByteCount(), isV4 ? 5u : 0u);
    EXPECT_TRUE(peer.handshake.supportsExtensions);
  }
}

TEST_F(ListenerTest, TakenPortFallsBackVisiblyAndRestartReleasesThePort) {
  test::TempHome home;
  auto logger = std::make_shared<ZarnAppLogger>("ListenerTest", home.path() / "logs", 1 << 20, 1, nullptr);
  auto first = make();
  // The first listener keeps this port bound, so the second one's attempt at it fails and has to
  // fall back.
  const auto taken = await(first->start(0, collect()));

  listener = make(nullptr, logger);
  const auto port = await(listener->start(taken, collect()));
  EXPECT_NE(port, taken);
  EXPECT_EQ(await(listener->currentPort()), port);
  EXPECT_EQ(await(listener->fallbackFromPort()), std::optional<std::uint16_t>(taken));
  const auto entries = logger->recentEntries(10, ZarnLogLevel::warn);
  // The fallback logs a single warning, which names both the port asked for and the one in use.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].message.find(std::to_string(taken)), std::string::npos);
  EXPECT_NE(entries[0].message.find(std::to_string(port)), std::string::npos);

  // Starting again on its own port works: the old socket is released first.
  EXPECT_EQ(await(first->start(taken, collect())), taken);
  // A start that gets its preferred port reports no fallback.
  EXPECT_EQ(await(first->fallbackFromPort()), std::nullopt);

  await(listener->stop());
  EXPECT_EQ(await(listener->currentPort()), 0);
  tcp::socket s(client);
  asio::error_code ec;
  // stop() has closed the acceptor by the time await returns, so a new connection to the old port
  // must fail.
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec);
  await(first->stop());
}

TEST_F(ListenerTest, BadOrSilentHandshakesAreClosed) {
  listener = make();
  const auto port = await(listener->start(0, collect()));

  auto malformed = dial(client, "127.0.0.1", port);
  // Exactly as long as a real handshake, so the read completes and decoding rejects it; no
  // time-out is involved and the clock stays put.
  Bytes junk(68, 'x');
  asio::write(malformed, asio::buffer(junk));
  EXPECT_TRUE(closedByListener(malformed));

  auto silent = dial(client, "127.0.0.1", port);
  // Only 30 of the 68 bytes, which leaves the listener waiting for the rest.
  asio::write(silent, asio::buffer(handshakeBytes(1).data(), 30));
  std::this_thread::sleep_for(100ms);  // the time-out restarts with each receive
  // The clock may move only once the listener sleeps on it; an earlier advance would not count
  // towards the time-out.
  waitFor([&] { return listener->pendingHandshakes() == 1 && clock->sleeperCount() >= 1; });
  clock->advance(7s);
  std::this_thread::sleep_for(50ms);
  // 7 s is still within the limit and the slot stays taken; the one further second makes 8 s and
  // closes the connection.
  EXPECT_EQ(listener->pendingHandshakes(), 1u);
  clock->advance(1s);
  EXPECT_TRUE(closedByListener(silent));
  waitFor([&] { return listener->pendingHandshakes() == 0; });
  EXPECT_EQ(acceptedCount(), 0u);
}

TEST_F(ListenerTest, PendingHandshakesAreCapped) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  std::vector<tcp::socket> silent;
  // The vector keeps the sockets open. A client that closed would end its handshake task and free
  // its slot.
  for (std::size_t i = 0; i < IncomingPeerListener::kMaxPendingHandshakes; ++i) silent.push_back(dial(client, "127.0.0.1", port));
  waitFor([&] { return listener->pendingHandshakes() == IncomingPeerListener::kMaxPendingHandshakes; });

  // Sends a complete, valid handshake, so only the full queue can be the reason for closing it.
  // The count stays at the cap because refused connections are never added.
  auto extra = dial(client, "127.0.0.1", port);
  asio::write(extra, asio::buffer(handshakeBytes(2)));
  EXPECT_TRUE(closedByListener(extra));
  EXPECT_EQ(listener->pendingHandshakes(), IncomingPeerListener::kMaxPendingHandshakes);

  // Once the silent ones time out there is room again.
  waitFor([&] { return clock->sleeperCount() >= IncomingPeerListener::kMaxPendingHandshakes; });
  // One step expires all the waiting handshakes, since they share the manual clock.
  clock->advance(8s);
  waitFor([&] { return listener->pendingHandshakes() == 0; });
  auto later = dial(client, "127.0.0.1", port);
  asio::write(later, asio::buffer(handshakeBytes(3)));
  waitFor([&] { return acceptedCount() == 1; });
}

TEST_F(ListenerTest, BlockedHostsAreClosedBeforeTheirHandshakeIsRead) {
  auto blocklist = std::make_shared<PeerBlocklist>(io.get_executor());
  // The rule is written as an IPv4 range and the call returns the number of rules loaded.
  EXPECT_EQ(await(blocklist->loadRulesFromText("Loopback:127.0.0.0-127.0.0.255\n")), 1);
  listener = make(blocklist);
  const auto port = await(listener->start(0, collect()));

  // The range matches only because the listener unwraps the mapped address before it asks the
  // blocklist.
  auto blocked = dial(client, "127.0.0.1", port);  // seen as ::ffff:127.0.0.1 by the socket
  // The client has sent nothing and the clock hasn't moved, so the close can come neither from a
  // bad handshake nor from a time-out.
  EXPECT_TRUE(closedByListener(blocked));
  EXPECT_EQ(listener->pendingHandshakes(), 0u);
  EXPECT_EQ(await(blocklist->summary()).blockedAttempts, 1);

  // The IPv6 loopback address lies outside the IPv4 range, which shows that the loop goes on
  // accepting after a refusal.
  auto allowed = dial(client, "::1", port);
  asio::write(allowed, asio::buffer(handshakeBytes(4)));
  waitFor([&] { return acceptedCount() == 1; });
}

TEST(ListenerEndpoint, ScopeAndMappedFormsAreCut) {
  using asio::ip::make_address;
  // A numeric scope parses without an interface of a given name on the host. The scope is cut from
  // the text and the port is passed through.
  EXPECT_EQ(IncomingPeerListener::extractEndpoint(tcp::endpoint(make_address("fe80::1%1"), 6881)),
            std::make_pair(std::string("fe80::1"), std::uint16_t{6881}));
  EXPECT_EQ(IncomingPeerListener::extractEndpoint(tcp::endpoint(make_address("::ffff:10.0.0.7"), 1)).first, "10.0.0.7");
  // A plain IPv6 address has neither form and must come out unchanged.
  EXPECT_EQ(IncomingPeerListener::extractEndpoint(tcp::endpoint(make_address("2001:db8::5"), 1)).first, "2001:db8::5");
}

}  // namespace
}  // namespace zarn
