#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"

#include <cerrno>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"

namespace zarn {

using asio::ip::tcp;

struct IncomingPeerListener::Running {
  Running(const Strand& strand, Executor io) : acceptor(strand), io(std::move(io)) {}
  tcp::acceptor acceptor;  // touched only on the listener's strand
  Executor io;
  OnAccepted onAccepted;
  std::shared_ptr<PeerBlocklist> blocklist;
  std::shared_ptr<const InterfaceBinding> binding;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Shared> shared;
  bool stopped = false;  // touched only on the listener's strand
};

namespace {

TorrentError listenerFailed(const asio::error_code& ec) {
  return TorrentError::peerProtocolError("Listener failed: " + ec.message());
}

bool bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, const InterfaceBinding* binding,
                   asio::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  // An interface that does not exist yet leaves the socket unbound; every accepted
  // connection is checked against the interface instead.
  if (!ec) (void)InterfaceBinding::bind(binding, acceptor.native_handle());
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    acceptor.close(ignored);
  }
  return !ec;
}

// Dual-stack on "::"; IPv4 alone when the host has no IPv6. A port that is taken
// or forbidden fails here, so that the caller can fall back to another port.
void openAcceptor(tcp::acceptor& acceptor, std::uint16_t port, const InterfaceBinding* binding) {
  asio::error_code ec;
  if (bindAndListen(acceptor, {asio::ip::address_v6::any(), port}, binding, ec)) return;
  if (ec == asio::error::address_in_use || ec == asio::error::access_denied) throw listenerFailed(ec);
  if (bindAndListen(acceptor, {asio::ip::address_v4::any(), port}, binding, ec)) return;
  throw listenerFailed(ec);
}

// Errors that say the system is short of descriptors or memory: retrying at once would spin.
bool isResourceShortage(const asio::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error_code(ENFILE, asio::system_category());
}

}  // namespace

IncomingPeerListener::IncomingPeerListener(Executor executor, std::shared_ptr<PeerBlocklist> blocklist,
                                           std::shared_ptr<Clock> clock, std::shared_ptr<ZarnAppLogger> logger,
                                           std::shared_ptr<const InterfaceBinding> binding)
    : Actor(std::move(executor)),
      blocklist_(std::move(blocklist)),
      clock_(clock ? std::move(clock) : systemClock()),
      logger_(std::move(logger)),
      binding_(std::move(binding)) {}

IncomingPeerListener::~IncomingPeerListener() {
  if (auto running = std::move(running_)) {
    asio::post(strand(), [running] {
      running->stopped = true;
      asio::error_code ignored;
      running->acceptor.close(ignored);
    });
  }
}

std::pair<std::string, std::uint16_t> IncomingPeerListener::extractEndpoint(const tcp::endpoint& endpoint) {
  return NWPeerTransport::peerHostAndPort(endpoint);
}

Task<std::uint16_t> IncomingPeerListener::currentPort() {
  return onStrand([this]() -> Task<std::uint16_t> { co_return boundPort_; });
}

Task<std::optional<std::uint16_t>> IncomingPeerListener::fallbackFromPort() {
  return onStrand([this]() -> Task<std::optional<std::uint16_t>> { co_return fallbackFrom_; });
}

// Nothing in here suspends, so no other call runs between stopping the old
// listener and storing the new one.
Task<std::uint16_t> IncomingPeerListener::start(std::uint16_t preferredPort, OnAccepted onAccepted) {
  return onStrand([this, preferredPort, onAccepted = std::move(onAccepted)]() -> Task<std::uint16_t> {
    stopListener();
    onAccepted_ = onAccepted;
    fallbackFrom_.reset();
    std::string firstError;
    try {
      boundPort_ = startListener(preferredPort);
      co_return boundPort_;
    } catch (const std::exception& e) {
      if (preferredPort == 0) throw;
      firstError = e.what();
    }
    boundPort_ = startListener(0);
    // Port forwarding on the router points at the preferred port, so this must be seen.
    fallbackFrom_ = preferredPort;
    if (logger_) {
      logger_->warn("Listening port " + std::to_string(preferredPort) + " unavailable (" + firstError +
                        "); listening on port " + std::to_string(boundPort_) + " instead",
                    "network");
    }
    co_return boundPort_;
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
    running_->stopped = true;
    asio::error_code ignored;
    running_->acceptor.close(ignored);
    running_.reset();
  }
  boundPort_ = 0;
}

std::uint16_t IncomingPeerListener::startListener(std::uint16_t port) {
  auto running = std::make_shared<Running>(strand(), strand().get_inner_executor());
  running->onAccepted = onAccepted_;
  running->blocklist = blocklist_;
  running->binding = binding_;
  running->clock = clock_;
  running->shared = shared_;

  openAcceptor(running->acceptor, port, binding_.get());
  asio::error_code ec;
  const auto bound = running->acceptor.local_endpoint(ec).port();
  if (ec) throw listenerFailed(ec);

  running_ = running;
  spawnTask(strand(), acceptLoop(std::move(running)));
  return bound != 0 ? bound : port;
}

Task<void> IncomingPeerListener::acceptLoop(std::shared_ptr<Running> running) {
  for (;;) {
    asio::error_code ec;
    auto socket =
        co_await running->acceptor.async_accept(running->io, asio::redirect_error(asio::use_awaitable_t<Executor>{}, ec));
    if (running->stopped || !running->acceptor.is_open()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      if (isResourceShortage(ec)) co_await running->clock->sleepFor(std::chrono::milliseconds(100));
      continue;
    }
    const auto acceptedAt = running->clock->now();
    asio::error_code endpointError;
    const auto remote = socket.remote_endpoint(endpointError);
    if (endpointError) continue;
    if (running->binding && !running->binding->admitsAccepted(socket.native_handle())) continue;
    auto [host, port] = extractEndpoint(remote);

    // A blocked host is refused before a byte is read.
    if (running->blocklist) {
      const bool blocked = co_await running->blocklist->isBlocked(host);
      if (running->stopped) co_return;
      if (blocked) continue;
    }
    auto entry = std::make_shared<Pending>(
        Pending{std::move(host), NWPeerTransport::accepted(std::move(socket), running->clock)});
    admitPending(*running->shared, entry);
    spawnTask(running->io, handleInbound(running, std::move(entry), port, acceptedAt));
  }
}

std::size_t IncomingPeerListener::pendingHandshakes() const {
  std::lock_guard lock(shared_->lock);
  return shared_->pending.size();
}

// A real peer sends its handshake at once, so the socket that has waited longest is
// the one least likely to be a peer.
void IncomingPeerListener::admitPending(Shared& shared, const std::shared_ptr<Pending>& entry) {
  std::shared_ptr<Pending> displaced;
  {
    std::lock_guard lock(shared.lock);
    auto& pending = shared.pending;
    std::size_t fromHost = 0;
    auto oldestFromHost = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if ((*it)->host != entry->host) continue;
      if (fromHost++ == 0) oldestFromHost = it;
    }
    auto victim = fromHost >= kMaxPendingHandshakesPerHost  ? oldestFromHost
                  : pending.size() >= kMaxPendingHandshakes ? pending.begin()
                                                            : pending.end();
    if (victim != pending.end()) {
      displaced = std::move(*victim);
      pending.erase(victim);
    }
    pending.push_back(entry);
  }
  if (displaced) displaced->transport->close();
}

Task<void> IncomingPeerListener::handleInbound(std::shared_ptr<Running> running, std::shared_ptr<Pending> entry,
                                               std::uint16_t port, MonoTime acceptedAt) {
  auto& shared = *running->shared;
  // Whether the entry was still registered, i.e. not displaced by a newer socket.
  auto withdraw = [&shared, &entry] {
    std::lock_guard lock(shared.lock);
    const auto before = shared.pending.size();
    shared.pending.remove(entry);
    return shared.pending.size() != before;
  };
  auto transport = entry->transport;
  auto& clock = *running->clock;

  std::optional<PeerHandshake> handshake;
  try {
    co_await transport->waitUntilReady(kReadyTimeout);
    const auto bytes = co_await withDeadline(clock, acceptedAt + kHandshakeTimeout,
                                             transport->readExactly(PeerHandshake::byteLength, kHandshakeTimeout));
    handshake = PeerHandshake::decode(bytes);
  } catch (...) {
    withdraw();
    transport->close();
    co_return;
  }
  if (!withdraw() || !running->onAccepted) {
    transport->close();
    co_return;
  }
  AcceptedIncomingPeer peer{std::move(entry->host), port, std::move(*handshake), transport};
  auto delivery = running->onAccepted(std::move(peer));
  try {
    co_await std::move(delivery);
  } catch (...) {
    // A callback that failed did not take the peer on; don't leave it hanging.
    transport->close();
  }
}

}  // namespace zarn
