#include "ZarnTorrentCore/Wire/NWPeerTransport.h"

#include <algorithm>

#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Wire/OnceContinuationGate.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

using ReadyGate = OnceContinuationGate<void>;
using SendGate = OnceContinuationGate<void>;
using ChunkGate = OnceContinuationGate<Bytes>;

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

std::shared_ptr<NWPeerTransport> NWPeerTransport::connecting(Executor executor, std::string host, std::uint16_t port,
                                                             std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<const InterfaceBinding> binding) {
  asio::ip::tcp::socket socket(executor);
  auto transport = std::make_shared<NWPeerTransport>(PrivateTag{}, std::move(socket), std::move(host), port, false,
                                                     std::move(clock));
  transport->binding_ = std::move(binding);
  return transport;
}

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
      connected_(connected),
      chunkBuffer_(std::make_shared<Bytes>(kMaxReceiveChunk)) {}

NWPeerTransport::~NWPeerTransport() = default;

bool NWPeerTransport::isClosed() const {
  std::lock_guard lock(stateLock_);
  return closed_;
}

void NWPeerTransport::close() {
  {
    std::lock_guard lock(stateLock_);
    if (closed_) return;
    closed_ = true;
  }
  asio::dispatch(queue_, [self = shared_from_this()] {
    asio::error_code ignored;
    if (self->resolver_) self->resolver_->cancel();
    self->socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    self->socket_.close(ignored);
  });
}

// MARK: readiness

Task<void> NWPeerTransport::waitUntilReady(Duration timeout) {
  if (isClosed()) throw TorrentError::peerProtocolError("Connection cancelled");
  auto gate = std::make_shared<ReadyGate>();
  asio::dispatch(queue_, [self = shared_from_this(), gate] { self->startConnect(gate); });
  co_await waitOrTimeout(*clock_, timeout, gate, "Peer connect timeout");
}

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

  std::weak_ptr<NWPeerTransport> weak = weak_from_this();
  auto finished = [weak](const asio::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    std::exception_ptr error;
    if (!ec) {
      self->connected_ = true;
      asio::error_code ignored;
      self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
      self->socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    } else if (ec == asio::error::operation_aborted || self->isClosed()) {
      error = peerError("Connection cancelled");
    } else {
      error = peerError("Connection failed: " + ec.message());
    }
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
        self->connectTo(std::move(endpoints), 0, finished, asio::error::host_not_found);
      }));
}

// Asio's own range connect reopens the socket for each endpoint, which would drop
// the interface binding; hence this loop.
void NWPeerTransport::connectTo(std::shared_ptr<const ConnectEndpoints> endpoints, std::size_t index,
                                std::function<void(const asio::error_code&)> finished, asio::error_code lastError) {
  for (; index < endpoints->size(); ++index) {
    const auto& endpoint = (*endpoints)[index];
    asio::error_code ec;
    socket_.close(ec);
    socket_.open(endpoint.protocol(), ec);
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
      if (!e || e == asio::error::operation_aborted || self->isClosed()) return finished(e);
      self->connectTo(endpoints, index + 1, finished, e);
    }));
    return;
  }
  finished(lastError ? lastError : asio::error::host_not_found);
}

// MARK: sending

Task<void> NWPeerTransport::send(Bytes bytes) {
  if (isClosed()) throw TorrentError::peerProtocolError("Connection closed");
  auto gate = std::make_shared<SendGate>();
  auto data = std::make_shared<Bytes>(std::move(bytes));
  asio::dispatch(queue_, [self = shared_from_this(), gate, data] {
    self->sendQueue_.push_back({data, gate});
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
  auto next = sendQueue_.front();
  std::weak_ptr<NWPeerTransport> weak = weak_from_this();
  asio::async_write(socket_, asio::buffer(*next.bytes),
                    asio::bind_executor(queue_, [weak, next](const asio::error_code& ec, std::size_t) {
                      if (ec) next.gate->fail(peerError("Send failed: " + ec.message()));
                      else next.gate->succeed();
                      auto self = weak.lock();
                      if (!self) return;
                      self->sendQueue_.pop_front();
                      self->writeNext();
                    }));
}

// MARK: receiving

Task<Bytes> NWPeerTransport::receiveChunk(Duration timeout) {
  auto gate = std::make_shared<ChunkGate>();
  asio::dispatch(queue_, [self = shared_from_this(), gate] {
    // A receive that lost a race may still own the shared buffer; never hand it out twice.
    bool shared = !self->chunkBusy_;
    auto buffer = shared ? self->chunkBuffer_ : std::make_shared<Bytes>(kMaxReceiveChunk);
    if (shared) self->chunkBusy_ = true;
    std::weak_ptr<NWPeerTransport> weak = self;
    self->socket_.async_read_some(
        asio::buffer(*buffer),
        asio::bind_executor(self->queue_, [weak, gate, buffer, shared](const asio::error_code& ec, std::size_t n) {
          if (n > 0) {
            gate->finish(Bytes(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(n)));
          } else if (ec && ec != asio::error::eof) {
            gate->fail(peerError("Receive failed: " + ec.message()));
          } else {
            gate->finish(Bytes{});
          }
          if (auto self = weak.lock(); self && shared) self->chunkBusy_ = false;
        }));
  });
  co_return co_await waitOrTimeout(*clock_, timeout, gate, "Peer read timed out");
}

void NWPeerTransport::appendChunk(Bytes chunk) {
  if (readCursor_ == readBuffer_.size()) {
    readBuffer_ = std::move(chunk);
    readCursor_ = 0;
  } else {
    readBuffer_.insert(readBuffer_.end(), chunk.begin(), chunk.end());
  }
}

void NWPeerTransport::compactBufferIfNeeded() {
  if (readCursor_ >= readBuffer_.size()) {
    readBuffer_.clear();
    readCursor_ = 0;
  } else if (readCursor_ >= kCompactionThreshold) {
    readBuffer_.erase(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(readCursor_));
    readCursor_ = 0;
  }
}

Task<Bytes> NWPeerTransport::readExactly(std::size_t count, Duration timeout) {
  if (count == 0) co_return Bytes{};
  for (;;) {
    if (bufferedByteCount() >= count) {
      auto first = readBuffer_.begin() + static_cast<std::ptrdiff_t>(readCursor_);
      Bytes out(first, first + static_cast<std::ptrdiff_t>(count));
      readCursor_ += count;
      compactBufferIfNeeded();
      co_return out;
    }
    if (isClosed()) {
      throw TorrentError::peerProtocolError("Connection closed before " + std::to_string(count) + " bytes arrived");
    }
    auto chunk = co_await receiveChunk(timeout);
    if (chunk.empty()) throw TorrentError::peerProtocolError("Peer closed connection (EOF)");
    appendChunk(std::move(chunk));
  }
}

Task<std::optional<Bytes>> NWPeerTransport::readLengthPrefixedFrame(
    std::uint32_t maxLength, Duration timeout, std::function<std::uint32_t(std::uint8_t)> limitForID) {
  while (bufferedByteCount() < 4) {
    if (isClosed()) throw TorrentError::peerProtocolError("Connection closed before frame length arrived");
    auto chunk = co_await receiveChunk(timeout);
    if (chunk.empty()) throw TorrentError::peerProtocolError("Peer closed connection (EOF)");
    appendChunk(std::move(chunk));
  }
  const std::uint32_t length = PeerWireCodec::readUInt32(readBuffer_, readCursor_);
  readCursor_ += 4;
  if (length == 0) {
    compactBufferIfNeeded();
    co_return std::nullopt;
  }
  if (length > maxLength) {
    throw TorrentError::peerProtocolError("Message length " + std::to_string(length) + " exceeds safety limit");
  }
  const Duration payloadTimeout = std::min(timeout, kMaxPayloadReceiveTimeout);
  bool idChecked = !limitForID;
  auto checkID = [&] {
    if (idChecked || bufferedByteCount() == 0) return;
    idChecked = true;
    const auto id = readBuffer_[readCursor_];
    if (length > limitForID(id)) {
      throw TorrentError::peerProtocolError("Message length " + std::to_string(length) + " too long for message " +
                                            std::to_string(id));
    }
  };
  while (bufferedByteCount() < length) {
    checkID();
    if (isClosed()) {
      throw TorrentError::peerProtocolError("Connection closed before " + std::to_string(length) +
                                            " payload bytes arrived");
    }
    auto chunk = co_await receiveChunk(payloadTimeout);
    if (chunk.empty()) throw TorrentError::peerProtocolError("Peer closed connection (EOF)");
    appendChunk(std::move(chunk));
  }
  checkID();
  auto first = readBuffer_.begin() + static_cast<std::ptrdiff_t>(readCursor_);
  Bytes body(first, first + length);
  readCursor_ += length;
  compactBufferIfNeeded();
  co_return body;
}

}  // namespace zarn
