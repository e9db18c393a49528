/*
 * Drives the listener over real loopback TCP: an io_context runs on a second thread, coroutines
 * are spawned onto it and awaited through futures, and the test thread plays the remote hosts with
 * blocking sockets. Accepted peers come back through a callback that stores them under a mutex,
 * and the tests poll until the expected number of peers or pending handshakes shows up. The
 * handshake limit moves only when a test advances the manual clock. A derived fixture answers the
 * first peer instead of storing it, so that libtorrent and aria2, running as separate processes,
 * can finish a handshake and send a first message.
 */
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/support/NetnsSupport.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using asio::ip::tcp;

namespace zarn {
namespace {

// The listener runs on its own thread; the test dials in with blocking sockets on
// loopback and moves a manual clock.
class ListenerTest : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while nothing is queued; without it the thread could
  // end before the first coroutine is spawned.
  void SetUp() override {
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // The listener goes first, while its io thread still runs. The thread is joined last but
    // before the members are destroyed, because destroying a joinable std::thread terminates the
    // process.
    listener.reset();
    {
      // A callback may still be storing a peer on the io thread at this point, so clearing takes
      // the same lock.
      std::lock_guard lock(mutex);
      accepted.clear();
    }
    work.reset();
    // Dropping the guard alone would leave run() waiting for coroutines that are still suspended;
    // stop() makes it return regardless of them.
    io.stop();
    runner.join();
  }

  // Runs a coroutine on the io thread and blocks the test thread for its result; an exception from
  // the coroutine is rethrown by get(). Calling this from the io thread would make that thread
  // wait for itself.
  template <typename T>
  T await(Task<T> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }

  // The listener shares the fixture's clock, so advancing it in a test moves the handshake limit
  // too. A null blocklist or logger stands for running without one.
  std::shared_ptr<IncomingPeerListener> make(std::shared_ptr<PeerBlocklist> blocklist = nullptr,
                                             std::shared_ptr<ZarnAppLogger> logger = nullptr) {
    return std::make_shared<IncomingPeerListener>(io.get_executor(), std::move(blocklist), clock, std::move(logger));
  }

  // The callback runs on the io thread. Moving the peer into the list keeps its transport
  // referenced until TearDown, and nothing is awaited while the lock is held, so it is released on
  // the thread that took it.
  IncomingPeerListener::OnAccepted collect() {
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

  // Polls for up to 4000 times 5 ms, about 20 s of real time. The assert evaluates the condition
  // once more, so it should be one that stays true once reached.
  static void waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 4000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(condition());
  }

  // The fill byte repeated 20 times becomes the info hash, which lets a test tell its connections
  // apart. The encoded handshake is 68 bytes long.
  static Bytes handshakeBytes(std::uint8_t fill) {
    PeerHandshake h;
    h.infoHash = InfoHash::fromBytes(Bytes(20, fill));
    h.peerID = Bytes(20, 'P');
    h.supportsExtensions = true;
    return h.encode();
  }

  tcp::socket dial(const std::string& host, std::uint16_t port) {
    tcp::socket s(client);
    s.connect(tcp::endpoint(asio::ip::make_address(host), port));
    return s;
  }

  // From another loopback address, as another host would: all of 127.0.0.0/8 is local.
  tcp::socket dialFrom(const std::string& local, std::uint16_t port) {
    tcp::socket s(client);
    // bind() needs an open socket and has to come before connect() to fix the source address; port
    // 0 leaves the source port to the kernel.
    s.open(tcp::v4());
    s.bind(tcp::endpoint(asio::ip::make_address(local), 0));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return s;
  }

  // The n-th of many silent hosts, each its own loopback address.
  static std::string silentHost(std::size_t n) { return "127.0.1." + std::to_string(n % 250 + 1); }

  // A write the listener may already have refused: the error is not the test's concern.
  static void writeIgnoringErrors(tcp::socket& s, ByteView bytes) {
    asio::error_code ignored;
    asio::write(s, asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  // True when the listener closed the connection (EOF or reset); waits up to 20 s for it.
  static bool closedByListener(tcp::socket& s) {
    ::timeval tv{20, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    // Zero is an orderly close and a negative result with another errno is a reset, so both give
    // true. The time-out shows up as EAGAIN or EWOULDBLOCK and an arriving byte as 1, and both
    // give false.
    const auto n = ::recv(s.native_handle(), &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runner;
  // Moves only when a test calls advance(), so a test that never does cannot see a handshake time
  // out.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<IncomingPeerListener> listener;
  // Guards accepted, which the io thread fills and the test thread reads.
  std::mutex mutex;
  std::vector<AcceptedIncomingPeer> accepted;
  // Never run: the test's sockets use blocking calls only and need a context just to be
  // constructed.
  asio::io_context client;
};

// One listener on a port chosen by the kernel has to serve IPv4 and IPv6 alike and report IPv4
// hosts in dotted form.
TEST_F(ListenerTest, BothFamiliesHandOverHostHandshakeAndBufferedBytes) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  ASSERT_NE(port, 0);
  EXPECT_EQ(await(listener->currentPort()), port);
  EXPECT_EQ(await(listener->fallbackFromPort()), std::nullopt);

  auto v4 = dial("127.0.0.1", port);
  auto bytes = handshakeBytes(0xAB);
  // Sent in the same write as the handshake, so the listener may receive all 73 bytes at once. The
  // five after the handshake belong to the peer protocol and must still be in the transport's
  // buffer at hand-over.
  bytes.insert(bytes.end(), {0, 0, 0, 1, 2});  // an INTERESTED frame right behind the handshake
  asio::write(v4, asio::buffer(bytes));
  auto v6 = dial("::1", port);
  asio::write(v6, asio::buffer(handshakeBytes(0xCD)));
  waitFor([&] { return acceptedCount() == 2; });
  // Checked without polling: a peer that was handed over no longer occupies a pending slot.
  EXPECT_EQ(listener->pendingHandshakes(), 0u);

  std::lock_guard lock(mutex);
  for (const auto& peer : accepted) {
    // The two peers may be accepted in either order, so each is recognised by its info hash, not
    // by its position.
    const bool isV4 = peer.handshake.infoHash == InfoHash::fromBytes(Bytes(20, 0xAB));
    SCOPED_TRACE(peer.host);
    EXPECT_EQ(peer.host, isV4 ? "127.0.0.1" : "::1");  // never "::ffff:127.0.0.1"
    // The remote port the listener reports is the local port of the socket that dialled.
    EXPECT_EQ(peer.port, (isV4 ? v4 : v6).local_endpoint().port());
    EXPECT_EQ(peer.transport->bufferedByteCount(), isV4 ? 5u : 0u);
    EXPECT_TRUE(peer.handshake.supportsExtensions);
    EXPECT_FALSE(peer.transport->isClosed());
  }
}

// Two listeners compete for one port: the second must move to another and say so, and the first
// must be able to start again on the port it already holds.
TEST_F(ListenerTest, TakenPortFallsBackVisiblyAndRestartReleasesThePort) {
  test::TempHome home;
  auto logger = std::make_shared<ZarnAppLogger>("ListenerTest", home.path() / "logs", 1 << 20, 1, nullptr);
  auto first = make();
  const auto taken = await(first->start(0, collect()));

  listener = make(nullptr, logger);
  // The requested port is held by the first listener. currentPort() then gives the port really in
  // use, and fallbackFromPort() the one that was asked for.
  const auto port = await(listener->start(taken, collect()));
  EXPECT_NE(port, taken);
  EXPECT_NE(port, 0);
  EXPECT_EQ(await(listener->currentPort()), port);
  EXPECT_EQ(await(listener->fallbackFromPort()), std::optional<std::uint16_t>(taken));
  const auto entries = logger->recentEntries(10, ZarnLogLevel::warn);
  // One warning, no more, and it has to name both the refused port and the replacement.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "network");
  EXPECT_NE(entries[0].message.find(std::to_string(taken)), std::string::npos) << entries[0].message;
  EXPECT_NE(entries[0].message.find(std::to_string(port)), std::string::npos) << entries[0].message;

  // Starting again on its own port works: the old socket is released first.
  EXPECT_EQ(await(first->start(taken, collect())), taken);
  // Getting the requested port leaves no fallback on record.
  EXPECT_EQ(await(first->fallbackFromPort()), std::nullopt);
  // A successful start alone does not show that connections are served, so a peer completes a
  // handshake on the restarted socket.
  auto peer = dial("127.0.0.1", taken);
  asio::write(peer, asio::buffer(handshakeBytes(9)));
  waitFor([&] { return acceptedCount() == 1; });

  await(listener->stop());
  EXPECT_EQ(await(listener->currentPort()), 0);
  tcp::socket s(client);
  asio::error_code ec;
  // The overload with an error code is used because refusal is the expected outcome here and must
  // not throw.
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec) << "the stopped listener still accepts";
  await(first->stop());
  EXPECT_EQ(await(first->currentPort()), 0);
}

// The clock stands still throughout, so a close seen here comes from the bytes that were sent and
// not from the handshake limit.
TEST_F(ListenerTest, MalformedHandshakeIsClosedAtOnce) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes wrongLength = handshakeBytes(1);
  // The first byte is the length of the protocol name, 19 in a valid handshake. Everything after
  // it stays valid, so this byte alone has to cause the rejection.
  wrongLength[0] = 18;
  // The junk is as long as a full handshake, so the listener cannot be waiting for more bytes.
  const Case cases[] = {{"junk", Bytes(68, 'x')}, {"wrong protocol length", wrongLength}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = dial("127.0.0.1", port);
    writeIgnoringErrors(s, c.bytes);
    EXPECT_TRUE(closedByListener(s));
  }
  // The client may notice the close before the listener has given the slot back, hence the
  // polling.
  waitFor([&] { return listener->pendingHandshakes() == 0; });
  EXPECT_EQ(acceptedCount(), 0u);
}

// The limit runs from the accept, for the whole handshake, so the test can move the
// clock as soon as the listener has counted the connections.
TEST_F(ListenerTest, SilentAndTricklingClientsAreClosedAtTheHandshakeLimit) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  auto silent = dial("127.0.0.1", port);
  auto trickling = dial("127.0.0.1", port);
  waitFor([&] { return listener->pendingHandshakes() == 2; });
  const auto bytes = handshakeBytes(1);
  // 30 of the 68 bytes leave both handshakes incomplete; the 30 sent later bring the trickling
  // client to 60, still 8 short.
  writeIgnoringErrors(silent, ByteView(bytes).first(30));
  writeIgnoringErrors(trickling, ByteView(bytes).first(30));
  clock->advance(5s);
  // Each receive comes well within the limit; the whole handshake does not.
  writeIgnoringErrors(trickling, ByteView(bytes).subspan(30, 30));
  // Together with the 5 s above this stops exactly one second before the limit; the next advance
  // of 1 s reaches it.
  clock->advance(IncomingPeerListener::kHandshakeTimeout - 5s - 1s);
  // That nothing happens cannot be polled for, so the io thread gets some real time in which a
  // timer firing too early would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(listener->pendingHandshakes(), 2u) << "closed before the limit";

  clock->advance(1s);
  EXPECT_TRUE(closedByListener(silent));
  EXPECT_TRUE(closedByListener(trickling));
  waitFor([&] { return listener->pendingHandshakes() == 0; });
  EXPECT_EQ(acceptedCount(), 0u);
}

// Sockets that never speak, renewed as fast as they are closed, must not keep real
// peers out: past the cap the oldest waiting socket goes, not the newcomer.
TEST_F(ListenerTest, SilentSocketsGiveWayToPeersThatHandshake) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  std::vector<tcp::socket> silent;
  // Two more than the cap, so exactly the two oldest sockets, 0 and 1, have to be pushed out.
  for (std::size_t i = 0; i < IncomingPeerListener::kMaxPendingHandshakes + 2; ++i) {
    silent.push_back(dialFrom(silentHost(silent.size()), port));
  }
  waitFor([&] { return listener->pendingHandshakes() == IncomingPeerListener::kMaxPendingHandshakes; });
  EXPECT_TRUE(closedByListener(silent[0]));
  EXPECT_TRUE(closedByListener(silent[1]));

  constexpr std::size_t kPeers = 30;
  std::vector<tcp::socket> peers;
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.push_back(dial("127.0.0.1", port));
    writeIgnoringErrors(peers.back(), handshakeBytes(static_cast<std::uint8_t>(i)));
    // Five fresh silent sockets follow each peer, 150 in all, so the listener keeps evicting while
    // real handshakes are being read. Evicting the oldest first gives a new peer time to be
    // served.
    for (int renew = 0; renew < 5; ++renew) silent.push_back(dialFrom(silentHost(silent.size()), port));
  }
  waitFor([&] { return acceptedCount() == kPeers; });
  // An upper bound, not an exact count, because peers that complete their handshake leave their
  // slots.
  EXPECT_LE(listener->pendingHandshakes(), IncomingPeerListener::kMaxPendingHandshakes);
}

// One host gets a bounded share of the slots; past it, its own oldest socket goes.
TEST_F(ListenerTest, OneHostHoldsAtMostItsShareOfPendingSlots) {
  listener = make();
  const auto port = await(listener->start(0, collect()));
  std::vector<tcp::socket> silent;
  // Four more than the share, all from one address, so the sockets with index 0 to 3 are the ones
  // to go.
  for (std::size_t i = 0; i < IncomingPeerListener::kMaxPendingHandshakesPerHost + 4; ++i) {
    silent.push_back(dialFrom("127.0.0.2", port));
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(closedByListener(silent[i])) << i;
  // The count stays at the share: each further socket replaced an older one of the same host.
  waitFor([&] { return listener->pendingHandshakes() == IncomingPeerListener::kMaxPendingHandshakesPerHost; });
  // A different address adds a slot on top of the full share, which shows that the limit is
  // counted per host.
  auto other = dialFrom("127.0.0.3", port);
  waitFor([&] { return listener->pendingHandshakes() == IncomingPeerListener::kMaxPendingHandshakesPerHost + 1; });

  // The host itself still gets a real peer through.
  auto peer = dialFrom("127.0.0.2", port);
  // This host's share is already full, so the connection has to displace one of its own silent
  // sockets to be read at all.
  asio::write(peer, asio::buffer(handshakeBytes(7)));
  waitFor([&] { return acceptedCount() == 1; });
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(accepted[0].host, "127.0.0.2");
  }

  // Time-outs still empty the slots.
  clock->advance(IncomingPeerListener::kHandshakeTimeout);
  // The clock has stood still since the listener started, so one advance by the whole limit makes
  // all remaining slots due together.
  waitFor([&] { return listener->pendingHandshakes() == 0; });
  EXPECT_TRUE(closedByListener(other));
}

TEST_F(ListenerTest, BlockedHostsAreClosedBeforeTheirHandshakeIsRead) {
  auto blocklist = std::make_shared<PeerBlocklist>(io.get_executor());
  // The result is the number of rules loaded. The range covers IPv4 loopback addresses only, which
  // leaves ::1 free for the allowed peer below.
  EXPECT_EQ(await(blocklist->loadRulesFromText("Loopback:127.0.0.0-127.0.0.255\n")), 1);
  listener = make(blocklist);
  const auto port = await(listener->start(0, collect()));

  auto blocked = dial("127.0.0.1", port);  // seen as ::ffff:127.0.0.1 by the dual-stack socket
  writeIgnoringErrors(blocked, handshakeBytes(4));
  EXPECT_TRUE(closedByListener(blocked));
  // A blocked host leaves no pending handshake behind, and the blocklist counts the attempt once.
  EXPECT_EQ(listener->pendingHandshakes(), 0u);
  EXPECT_EQ(await(blocklist->summary()).blockedAttempts, 1);

  // A second peer from outside the range shows that the listener goes on accepting after a
  // refusal.
  auto allowed = dial("::1", port);
  asio::write(allowed, asio::buffer(handshakeBytes(5)));
  waitFor([&] { return acceptedCount() == 1; });
  std::lock_guard lock(mutex);
  EXPECT_EQ(accepted[0].host, "::1");
}

TEST_F(ListenerTest, FailingCallbackClosesThePeer) {
  listener = make();
  const auto port = await(listener->start(0, [](AcceptedIncomingPeer) -> Task<void> {
    // The unreachable co_return makes the lambda a coroutine, so the exception travels in the
    // returned Task and surfaces where the listener awaits it.
    throw std::runtime_error("no session for this torrent");
    co_return;
  }));
  auto s = dial("127.0.0.1", port);
  asio::write(s, asio::buffer(handshakeBytes(6)));
  EXPECT_TRUE(closedByListener(s));
}

TEST_F(ListenerTest, LinkLocalPeerComesWithoutItsScope) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  // Both ends of a veth pair must be up before the link carries traffic. nodad makes the address
  // usable at once instead of leaving it tentative during duplicate address detection.
  ASSERT_EQ(test::sh("ip link add zl0 type veth peer name zl1 && ip link set zl1 up && ip link set zl0 up && "
                     "ip -6 addr add fe80::7/64 dev zl0 nodad"),
            0);
  listener = make();
  const auto port = await(listener->start(0, collect()));
  // A link-local address is ambiguous without its interface, so dialling needs the scope, while
  // the reported host must not carry it.
  auto s = dial("fe80::7%zl0", port);
  asio::write(s, asio::buffer(handshakeBytes(7)));
  waitFor([&] { return acceptedCount() == 1; });
  std::lock_guard lock(mutex);
  EXPECT_EQ(accepted[0].host, "fe80::7");
  // The transport names the peer the same way, so bans and keys agree.
  EXPECT_EQ(accepted[0].transport->remoteHost(), "fe80::7");
}

TEST(ListenerEndpoint, ScopeAndMappedFormsAreCut) {
  using asio::ip::make_address;
  // A scope is dropped, a mapped IPv4 address becomes dotted, and the other forms pass unchanged,
  // as does the port.
  const struct {
    const char* address;
    const char* host;
  } cases[] = {
      {"fe80::1%1", "fe80::1"},
      {"::ffff:10.0.0.7", "10.0.0.7"},
      {"2001:db8::5", "2001:db8::5"},
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IncomingPeerListener::extractEndpoint(tcp::endpoint(make_address(c.address), 6881)),
              std::make_pair(std::string(c.host), std::uint16_t{6881}))
        << c.address;
  }
}

// MARK: independent clients dialling in


Json waitForStatusFile(const std::filesystem::path& file) {
  // Waits up to 600 times 50 ms, 30 s. If the file never appears the result is an empty Json,
  // which fails the caller's check for the port.
  for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(50ms);
  if (!std::filesystem::exists(file)) return Json{};
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return parseJSON(text.str());
}

// What our side saw of one client that dialled in.
struct DialIn {
  // Held by value, so the record stays valid after the peer's transport has been closed.
  PeerHandshake theirs;
  std::string host;
  PeerWireMessage firstMessage;
};

// Answers the first peer with our handshake and waits for the first message the client
// sends after it: a client only speaks on once it has accepted our handshake.
class InteropListenerTest : public ListenerTest {
 protected:
  IncomingPeerListener::OnAccepted answer(InfoHash infoHash) {
    return [this, infoHash](AcceptedIncomingPeer peer) -> Task<void> {
      // exchange() returns the old value, so one callback sees false and later ones leave at once.
      // A promise takes a single result; setting it twice would throw.
      if (answered.exchange(true)) co_return;
      try {
        // The answer repeats the info hash the client asked for, since a client drops a peer that
        // answers for another torrent.
        Bytes ours = PeerHandshake{infoHash, Bytes(20, 'Z'), true, false, false}.encode();
        co_await peer.transport->send(std::move(ours));
        // Stays empty while keep-alives arrive, which carry no message; the loop reads on until a
        // real one comes.
        std::optional<Bytes> body;
        while (!body) body = co_await peer.transport->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 30s);
        result.set_value(DialIn{peer.handshake, peer.host, PeerWireCodec::decodePayload(*body)});
      } catch (...) {
        // Passes the failure to the test thread, which then reports its cause instead of waiting
        // out its deadline.
        result.set_exception(std::current_exception());
      }
      peer.transport->close();
    };
  }

  // May be called once per test, because get_future() throws on a second call for the same
  // promise.
  DialIn waitForDialIn() {
    auto future = result.get_future();
    if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no client dialled in");
    return future.get();
  }

  std::atomic<bool> answered{false};  // only the first peer is answered
  // Crosses from the io thread to the test thread. TearDown joins the io thread before this member
  // is destroyed, so no callback can reach it afterwards.
  std::promise<DialIn> result;
  test::TempDir dir;
};

TEST_F(InteropListenerTest, LibtorrentDialsInAndCompletesTheHandshake) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // The hash of an arbitrary text will do: the client dials with the hash alone and needs no
  // torrent file.
  const auto infoHash = InfoHash::sha1(asBytes("a torrent only the dialler knows"));
  listener = make();
  const auto port = await(listener->start(0, answer(infoHash)));

  test::ServerProcess client({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_dial.py"),
                              dir.path().string(), infoHash.hexString(), std::to_string(port)});
  const auto seen = waitForDialIn();
  EXPECT_EQ(seen.theirs.infoHash, infoHash);
  EXPECT_EQ(seen.host, "127.0.0.1");
  // libtorrent's peer ids begin with this client code, which shows that the connection came from
  // it.
  EXPECT_EQ(std::string(seen.theirs.peerID.begin(), seen.theirs.peerID.begin() + 3), "-LT");
  auto* extended = seen.firstMessage.as<PeerWireMessage::Extended>();
  ASSERT_TRUE(extended) << "libtorrent's first message after the handshake is its extension handshake";
  // Id 0 is reserved for the extension handshake; other ids are agreed on through it.
  EXPECT_EQ(extended->extensionID, 0);
}

// The same dial-in while silent sockets from many hosts keep every pending slot taken.
TEST_F(InteropListenerTest, LibtorrentGetsInPastSilentSockets) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  const auto infoHash = InfoHash::sha1(asBytes("a torrent dialled under attack"));
  listener = make();
  const auto port = await(listener->start(0, answer(infoHash)));

  // Every slot taken, and new silent sockets keep coming (the manual clock never
  // lets the handshake limit free a slot).
  std::deque<tcp::socket> silent;
  // Counts all silent sockets ever opened and picks the next address. Once the thread below
  // starts, this counter and the deque belong to it until join().
  std::size_t opened = 0;
  for (; opened < IncomingPeerListener::kMaxPendingHandshakes + 2; ++opened) {
    silent.push_back(dialFrom(silentHost(opened), port));
  }
  waitFor([&] { return listener->pendingHandshakes() == IncomingPeerListener::kMaxPendingHandshakes; });
  std::atomic<bool> attacking{true};
  std::thread attacker([&] {
    while (attacking) {
      // About 50 new sockets a second. The deque is trimmed to twice the cap, which bounds the
      // open descriptors while leaving more sockets than there are slots.
      for (int i = 0; i < 5; ++i) silent.push_back(dialFrom(silentHost(opened++), port));
      while (silent.size() > 2 * IncomingPeerListener::kMaxPendingHandshakes) silent.pop_front();
      std::this_thread::sleep_for(100ms);
    }
  });

  test::ServerProcess client({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_dial.py"),
                              dir.path().string(), infoHash.hexString(), std::to_string(port)});
  std::optional<DialIn> seen;
  // An exception must not leave the test while the thread is joinable, as that would terminate the
  // process. The failure is recorded, the thread is stopped and joined, and only then is the
  // result asserted.
  try {
    seen = waitForDialIn();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  attacking = false;
  attacker.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->theirs.infoHash, infoHash);
  // Read after the join; a larger count proves that silent sockets kept coming after the slots
  // were first filled.
  EXPECT_GT(opened, IncomingPeerListener::kMaxPendingHandshakes + 2);
}

TEST_F(InteropListenerTest, Aria2DialsInAndCompletesTheHandshake) {
  if (!test::haveProgram("aria2c")) GTEST_SKIP() << "aria2 is not installed";
  listener = make();
  // The info hash is only known once the torrent is written, and the torrent needs
  // the tracker's port; the tracker needs ours. So: listener, tracker, torrent, callback.
  test::ServerProcess tracker({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/fixed_tracker.py"),
                               dir.path().string()});
  const auto trackerStatus = waitForStatusFile(dir / "tracker.json");
  ASSERT_TRUE(trackerStatus.contains("port")) << "the tracker did not start";

  // Length and piece length are equal, so there is one piece and one 20-byte hash. Its value does
  // not matter, because the test ends at the first message, before any data is checked.
  auto info = BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"length", BencodeValue::integer(16384)},
      {"name", BencodeValue::string("payload.bin")},
      {"piece length", BencodeValue::integer(16384)},
      {"pieces", BencodeValue::bytes(Bytes(20, 0x5A))},
  });
  // The same dictionary is encoded into the torrent below, so the client derives this very hash
  // from the file.
  const auto infoHash = InfoHash::sha1(BencodeEncoder::encode(info));
  const auto port = await(listener->start(0, answer(infoHash)));
  {
    // The inner block closes the file, and so flushes it, before the client starts; the torrent
    // file below is handled the same way.
    std::ofstream out(dir / "peer-port");
    out << port;
  }
  const auto announce = "http://127.0.0.1:" + std::to_string(trackerStatus["port"].get<int>()) + "/announce";
  const auto torrent = BencodeEncoder::encode(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"announce", BencodeValue::string(announce)}, {"info", info}}));
  {
    std::ofstream out(dir / "dial.torrent", std::ios::binary);
    out.write(reinterpret_cast<const char*>(torrent.data()), static_cast<std::streamsize>(torrent.size()));
  }

  std::filesystem::create_directories(dir / "aria2");
  // DHT, local discovery and peer exchange are off, so the tracker is the only source of peers.
  // IPv6 is off too, which is why the host below must be 127.0.0.1.
  test::ServerProcess client({"aria2c", "--dir=" + (dir / "aria2").string(), "--enable-dht=false",
                              "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                              "--disable-ipv6=true", "--listen-port=" + std::to_string(test::freeLoopbackPort()),
                              "--seed-time=0", "--summary-interval=0", "--console-log-level=warn",
                              "--check-certificate=false", (dir / "dial.torrent").string()});
  const auto seen = waitForDialIn();
  EXPECT_EQ(seen.theirs.infoHash, infoHash);
  EXPECT_EQ(seen.host, "127.0.0.1");
  EXPECT_EQ(std::string(seen.theirs.peerID.begin(), seen.theirs.peerID.begin() + 3), "A2-");
}

}  // namespace
}  // namespace zarn
