/*
 * Listens on a TCP port for incoming peers, reads each one's handshake and hands the peer with its
 * open transport to a callback. Public calls hop onto the actor's strand, where start() replaces
 * the running acceptor and falls back to a port picked by the system when the preferred one fails.
 * Each start builds a fresh Running that the accept loop and the handshake tasks share, so they
 * can outlive the listener object. The accept loop stays on the strand, while handshakes run on
 * the inner executor and meet it only in the atomic pending count.
 */
#include "ZarnTorrentCore/IncomingPeerListener.h"

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/PeerBlocklist.h"
#include "ZarnTorrentCore/TorrentError.h"

namespace zarn {

// State of one listening session. The coroutines own it through a shared_ptr, so a restart can
// drop its own reference while old tasks finish against the old session's values.
struct IncomingPeerListener::Running {
  Running(const Strand& strand, Executor io) : acceptor(strand), io(std::move(io)) {}
  asio::ip::tcp::acceptor acceptor;  // touched only on the listener's strand
  Executor io;
  OnAccepted onAccepted;
  std::shared_ptr<PeerBlocklist> blocklist;
  std::shared_ptr<Clock> clock;
  // The same object goes into every session, so handshakes left over from before a restart still
  // count towards the cap.
  std::shared_ptr<Shared> shared;
  // Needed besides closing the acceptor: an accept that had already completed when close() ran
  // still resumes the loop with a valid socket.
  bool stopped = false;
};

namespace {

// Keeps the pending-handshake count right however the handshake task ends.
class PendingSlot {
 public:
  explicit PendingSlot(std::atomic<std::size_t>& count) : count_(&count) {}
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;
  ~PendingSlot() { release(); }
  // Gives the slot back once; clearing the pointer turns the later call from the destructor into a
  // no-op.
  void release() {
    if (count_) count_->fetch_sub(1);
    count_ = nullptr;
  }

 private:
  std::atomic<std::size_t>* count_;
};

}  // namespace

IncomingPeerListener::IncomingPeerListener(Executor executor, std::shared_ptr<PeerBlocklist> blocklist,
                                           std::shared_ptr<Clock> clock, std::shared_ptr<ZarnAppLogger> logger)
    : Actor(std::move(executor)),
      blocklist_(std::move(blocklist)),
      clock_(clock ? std::move(clock) : systemClock()),
      logger_(std::move(logger)) {}

// The acceptor may only be touched on the strand, so closing it is posted there. The lambda
// captures the session and not this, since the listener is gone by the time it runs.
IncomingPeerListener::~IncomingPeerListener() {
  if (auto running = std::move(running_)) {
    asio::post(strand(), [running] {
      running->stopped = true;
      asio::error_code ignored;
      running->acceptor.close(ignored);
    });
  }
}

std::pair<std::string, std::uint16_t> IncomingPeerListener::extractEndpoint(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  // Cuts the interface scope of a link-local address: fe80::1%1 becomes fe80::1.
  if (const auto scope = host.find('%'); scope != std::string::npos) host.resize(scope);
  return {std::move(host), endpoint.port()};
}

Task<std::uint16_t> IncomingPeerListener::currentPort() {
  return onStrand([this]() -> Task<std::uint16_t> { co_return boundPort_; });
}

Task<std::optional<std::uint16_t>> IncomingPeerListener::fallbackFromPort() {
  return onStrand([this]() -> Task<std::optional<std::uint16_t>> { co_return fallbackFrom_; });
}

Task<std::uint16_t> IncomingPeerListener::start(std::uint16_t preferredPort, OnAccepted onAccepted) {
  return onStrand([this, preferredPort, onAccepted = std::move(onAccepted)]() -> Task<std::uint16_t> {
    // The old socket must go first, or starting again on the same port would collide with it.
    stopListener();
    // Kept in the member because startListener copies it into the session, possibly twice: for the
    // preferred port and again for the fallback.
    onAccepted_ = onAccepted;
    fallbackFrom_.reset();
    std::string firstError;
    try {
      boundPort_ = startListener(preferredPort);
      co_return boundPort_;
    } catch (const std::exception& e) {
      // Port 0 already asks for any free port, so a second try with 0 would only repeat the
      // request; the caller gets the error instead.
      if (preferredPort == 0) throw;
      firstError = e.what();
    }
    // If this throws too, the error reaches the caller, and boundPort_ is still the 0 that
    // stopListener left.
    const auto port = startListener(0);
    boundPort_ = port;
    // Port forwarding on the router points at the preferred port, so this must be seen.
    fallbackFrom_ = preferredPort;
    if (logger_) {
      logger_->warn("Listening port " + std::to_string(preferredPort) + " unavailable (" + firstError +
                        "); listening on port " + std::to_string(port) + " instead",
                    "network");
    }
    co_return port;
  });
}

Task<void> IncomingPeerListener::stop() {
  return onStrand([this]() -> Task<void> {
    stopListener();
    co_return;
  });
}

void IncomingPeerListener::stopListener() {
  if (running_) {
    // Set before close() so that the loop, whenever it resumes, sees the session as ended.
    // Dropping running_ leaves the loop's own reference intact.
    running_->stopped = true;
    asio::error_code ignored;
    running_->acceptor.close(ignored);
    running_.reset();
  }
  boundPort_ = 0;
}

std::uint16_t IncomingPeerListener::startListener(std::uint16_t port) {
  // The acceptor is bound to the strand; the inner executor is kept apart for accepted sockets, so
  // their handshakes don't occupy the strand.
  auto running = std::make_shared<Running>(strand(), strand().get_inner_executor());
  running->onAccepted = onAccepted_;
  running->blocklist = blocklist_;
  running->clock = clock_;
  running->shared = shared_;

  auto fail = [](const asio::error_code& ec) { return TorrentError::peerProtocolError("Listener failed: " + ec.message()); };
  asio::error_code ec;
  auto& acceptor = running->acceptor;
  // Dual-stack where the host has IPv6; IPv4 alone otherwise.
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // Lets the IPv6 socket take IPv4 connections as well. An error here isn't retried with IPv4;
    // it is thrown below.
    acceptor.set_option(asio::ip::v6_only(false), ec);
  } else {
    endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) throw fail(ec);
  // Has to come before bind() to have any effect on it. Each later step runs only if the one
  // before succeeded, so ec keeps the first error.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw fail(ec);
  // With port 0 the system chooses the number at bind time, so the real one has to be read back
  // from the socket.
  const auto bound = acceptor.local_endpoint(ec).port();
  if (ec) throw fail(ec);

  // Published only after every step that can fail, so a failed attempt leaves running_ empty and
  // its acceptor is closed with the local session.
  running_ = running;
  spawnTask(strand(), acceptLoop(std::move(running)));
  return bound != 0 ? bound : port;
}

Task<void> IncomingPeerListener::acceptLoop(std::shared_ptr<Running> running) {
  for (;;) {
    asio::error_code ec;
    // Accepts one connection at a time. The new socket gets the io executor instead of the strand,
    // and errors land in ec rather than being thrown.
    auto socket = co_await running->acceptor.async_accept(running->io, asio::redirect_error(asio::use_awaitable_t<Executor>{}, ec));
    if (running->stopped || !running->acceptor.is_open()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: let the system breathe instead of spinning.
      co_await running->clock->sleepFor(std::chrono::milliseconds(100));
      continue;
    }
    asio::error_code endpointError;
    const auto remote = socket.remote_endpoint(endpointError);
    // The peer may have disconnected already. Here and at the refusals below, continue destroys
    // the socket, which closes the connection.
    if (endpointError) continue;
    auto [host, port] = extractEndpoint(remote);

    // Refuse before reading a byte: a full handshake queue or a blocked host.
    if (running->shared->pending.load() >= kMaxPendingHandshakes) continue;
    if (running->blocklist) {
      const bool blocked = co_await running->blocklist->isBlocked(host);
      if (blocked) continue;
      // The lookup suspends the loop, so stop() or a restart may have run meanwhile; without this
      // check a stopped session would still take the peer.
      if (running->stopped) co_return;
    }
    // Counted here and not in the task, so the next pass of the loop already sees this handshake
    // even if its task hasn't begun.
    running->shared->pending.fetch_add(1);
    spawnTask(running->io, handleInbound(running, std::move(socket)));
  }
}

Task<void> IncomingPeerListener::handleInbound(std::shared_ptr<Running> running, asio::ip::tcp::socket socket) {
  // Takes over the count that acceptLoop added; every return below gives it back.
  PendingSlot slot(running->shared->pending);
  asio::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  auto [host, port] = extractEndpoint(remote);
  auto transport = NWPeerTransport::accepted(std::move(socket), running->clock);

  std::optional<PeerHandshake> handshake;
  try {
    co_await transport->waitUntilReady(kReadyTimeout);
    // Takes only the handshake's own length; bytes the peer sent right behind it stay buffered in
    // the transport for its next owner.
    const auto bytes = co_await transport->readExactly(PeerHandshake::byteLength, kHandshakeTimeout);
    // A malformed handshake throws here and ends in the same catch as a time-out or a lost
    // connection.
    handshake = PeerHandshake::decode(bytes);
  } catch (...) {
    transport->close();
    co_return;
  }
  // Released before the callback, so the cap limits unfinished handshakes only and a slow callback
  // doesn't keep new peers out.
  slot.release();

  if (!running->onAccepted) {
    transport->close();
    co_return;
  }
  AcceptedIncomingPeer peer{std::move(host), port, std::move(*handshake), transport};
  auto delivery = running->onAccepted(std::move(peer));
  // The session and the callback stored in it stay alive during this wait, because this coroutine
  // holds its own reference to running.
  co_await std::move(delivery);
}

}  // namespace zarn
