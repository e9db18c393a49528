/*
 * Carries one peer's TCP connection: connecting, queued writes, and buffered reads cut into byte
 * runs or length-prefixed frames. Socket operations run on the strand `queue_`, and gates or
 * completion handlers carry their results back to the waiting coroutines. An outbound transport
 * must get through waitUntilReady before it is used, while an accepted one starts out connected.
 * The receive buffer and its cursors are handled in the reading coroutine, outside the strand, so
 * reads must not overlap. Sequence numbers tie each timeout or cancellation to the read it was
 * meant for.
 */
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"

#include <algorithm>
#include <cstring>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/OnceContinuationGate.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

namespace zarn {

namespace {

using ReadyGate = OnceContinuationGate<void>;
using SendGate = OnceContinuationGate<void>;

// Wraps the error for gates, which are failed from completion handlers where a throw would not
// reach the waiting coroutine.
std::exception_ptr peerError(std::string text) {
  return std::make_exception_ptr(TorrentError::peerProtocolError(std::move(text)));
}

// Waits on a gate for at most `timeout`; `timeoutText` is the error when the clock wins.
template <typename T>
Task<T> waitOrTimeout(Clock& clock, Duration timeout, std::shared_ptr<OnceContinuationGate<T>> gate,
                      const char* timeoutText) {
  try {
    co_return co_await withTimeout(clock, timeout, gate->wait());
  } catch (const TimeoutError&) {
    throw TorrentError::peerProtocolError(timeoutText);
  }
}

}  // namespace

struct NWPeerTransport::PendingSend {
  std::shared_ptr<Bytes> bytes;
  std::shared_ptr<SendGate> gate;
};

// Does no network work: the socket stays unopened until waitUntilReady starts the connect, and by
// then the binding is in place for connectTo to apply.
std::shared_ptr<NWPeerTransport> NWPeerTransport::connecting(Executor executor, std::string host, std::uint16_t port,
                                                             std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<const InterfaceBinding> binding) {
  asio::ip::tcp::socket socket(executor);
  auto transport = std::make_shared<NWPeerTransport>(PrivateTag{}, std::move(socket), std::move(host), port, false,
                                                     std::move(clock));
  transport->binding_ = std::move(binding);
  return transport;
}

// If the peer is already gone and its endpoint cannot be read, the transport is still created,
// with an empty host and port 0.
std::shared_ptr<NWPeerTransport> NWPeerTransport::accepted(asio::ip::tcp::socket socket,
                                                           std::shared_ptr<Clock> clock) {
  std::pair<std::string, std::uint16_t> remote;
  asio::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (!ec) remote = peerHostAndPort(endpoint);
  return std::make_shared<NWPeerTransport>(PrivateTag{}, std::move(socket), std::move(remote.first), remote.second,
                                           true, std::move(clock));
}

std::pair<std::string, std::uint16_t> NWPeerTransport::peerHostAndPort(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    // A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d.
    if (v6.is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    } else {
      // The scope is a local interface index, not part of the peer's address: fe80::1%2 becomes
      // "fe80::1".
      v6.scope_id(0);
      address = v6;
    }
  }
  return {address.to_string(), endpoint.port()};
}

NWPeerTransport::NWPeerTransport(PrivateTag, asio::ip::tcp::socket socket, std::string host, std::uint16_t port,
                                 bool connected, std::shared_ptr<Clock> clock)
    : queue_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket)),
      host_(std::move(host)),
      port_(port),
      clock_(clock ? std::move(clock) : systemClock()),
      connected_(connected) {}

NWPeerTransport::~NWPeerTransport() {
  // A deadline watch still asleep would hold its timer until the deadline.
  if (readWatch_) {
    // The posted handler owns the signal, because a transport being destroyed can no longer be
    // kept alive through shared_from_this.
    asio::post(queue_, [watch = std::move(readWatch_)] { watch->emit(asio::cancellation_type::terminal); });
  }
}

bool NWPeerTransport::isClosed() const {
  std::lock_guard lock(stateLock_);
  return closed_;
}

// May be called from any thread and more than once. The flag is set at once, so isClosed() is true
// even before the strand gets to the teardown.
void NWPeerTransport::close() {
  {
    std::lock_guard lock(stateLock_);
    if (closed_) return;
    closed_ = true;
  }
  asio::dispatch(queue_, [self = shared_from_this()] {
    asio::error_code ignored;
    // Clearing `readWatch_` also makes readWatchFired ignore a watch that woke just before it was
    // cancelled.
    if (auto watch = std::exchange(self->readWatch_, nullptr)) watch->emit(asio::cancellation_type::terminal);
    if (self->resolver_) self->resolver_->cancel();
    self->socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    // Closing the socket completes outstanding connects, reads and writes with an error, which is
    // how their waiters are released.
    self->socket_.close(ignored);
  });
}

// MARK: readiness

Task<void> NWPeerTransport::waitUntilReady(Duration timeout) {
  if (isClosed()) throw TorrentError::peerProtocolError("Connection cancelled");
  // Each caller has its own gate. A timeout ends only that caller's wait; it neither closes the
  // socket nor stops the connect attempt.
  auto gate = std::make_shared<ReadyGate>();
  asio::dispatch(queue_, [self = shared_from_this(), gate] { self->startConnect(gate); });
  co_await waitOrTimeout(*clock_, timeout, gate, "Peer connect timeout");
}

// Runs on the strand, so the waiter list and the flags need no lock. Callers that come while a
// connect is running join `readyWaiters_` and share its outcome instead of starting a second one.
void NWPeerTransport::startConnect(std::shared_ptr<ReadyGate> gate) {
  if (connected_) {
    gate->succeed();
    return;
  }
  if (isClosed()) {
    gate->fail(peerError("Connection cancelled"));
    return;
  }
  readyWaiters_.push_back(gate);
  if (connectStarted_) return;
  connectStarted_ = true;

  // The handlers hold only a weak reference, so a connect in progress does not keep an abandoned
  // transport alive.
  std::weak_ptr<NWPeerTransport> weak = weak_from_this();
  auto finished = [weak](const asio::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    std::exception_ptr error;
    if (!ec) {
      self->connected_ = true;
      asio::error_code ignored;
      // Peer messages are often small, and without this Nagle's algorithm could hold them back.
      // Failure to set either option is ignored, since the connection works without them.
      self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
      // After close() a connect can end with some other error code; checking isClosed() as well
      // reports it as a cancellation.
      self->socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    } else if (ec == asio::error::operation_aborted || self->isClosed()) {
      error = peerError("Connection cancelled");
    } else {
      error = peerError("Connection failed: " + ec.message());
    }
    // The list is emptied before any gate is completed, so a resumed waiter that calls back in
    // cannot disturb the loop.
    auto waiters = std::move(self->readyWaiters_);
    self->readyWaiters_.clear();
    for (auto& waiter : waiters) {
      if (error) waiter->fail(error);
      else waiter->succeed();
    }
  };

  asio::error_code parseError;
  auto address = asio::ip::make_address(host_, parseError);
  if (!parseError) {
    connectTo(std::make_shared<const ConnectEndpoints>(ConnectEndpoints{{address, port_}}), 0, finished, {});
    return;
  }
  resolver_ = std::make_unique<asio::ip::tcp::resolver>(queue_);
  resolver_->async_resolve(
      host_, std::to_string(port_),
      asio::bind_executor(queue_, [weak, finished](const asio::error_code& ec,
                                                   asio::ip::tcp::resolver::results_type results) {
        auto self = weak.lock();
        if (!self) return;
        if (ec) return finished(ec);
        auto endpoints = std::make_shared<ConnectEndpoints>();
        for (const auto& entry : results) endpoints->push_back(entry.endpoint());
        // The initial error is what waiters see if the lookup succeeds but returns no endpoints.
        self->connectTo(std::move(endpoints), 0, finished, asio::error::host_not_found);
      }));
}

// Asio's own range connect reopens the socket for each endpoint, which would drop
// the interface binding; hence this loop.
void NWPeerTransport::connectTo(std::shared_ptr<const ConnectEndpoints> endpoints, std::size_t index,
                                std::function<void(const asio::error_code&)> finished, asio::error_code lastError) {
  // Tries endpoints in order until one connect is under way. With two endpoints, a bind failure on
  // the first moves on within this loop, while a failed connect calls connectTo again with index
  // 1.
  for (; index < endpoints->size(); ++index) {
    const auto& endpoint = (*endpoints)[index];
    asio::error_code ec;
    // The previous attempt may have left the socket open, perhaps for the other address family.
    // Closing an unopened socket does nothing.
    socket_.close(ec);
    socket_.open(endpoint.protocol(), ec);
    // The bind has to fall between open and connect: before open there is no descriptor, and
    // connect already picks the route.
    if (!ec) ec = InterfaceBinding::bind(binding_.get(), socket_.native_handle(), endpoint.data());
    if (ec) {
      lastError = ec;
      continue;
    }
    std::weak_ptr<NWPeerTransport> weak = weak_from_this();
    socket_.async_connect(endpoint, asio::bind_executor(queue_, [weak, endpoints, index, finished](
                                                                    const asio::error_code& e) {
      auto self = weak.lock();
      if (!self) return;
      // An abort or a close ends the walk; going on to the next endpoint would reopen a socket
      // that close() had shut.
      if (!e || e == asio::error::operation_aborted || self->isClosed()) return finished(e);
      self->connectTo(endpoints, index + 1, finished, e);
    }));
    return;
  }
  // Reached when no endpoint is left to try. The last failure is reported, as it says more than a
  // general one.
  finished(lastError ? lastError : asio::error::host_not_found);
}

// MARK: sending

Task<void> NWPeerTransport::send(Bytes bytes) {
  if (isClosed()) throw TorrentError::peerProtocolError("Connection closed");
  auto gate = std::make_shared<SendGate>();
  // Shared ownership keeps the bytes alive for the write even if the sending coroutine is
  // cancelled and its frame destroyed.
  auto data = std::make_shared<Bytes>(std::move(bytes));
  asio::dispatch(queue_, [self = shared_from_this(), gate, data] {
    self->sendQueue_.push_back({data, gate});
    // If a write is running, its completion handler picks up the new entry.
    if (!self->writing_) self->writeNext();
  });
  // Cancelling the wait does not withdraw the bytes: a frame is never cut short.
  co_await gate->wait();
}

// Writes go out one at a time so that concurrent sends never interleave on the wire.
void NWPeerTransport::writeNext() {
  if (sendQueue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The copy, captured by the handler, keeps the bytes and gate alive until the write ends, even
  // if the transport goes first.
  auto next = sendQueue_.front();
  std::weak_ptr<NWPeerTransport> weak = weak_from_this();
  asio::async_write(socket_, asio::buffer(*next.bytes),
                    asio::bind_executor(queue_, [weak, next](const asio::error_code& ec, std::size_t) {
                      // The gate is completed before the weak reference is checked, so the sender
                      // gets its result even when the transport no longer exists.
                      if (ec) next.gate->fail(peerError("Send failed: " + ec.message()));
                      else next.gate->succeed();
                      auto self = weak.lock();
                      if (!self) return;
                      // New sends join at the back, so the front is still the entry just written.
                      // A failed entry is removed too, and the ones behind it are tried and report
                      // their own results.
                      self->sendQueue_.pop_front();
                      self->writeNext();
                    }));
}

// MARK: receiving

NWPeerTransport::ReceiveBuffer::ReceiveBuffer(std::size_t size)
    : bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), capacity(size) {}

// Makes sure at least `kMinReceiveRoom` bytes are free after `readEnd_`, by the cheapest means
// first: rewind an empty buffer, then move unread bytes to the front, then grow. Any of these can
// invalidate a view returned by takeBufferedFrame.
void NWPeerTransport::makeReceiveRoom() {
  if (!readBuffer_ || (readCursor_ == readEnd_ && readBuffer_->capacity > kReceiveBufferSize)) {
    // A longer frame's room goes back once it is handled.
    readBuffer_ = std::make_shared<ReceiveBuffer>(kReceiveBufferSize);
    readCursor_ = readEnd_ = 0;
  }
  if (readCursor_ == readEnd_) readCursor_ = readEnd_ = 0;
  if (readBuffer_->capacity - readEnd_ >= kMinReceiveRoom) return;
  auto* bytes = readBuffer_->bytes.get();
  const std::size_t unread = readEnd_ - readCursor_;
  if (readCursor_ > 0) {
    // Source and destination can overlap, hence memmove. With cursor 100 and end 130, the 30
    // unread bytes move to 0..29 and the end becomes 30.
    std::memmove(bytes, bytes + readCursor_, unread);
    readCursor_ = 0;
    readEnd_ = unread;
  }
  if (readBuffer_->capacity - readEnd_ >= kMinReceiveRoom) return;
  // Only a frame longer than the buffer fills it: the room doubles with the bytes
  // that arrived, never ahead of them.
  auto grown = std::make_shared<ReceiveBuffer>(2 * readBuffer_->capacity);
  // `readCursor_` is 0 by now, so the unread bytes start at the front and the cursors stay valid
  // for the new buffer.
  std::memcpy(grown->bytes.get(), bytes, unread);
  readBuffer_ = std::move(grown);
}

// Performs one socket read and appends what arrived; callers loop until they have enough. Either
// at least one byte is added or an exception is thrown.
Task<void> NWPeerTransport::receive(Duration timeout) {
  makeReceiveRoom();
  // A cancellation that came before the slot below is connected would not fire it, so it is
  // checked here before the read starts.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
  const auto seq = ++readSeq_;
  const MonoTime deadline = clock_->now() + timeout;
  auto target = asio::buffer(readBuffer_->bytes.get() + readEnd_, readBuffer_->capacity - readEnd_);
  auto initiate = [self = shared_from_this(), seq, deadline, target, buffer = readBuffer_](auto handler) {
    // Cancelling the waiting task cancels the read, on the socket's strand.
    if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<NWPeerTransport>(self), seq](asio::cancellation_type) {
        if (auto transport = weak.lock()) {
          asio::dispatch(transport->queue_, [transport, seq] { transport->cancelRead(seq, false); });
        }
      });
    }
    // Taken before the handler is moved away. Binding the completion to it resumes the reader on
    // its own executor instead of the strand.
    auto executor = asio::get_associated_executor(handler);
    // The completion goes straight back to the reader; the buffer lives as long as the read.
    auto done = [buffer, handler = std::move(handler)](const asio::error_code& ec, std::size_t n) mutable {
      std::move(handler)(ec, n);
    };
    asio::dispatch(self->queue_, [self, seq, deadline, target, executor, done = std::move(done)]() mutable {
      // Set on the strand before the read starts, so a watch or a cancel running there sees which
      // read is active.
      self->activeReadSeq_ = seq;
      self->activeReadDeadline_ = deadline;
      if (self->socket_.is_open()) self->armReadWatch(deadline);
      self->socket_.async_read_some(
          target, asio::bind_cancellation_slot(self->readCancel_.slot(), asio::bind_executor(executor, std::move(done))));
    });
  };
  asio::error_code ec;
  // The error lands in `ec` instead of being thrown, so it can be weighed against the byte count
  // and the reason for an abort.
  auto token = asio::redirect_error(asio::use_awaitable_t<Executor>{}, ec);
  const std::size_t n =
      co_await asio::async_initiate<decltype(token), void(asio::error_code, std::size_t)>(initiate, token);
  // From here on a late timeout or cancel for this read does nothing, so it cannot hit the next
  // one.
  completedSeq_.store(seq);
  // Bytes that arrived are kept even if a timeout or cancellation was recorded at the same moment.
  if (n > 0) {
    readEnd_ += n;
    co_return;
  }
  if (!ec || ec == asio::error::eof) throw TorrentError::peerProtocolError("Peer closed connection (EOF)");
  // An abort has three causes: the deadline, cancellation of the reading task, or neither, as when
  // close() shut the socket. Only task cancellation leaves as operation_aborted; the others become
  // peer errors.
  if (ec == asio::error::operation_aborted) {
    if (timedOutSeq_.load() == seq) throw TorrentError::peerProtocolError("Peer read timed out");
    if (cancelledSeq_.load() == seq) throw asio::system_error(asio::error::operation_aborted);
  }
  throw TorrentError::peerProtocolError("Receive failed: " + ec.message());
}

// Must run on the strand, where the active read and its cancellation signal are used.
void NWPeerTransport::cancelRead(std::uint64_t seq, bool timedOut) {
  // A read that already completed, or a closed socket, has nothing left to cancel.
  if (activeReadSeq_ != seq || completedSeq_.load() == seq || !socket_.is_open()) return;
  (timedOut ? timedOutSeq_ : cancelledSeq_).store(seq);
  // The reason is stored before the signal is emitted, because receive() looks it up as soon as
  // the aborted read completes.
  readCancel_.emit(asio::cancellation_type::terminal);
}

// Lets one timer serve many reads. If a watch is set for second 120 and the next read's deadline
// is 121, the watch stays and is set again when it wakes. A deadline of 30 would replace it, since
// it would wake too late.
void NWPeerTransport::armReadWatch(MonoTime deadline) {
  if (readWatch_ && readWatchUntil_ <= deadline) return;
  if (readWatch_) readWatch_->emit(asio::cancellation_type::terminal);
  readWatch_ = std::make_shared<asio::cancellation_signal>();
  readWatchUntil_ = deadline;
  auto watch = readWatch_;
  // The handler captures the signal so that it outlives the coroutine using its slot; the weak
  // reference keeps a sleeping timer from holding the transport.
  asio::co_spawn(queue_, watchReadDeadline(weak_from_this(), clock_, deadline, watch),
                 asio::bind_cancellation_slot(watch->slot(), [watch](std::exception_ptr) {}));
}

Task<void> NWPeerTransport::watchReadDeadline(std::weak_ptr<NWPeerTransport> weak, std::shared_ptr<Clock> clock,
                                              MonoTime deadline, std::shared_ptr<asio::cancellation_signal> watch) {
  try {
    co_await clock->sleepUntil(deadline);
  } catch (...) {
    co_return;  // superseded by an earlier deadline, or the transport closed
  }
  if (auto self = weak.lock()) self->readWatchFired(watch);
}

void NWPeerTransport::readWatchFired(const std::shared_ptr<asio::cancellation_signal>& watch) {
  // A replaced watch may wake before its cancellation reaches it; only the current one may act.
  if (readWatch_ != watch) return;
  readWatch_.reset();
  // With no read waiting, no timer is kept; the next receive() arms a new one.
  if (activeReadSeq_ == 0 || completedSeq_.load() == activeReadSeq_ || !socket_.is_open()) return;
  // The watch may have been set for an earlier read, so the active read's own deadline decides
  // between timing out and sleeping again.
  if (clock_->now() >= activeReadDeadline_) {
    cancelRead(activeReadSeq_, true);
  } else {
    armReadWatch(activeReadDeadline_);
  }
}

// Returns nothing while the frame is incomplete and leaves the cursor alone, so the caller can
// receive more and ask again. The returned view points into the receive buffer and holds only
// until the next receive().
std::optional<ByteView> NWPeerTransport::takeBufferedFrame(std::uint32_t maxLength,
                                                           const std::function<std::uint32_t(std::uint8_t)>& limitForID) {
  if (readCursor_ == readEnd_) return std::nullopt;
  ByteView unread(readBuffer_->bytes.get() + readCursor_, readEnd_ - readCursor_);
  auto frame = PeerWireCodec::scanFrame(unread, maxLength, limitForID);
  if (!frame) return std::nullopt;
  readCursor_ += frame->size;
  return frame->body;
}

Task<void> NWPeerTransport::receiveMore(Duration timeout) {
  // Four bytes are the length prefix. Once it is in, the peer has begun a frame and the wait is
  // capped by `kMaxPayloadReceiveTimeout`; an idle wait between frames keeps the caller's full
  // timeout.
  const bool started = bufferedByteCount() >= 4;
  if (isClosed()) {
    if (!started) throw TorrentError::peerProtocolError("Connection closed before frame length arrived");
    const auto length = PeerWireCodec::readUInt32(readBuffer_->bytes.get(), readCursor_);
    throw TorrentError::peerProtocolError("Connection closed before " + std::to_string(length) +
                                          " payload bytes arrived");
  }
  co_await receive(started ? std::min(timeout, kMaxPayloadReceiveTimeout) : timeout);
}

// Serves buffered bytes first, even after close(). With 100 bytes buffered and a count of 68, it
// returns 68 and leaves 32 for the next read. The timeout applies to each socket read, not to the
// whole count.
Task<Bytes> NWPeerTransport::readExactly(std::size_t count, Duration timeout) {
  if (count == 0) co_return Bytes{};
  for (;;) {
    if (bufferedByteCount() >= count) {
      const auto* first = readBuffer_->bytes.get() + readCursor_;
      Bytes out(first, first + count);
      readCursor_ += count;
      co_return out;
    }
    if (isClosed()) {
      throw TorrentError::peerProtocolError("Connection closed before " + std::to_string(count) + " bytes arrived");
    }
    co_await receive(timeout);
  }
}

Task<std::optional<Bytes>> NWPeerTransport::readLengthPrefixedFrame(
    std::uint32_t maxLength, Duration timeout, std::function<std::uint32_t(std::uint8_t)> limitForID) {
  for (;;) {
    if (auto body = takeBufferedFrame(maxLength, limitForID)) {
      // An empty result means a frame of length zero, which is a keep-alive in the peer protocol,
      // not the end of the stream; a closed connection arrives as an exception.
      if (body->empty()) co_return std::nullopt;
      // Copied out because the next receive() may move or replace the buffer under the view.
      co_return Bytes(body->begin(), body->end());
    }
    co_await receiveMore(timeout);
  }
}

}  // namespace zarn
