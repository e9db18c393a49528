/*
 * Plays the remote peer by hand against a transport running on its own io thread: a helper joins
 * the transport to an accepted blocking socket, the test writes raw bytes into it, and reads run
 * as coroutines whose results return through futures. Buffer state is read by posting to the io
 * thread. Time-outs fire only when the manual clock is advanced, which a test does after a sleeper
 * is registered or the bytes have been buffered. Failures are compared as text. The gate tests
 * reuse the fixture to hand one stored result from one thread to a waiter on the other.
 */
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/OnceContinuationGate.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

using namespace std::chrono_literals;
using asio::ip::tcp;

namespace zarn {
namespace {

// The transport runs on its own thread; the test plays the remote peer with plain
// blocking sockets on loopback and moves a manual clock.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work guard keeps run() going while no coroutine is queued, so tests can start work at
    // any time.
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    // Ends run() even when a read is still suspended; the join then has to finish before io and
    // the thread object are destroyed.
    io.stop();
    runner.join();
  }

  // Returns at once, so the test can write, close or advance the clock while the coroutine is
  // waiting. get() on the future rethrows what the coroutine threw.
  template <typename T>
  std::future<T> start(Task<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }

  // Runs f on the io thread and waits for its result, since reading the transport's state from the
  // test thread would race with its reader. Captures by reference are fine because the caller
  // blocks meanwhile; calling it from the io thread would deadlock.
  template <typename F>
  auto onIO(F f) {
    return asio::post(io, std::packaged_task<decltype(f())()>(std::move(f))).get();
  }

  // Until the transport has buffered `count` bytes (the reader runs on io's thread).
  void waitForBuffered(const std::shared_ptr<NWPeerTransport>& t, std::size_t count) {
    // Up to 500 rounds of 10 ms, so about 5 s. A count of 0 is met at once and does not wait.
    for (int i = 0; i < 500 && onIO([&] { return t->bufferedByteCount(); }) < count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(onIO([&] { return t->bufferedByteCount(); }), count);
  }

  // Until something sleeps on the manual clock (a receive or connect time-out is armed).
  void waitForSleepers(std::size_t n = 1) {
    // Has to come before advance(): a time-out armed after the clock has moved would count from
    // the later time and not fire when the test expects it.
    for (int i = 0; i < 500 && clock->sleeperCount() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(clock->sleeperCount(), n);
  }

  // Joins a new transport to the given socket, replacing what that held before. The connect is
  // started first because accept() blocks the test thread until a connection arrives.
  std::shared_ptr<NWPeerTransport> connectPair(tcp::socket& peer) {
    auto t = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(), clock);
    auto ready = start(t->waitUntilReady(8s));
    peer = acceptor.accept();
    EXPECT_EQ(ready.wait_for(10s), std::future_status::ready);
    // Rethrows a failed connect here, so a test does not go on with a dead transport.
    ready.get();
    return t;
  }

  // Blocks until the kernel has taken all the bytes, so data larger than the socket buffers needs
  // a reader running at the same time.
  static void write(tcp::socket& peer, ByteView bytes) { asio::write(peer, asio::buffer(bytes.data(), bytes.size())); }

  // Turns the outcome into text and uses up the future. Other exceptions get a prefix, so they
  // cannot pass for a TorrentError, and a result that takes longer than 10 s of real time reads as
  // still waiting.
  template <typename T>
  static std::string errorOf(std::future<T>& f) {
    if (f.wait_for(10s) != std::future_status::ready) return "still waiting";
    try {
      f.get();
    } catch (const TorrentError& e) {
      return e.errorDescription();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "no error";
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Never run; it only lets the blocking sockets of the remote side be constructed.
  asio::io_context peerIO;
  // Port 0 lets the kernel choose. The acceptor stays open, so one test can connect several
  // transports in turn.
  tcp::acceptor acceptor{peerIO, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

Bytes frame(const PeerWireMessage& m) { return PeerWireCodec::encode(m); }

TEST_F(TransportTest, SendsAndReadsExactCounts) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  EXPECT_EQ(t->remoteHost(), "127.0.0.1");

  start(t->send(Bytes{'h', 'e', 'l', 'l', 'o'})).get();
  std::array<char, 5> got{};
  asio::read(peer, asio::buffer(got));
  EXPECT_EQ(std::string(got.data(), 5), "hello");

  write(peer, asBytes("0123456789"));
  // The ten digits come in one write; what the first read does not ask for has to remain for the
  // next.
  EXPECT_EQ(asChars(start(t->readExactly(3, 10s)).get()), "012");
  EXPECT_EQ(asChars(start(t->readExactly(7, 10s)).get()), "3456789");
  // Nothing is buffered now and nothing more is sent, so a read of zero bytes must finish without
  // receiving.
  EXPECT_TRUE(start(t->readExactly(0, 10s)).get().empty());
  t->close();
}

TEST_F(TransportTest, TwoFramesInOneChunkNeedOneReceive) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  // The first frame takes 4 + 1 + 4 = 9 bytes and the second 4 + 1 + 2 = 7, so 7 must remain
  // buffered once the first has been read.
  auto both = PeerWireCodec::encodeBatch({PeerWireMessage::have(7), PeerWireMessage::bitfield({0xF0, 0x01})});
  write(peer, both);
  waitForBuffered(t, 0);
  auto first = start(t->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 120s)).get();
  ASSERT_TRUE(first);
  EXPECT_EQ(PeerWireCodec::decodePayload(*first), PeerWireMessage::have(7));
  // The second frame is already buffered: no receive (and no time-out) is involved.
  EXPECT_EQ(onIO([&] { return t->bufferedByteCount(); }), 7u);
  auto second = start(t->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 120s)).get();
  ASSERT_TRUE(second);
  EXPECT_EQ(PeerWireCodec::decodePayload(*second), PeerWireMessage::bitfield({0xF0, 0x01}));
  EXPECT_EQ(onIO([&] { return t->bufferedByteCount(); }), 0u);
}

TEST_F(TransportTest, KeepAliveConsumesFourBytes) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  Bytes data = frame(PeerWireMessage::keepAlive());
  auto choke = frame(PeerWireMessage::choke());
  data.insert(data.end(), choke.begin(), choke.end());
  write(peer, data);
  // A keep-alive is a length of zero with no body and comes back as no value. Were its four bytes
  // left in the buffer, the next read would return the same again instead of the choke.
  EXPECT_EQ(start(t->readLengthPrefixedFrame(100, 120s)).get(), std::nullopt);
  auto next = start(t->readLengthPrefixedFrame(100, 120s)).get();
  ASSERT_TRUE(next);
  // The body of a choke is its id byte, 0, and nothing else.
  EXPECT_EQ(*next, Bytes{0});
}

// The in-place reader sees the same frames however the stream is cut: frames split
// across receives, several in one, and one longer than the receive buffer.
TEST_F(TransportTest, FramesReadInPlaceWhateverTheReceivesCarry) {
  Bytes block(16384);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  // 40,000 bytes more than the receive buffer holds, so this frame cannot lie in it whole. The
  // pattern repeats every 251 bytes, so data shifted by a power of two would not match.
  Bytes bits(NWPeerTransport::kReceiveBufferSize + 40'000);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i % 251);
  const std::vector<PeerWireMessage> small{PeerWireMessage::have(7), PeerWireMessage::keepAlive(),
                                           PeerWireMessage::request(1, 2, 3), PeerWireMessage::unchoke()};
  std::vector<PeerWireMessage> large = small;
  large.push_back(PeerWireMessage::piece(1, 16384, block));
  large.push_back(PeerWireMessage::bitfield(bits));
  large.push_back(PeerWireMessage::piece(2, 0, block));
  large.push_back(PeerWireMessage::choke());
  struct Case {
    const char* name;
    const std::vector<PeerWireMessage>* messages;
    std::size_t writeSize;
  };
  // One byte at a time splits every length prefix, and 4093 makes the cuts drift across the
  // frames. With the largest size, min() sends the whole stream and adding it to position 0 ends
  // the loop after one write.
  const Case cases[] = {{"a byte at a time", &small, 1},
                        {"odd pieces", &large, 4093},
                        {"all at once", &large, std::numeric_limits<std::size_t>::max()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket peer(peerIO);
    auto t = connectPair(peer);
    auto stream = PeerWireCodec::encodeBatch(*c.messages);
    // Writes from its own thread, because the large stream may not fit into the socket buffers and
    // a blocking write would then wait for a reader not yet started.
    std::thread writer([&] {
      for (std::size_t at = 0; at < stream.size(); at += c.writeSize) {
        write(peer, ByteView(stream).subspan(at, std::min(c.writeSize, stream.size() - at)));
      }
    });
    // Captures nothing and takes its arguments by value: parameters are copied into the coroutine,
    // while captures would live only as long as the lambda object.
    auto read = [](std::shared_ptr<NWPeerTransport> t, std::size_t count) -> Task<std::vector<PeerWireMessage>> {
      std::vector<PeerWireMessage> got;
      while (got.size() < count) {
        // Every frame already there is taken before the next receive: the earlier
        // bodies must stay intact until then.
        std::vector<ByteView> bodies;
        while (auto body = t->takeBufferedFrame(PeerWireCodec::maxMessageLength)) bodies.push_back(*body);
        // Decoded before the next receive, which may overwrite the memory these views point into.
        // A keep-alive must come through as a body of its own here; no value means that no whole
        // frame is buffered.
        for (auto body : bodies) got.push_back(PeerWireCodec::decodePayload(body));
        // Skipped once all messages are there, since the peer sends nothing more and the receive
        // would just wait.
        if (got.size() < count) co_await t->receiveMore(120s);
      }
      co_return got;
    };
    auto got = start(read(t, c.messages->size()));
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(got.get(), *c.messages);
    writer.join();
    EXPECT_EQ(onIO([&] { return t->bufferedByteCount(); }), 0u);
    t->close();
  }
}

TEST_F(TransportTest, FrameLengthLimit) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  const std::uint32_t limit = PeerWireCodec::maxMessageLength;
  // Four prefix bytes and a body of exactly the limit, the longest frame that must still be
  // accepted.
  Bytes big(4 + limit, 0xAB);
  auto prefix = PeerWireCodec::encodeUInt32(limit);
  std::copy(prefix.begin(), prefix.end(), big.begin());
  std::thread writer([&] { write(peer, big); });
  auto body = start(t->readLengthPrefixedFrame(limit, 120s)).get();
  writer.join();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), limit);

  auto over = PeerWireCodec::encodeUInt32(limit + 1);
  // Only the prefix is sent, so the length alone has to end the read, without waiting for a body.
  write(peer, over);
  auto result = start(t->readLengthPrefixedFrame(limit, 120s));
  EXPECT_EQ(errorOf(result), "Peer protocol error: Message length 4194305 exceeds safety limit");
}

// A frame announcing more than its message can hold ends the read as soon as its id
// byte arrives, not after the peer has made us hold megabytes of it.
TEST_F(TransportTest, FrameLimitByIDEndsTheReadAtTheIDByte) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  // With a piece count of 0, id 7 is allowed 9 + 131,072 = 131,081 bytes.
  auto byID = [](std::uint8_t id) { return PeerWireCodec::maxFrameLength(id, 0); };
  // 4,194,303 is one below the overall limit, so that check passes and only the bound for the
  // message id can refuse the frame.
  const auto partialPrefix = PeerWireCodec::encodeUInt32(PeerWireCodec::maxMessageLength - 1);
  Bytes partial(partialPrefix.begin(), partialPrefix.end());
  partial.push_back(7);  // PIECE
  partial.resize(partial.size() + 100, 0xAB);
  write(peer, partial);
  // Just 101 body bytes were sent and the clock stands still, so a reader that waited for the rest
  // would be reported as still waiting.
  auto result = start(t->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 120s, byID));
  EXPECT_EQ(errorOf(result), "Peer protocol error: Message length 4194303 too long for message 7");

  // Within its message's bound a frame reads as before, whole or in pieces.
  tcp::socket second(peerIO);
  auto u = connectPair(second);
  // The largest block allowed: id, index and offset take 9 bytes, so the body is 131,081 long and
  // meets its bound exactly.
  auto block = frame(PeerWireMessage::piece(1, 0, Bytes(131'072, 0x5A)));
  std::thread writer([&] {
    // The cut falls inside the four-byte prefix, so at first the reader knows neither the length
    // nor the id.
    write(second, ByteView(block).first(3));
    std::this_thread::sleep_for(50ms);
    write(second, ByteView(block).subspan(3));
  });
  auto body = start(u->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 120s, byID)).get();
  writer.join();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), block.size() - 4);
}

TEST(PeerWireFrameLimits, FollowWhatEachMessageCanHold) {
  struct Case {
    std::uint8_t id;
    std::int64_t pieceCount;
    std::uint32_t limit;
  };
  // A bitfield needs one bit per piece and an id byte: 10,000,000 pieces give 1,250,001 bytes.
  // 1000 pieces need only 126, so the floor of 262,144 applies, and 100,000,000 would need
  // 12,500,001, so the overall limit does.
  const Case cases[] = {
      {7, 0, 9 + 131'072},            // a block of at most 128 KiB
      {7, 100'000'000, 9 + 131'072},  // whatever the torrent
      {5, 0, 262'144},                // bitfield before the metadata
      {5, 1000, 262'144},
      {5, 10'000'000, 1 + 1'250'000},  // a torrent with ten million pieces
      {5, 100'000'000, 4'194'304},     // never past the overall limit
      {20, 0, 262'144},                // extended
      {0, 0, 262'144},                 // fixed-size messages and unknown ids
      {99, 5, 262'144},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerWireCodec::maxFrameLength(c.id, c.pieceCount), c.limit) << int(c.id) << " " << c.pieceCount;
  }
}

TEST_F(TransportTest, FrameReadTimeOuts) {
  struct Case {
    Duration frameTimeout;
    Duration lengthWait;
    Duration payloadWait;
  };
  // The wait for the length uses the given time-out in full. The wait for the payload is capped at
  // 60 s, so 120 s becomes 60 s while 30 s stays as it is.
  const Case cases[] = {{120s, 120s, 60s}, {30s, 30s, 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.frameTimeout).count());
    tcp::socket peer(peerIO);
    auto t = connectPair(peer);

    // Waiting for the length.
    auto lengthRead = start(t->readLengthPrefixedFrame(1000, c.frameTimeout));
    waitForSleepers();
    // Stops one second short of the limit to show that the read is still pending; the next second
    // ends it.
    clock->advance(c.lengthWait - 1s);
    EXPECT_EQ(lengthRead.wait_for(50ms), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(errorOf(lengthRead), "Peer protocol error: Peer read timed out");
    t->close();

    // Waiting for the payload; each receive gets the whole allowance again.
    peer.close();
    t = connectPair(peer);
    auto payloadRead = start(t->readLengthPrefixedFrame(1000, c.frameTimeout));
    // The prefix announces 10 body bytes, of which 5 and 1 are the first two.
    write(peer, Bytes{0, 0, 0, 10, 5, 1});
    waitForBuffered(t, 2);
    clock->advance(c.payloadWait - 1s);
    write(peer, Bytes{2, 3});
    // The new bytes must have been received before the clock moves again, or the second advance
    // would still count against the first wait.
    waitForBuffered(t, 4);
    // With a cap of 60 s this makes 59 + 59 = 118 s for the payload, yet only 59 s since the last
    // bytes. One more second completes the 60 s without data.
    clock->advance(c.payloadWait - 1s);
    EXPECT_EQ(payloadRead.wait_for(50ms), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(errorOf(payloadRead), "Peer protocol error: Peer read timed out");
    t->close();
    peer.close();
  }
}

TEST_F(TransportTest, ReadExactlyTimeOutLimitsEachWait) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  auto read = start(t->readExactly(10, 30s));
  waitForSleepers();
  clock->advance(20s);
  write(peer, asBytes("abcde"));
  // Makes sure the five bytes restarted the wait at 20 s before the clock goes on.
  waitForBuffered(t, 5);
  clock->advance(20s);  // 40 s in all, but never 30 s without data
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
  // Now at 50 s, which is 30 s after the bytes arrived at 20 s.
  clock->advance(10s);
  EXPECT_EQ(errorOf(read), "Peer protocol error: Peer read timed out");
}

TEST_F(TransportTest, EndOfStream) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  // A length of 5 followed by a single body byte, so the stream ends with four bytes missing.
  write(peer, Bytes{0, 0, 0, 5, 4});
  // Closes the sending direction only: the transport sees the end of the stream while the
  // connection is otherwise intact.
  peer.shutdown(tcp::socket::shutdown_send);
  auto read = start(t->readLengthPrefixedFrame(100, 120s));
  EXPECT_EQ(errorOf(read), "Peer protocol error: Peer closed connection (EOF)");
}

// After close() the transport refuses new traffic but still serves what it had already buffered.
TEST_F(TransportTest, CloseSemantics) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  write(peer, asBytes("xy0123456789"));
  EXPECT_EQ(asChars(start(t->readExactly(2, 10s)).get()), "xy");
  t->close();
  // Closing twice is allowed and changes nothing.
  t->close();
  EXPECT_TRUE(t->isClosed());

  auto send = start(t->send(Bytes{1}));
  EXPECT_EQ(errorOf(send), "Peer protocol error: Connection closed");
  EXPECT_TRUE(start(t->readExactly(0, 10s)).get().empty());
  EXPECT_EQ(asChars(start(t->readExactly(4, 10s)).get()), "0123");  // served from the buffer
  // Ten bytes were left after the first read and four were taken since, so six cannot satisfy a
  // request for seven.
  auto tooMany = start(t->readExactly(7, 10s));
  EXPECT_EQ(errorOf(tooMany), "Peer protocol error: Connection closed before 7 bytes arrived");
  // A transport that was connected before also reports cancellation once it is closed.
  auto ready = start(t->waitUntilReady(8s));
  EXPECT_EQ(errorOf(ready), "Peer protocol error: Connection cancelled");
  // The remote side sees the connection end.
  std::array<char, 1> one{};
  asio::error_code ec;
  peer.read_some(asio::buffer(one), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(TransportTest, ClosedFrameReadsReportWhatIsMissing) {
  struct Case {
    Bytes buffered;
    const char* error;
  };
  // The first case holds half a length prefix, the second a full prefix for 9 bytes and one of
  // them. The error names the announced length, 9, not the 8 still missing.
  const Case cases[] = {
      {{0, 0}, "Peer protocol error: Connection closed before frame length arrived"},
      {{0, 0, 0, 9, 7}, "Peer protocol error: Connection closed before 9 payload bytes arrived"},
  };
  for (const auto& c : cases) {
    tcp::socket peer(peerIO);
    auto t = connectPair(peer);
    write(peer, c.buffered);
    waitForBuffered(t, 0);
    // Pull the bytes into the buffer without consuming them: read a longer run that times out.
    auto pull = start(t->readExactly(c.buffered.size() + 100, 30s));
    waitForBuffered(t, c.buffered.size());
    t->close();
    // Closing ends this read in whatever way it does; what counts is that the bytes it waited on
    // stay buffered for the frame read below.
    EXPECT_NE(errorOf(pull), "no error");
    auto read = start(t->readLengthPrefixedFrame(100, 120s));
    EXPECT_EQ(errorOf(read), c.error);
  }
}

TEST_F(TransportTest, CloseEndsAWaitingRead) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  auto read = start(t->readLengthPrefixedFrame(100, 120s));
  // The read must already be waiting when close() comes. A read started afterwards reports a
  // closed connection instead of a failed receive.
  waitForSleepers();
  t->close();
  // Only the beginning is compared, since the rest is text from the system. rfind with position 0
  // tests for a prefix.
  EXPECT_EQ(errorOf(read).rfind("Peer protocol error: Receive failed: ", 0), 0u);
}

TEST_F(TransportTest, CancellingTheWaitingTaskEndsARead) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> done;
  // Spawning and emitting are both posted to the io thread, because a cancellation signal must not
  // be used from two threads at once.
  asio::post(io, [&] {
    asio::co_spawn(io, t->readExactly(4, 120s),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, Bytes) { done.set_value(e); }));
  });
  waitForSleepers();
  asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // The caller must be able to recognise a cancellation as such, apart from a time-out or a
  // protocol error.
  EXPECT_TRUE(isCancellation(future.get()));
}

TEST_F(TransportTest, ConcurrentSendsStayWhole) {
  tcp::socket peer(peerIO);
  auto t = connectPair(peer);
  constexpr int kSenders = 8;
  constexpr std::size_t kSize = 300'000;  // several writes each
  std::vector<std::future<void>> sends;
  // All eight sends are started before the peer reads anything. At 2,400,000 bytes in total they
  // are likely to be waiting for each other with writes unfinished.
  for (int i = 0; i < kSenders; ++i) sends.push_back(start(t->send(Bytes(kSize, static_cast<std::uint8_t>('a' + i)))));
  Bytes received(kSenders * kSize);
  asio::read(peer, asio::buffer(received));
  for (auto& s : sends) s.get();
  for (int i = 0; i < kSenders; ++i) {
    // The order of the senders is left open, so each slice is compared with its own first byte:
    // 300,000 equal bytes mean that no other send cut in.
    auto first = received[i * kSize];
    EXPECT_TRUE(std::all_of(received.begin() + i * kSize, received.begin() + (i + 1) * kSize,
                            [&](std::uint8_t b) { return b == first; }))
        << "send " << i << " was interleaved";
  }
}

TEST_F(TransportTest, ConnectFailures) {
  // Nothing listens on a port that was just freed.
  auto closedPort = acceptor.local_endpoint().port();
  // The port was noted before closing, since a closed acceptor no longer has an endpoint to ask
  // for.
  acceptor.close();
  auto refused = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", closedPort, clock);
  auto result = start(refused->waitUntilReady(8s));
  EXPECT_EQ(errorOf(result), "Peer protocol error: Connection failed: Connection refused");

  // The .invalid domain is reserved and never resolves, so this fails at the name lookup and not
  // at the connect.
  auto unknownHost = NWPeerTransport::connecting(io.get_executor(), "no-such-host.invalid", 6881, clock);
  auto resolved = start(unknownHost->waitUntilReady(8s));
  EXPECT_EQ(errorOf(resolved).rfind("Peer protocol error: Connection failed: ", 0), 0u);
}

TEST_F(TransportTest, ConnectTimesOutWhileThePeerDoesNotAnswer) {
  // A listener whose accept queue is full drops further SYNs: the connect hangs.
  tcp::acceptor full(peerIO);
  full.open(tcp::v4());
  full.bind({asio::ip::address_v4::loopback(), 0});
  // On Linux a backlog of 0 still admits one connection, which is why more than one filler is
  // opened below.
  full.listen(0);
  // Non-blocking raw connects: asio's own connect would wait out the SYN retries.
  std::vector<int> fillers;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(full.local_endpoint().port());
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The descriptors stay open until the end of the test; they are what keeps the queue full.
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  auto t = NWPeerTransport::connecting(io.get_executor(), "127.0.0.1", full.local_endpoint().port(), clock);
  auto ready = start(t->waitUntilReady(8s));
  waitForSleepers();
  // Seven of the eight seconds must leave the connect pending; the eighth ends it.
  clock->advance(7s);
  EXPECT_EQ(ready.wait_for(50ms), std::future_status::timeout);
  clock->advance(1s);
  EXPECT_EQ(errorOf(ready), "Peer protocol error: Peer connect timeout");
  t->close();
  for (int fd : fillers) ::close(fd);
}

TEST_F(TransportTest, ConnectsByHostName) {
  // The name may also resolve to ::1, while the acceptor listens on IPv4 loopback alone, so the
  // transport has to end up at 127.0.0.1.
  auto t = NWPeerTransport::connecting(io.get_executor(), "localhost", acceptor.local_endpoint().port(), clock);
  auto ready = start(t->waitUntilReady(8s));
  tcp::socket peer = acceptor.accept();
  ready.get();
  start(t->send(Bytes{42})).get();
  std::array<std::uint8_t, 1> b{};
  asio::read(peer, asio::buffer(b));
  EXPECT_EQ(b[0], 42);
}

TEST_F(TransportTest, AcceptedConnectionsAreReadyAtOnce) {
  // Created on io, not peerIO, because the accepted socket becomes the transport's and its
  // operations must run on the io thread.
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v6::any(), 0));
  tcp::socket client(peerIO);
  // The kernel completes this connect through the listen queue, so it returns although accept()
  // has not been called yet.
  client.connect({asio::ip::address_v4::loopback(), listener.local_endpoint().port()});
  auto t = NWPeerTransport::accepted(listener.accept(), clock);
  EXPECT_EQ(t->remoteHost(), "127.0.0.1");  // not ::ffff:127.0.0.1
  EXPECT_EQ(t->remotePort(), client.local_endpoint().port());
  start(t->waitUntilReady(6s)).get();
  write(client, asBytes("ping"));
  EXPECT_EQ(asChars(start(t->readExactly(4, 8s)).get()), "ping");
}

// MARK: gate

class GateTest : public TransportTest {};

TEST_F(GateTest, FirstResultWinsAndIsKept) {
  auto gate = std::make_shared<OnceContinuationGate<int>>();
  auto waiter = start(gate->wait());
  // No result within 20 ms shows that the waiter is suspended, so the value set next has to wake
  // it across threads.
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  gate->finish(1);
  gate->finish(2);
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(start(gate->wait()).get(), 1);  // a later wait returns the stored result
}

TEST_F(GateTest, FinishBeforeWait) {
  auto gate = std::make_shared<OnceContinuationGate<void>>();
  // Nobody waits yet, so the gate has to keep the error and deliver it to the wait that follows.
  gate->fail(std::make_exception_ptr(TorrentError::peerProtocolError("x")));
  auto waiter = start(gate->wait());
  EXPECT_EQ(errorOf(waiter), "Peer protocol error: x");
}

TEST_F(GateTest, ASecondWaiterFailsAndTheFirstStillGetsTheResult) {
  auto gate = std::make_shared<OnceContinuationGate<int>>();
  auto first = start(gate->wait());
  // Gives the first coroutine time to register as the waiter; otherwise the second could take its
  // place and the roles would swap.
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
  auto second = start(gate->wait());
  EXPECT_EQ(errorOf(second), "Peer protocol error: Duplicate wait on gate");
  // The refused second wait must not have disturbed the first, which still receives this value.
  gate->finish(7);
  EXPECT_EQ(first.get(), 7);
}

TEST_F(GateTest, WaitInACancelledTaskFailsAtOnce) {
  auto gate = std::make_shared<OnceContinuationGate<int>>();
  std::promise<std::exception_ptr> done;
  asio::cancellation_signal signal;
  asio::post(io, [&] {
    asio::co_spawn(io,
                   [&]() -> Task<int> {
                     // Emitting inside the coroutine fixes the order: the task is already
                     // cancelled when the wait begins, with no race between threads. Nothing ever
                     // finishes this gate, so a wait that ignored the cancellation would run into
                     // the 10 s deadline.
                     signal.emit(asio::cancellation_type::terminal);  // cancelled before it waits
                     co_return co_await gate->wait();
                   },
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, int) { done.set_value(e); }));
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto error = f.get();
  // The lambda runs only if the check fails; it rethrows the stored exception to print its text,
  // or says none when the wait ended without one.
  EXPECT_TRUE(isCancellation(error)) << [&] {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("none");
  }();
}

}  // namespace
}  // namespace zarn
