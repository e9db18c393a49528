#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/ip/tcp.hpp>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"

namespace zarn {

class PeerBlocklist;
class ZarnAppLogger;

// One inbound peer whose handshake arrived: the 68 handshake bytes are consumed,
// anything sent after them is still buffered in the transport.
struct AcceptedIncomingPeer {
  std::string host;  // IPv4 peers in dotted form (never ::ffff:a.b.c.d), IPv6 without an interface scope
  std::uint16_t port = 0;
  PeerHandshake handshake;
  std::shared_ptr<NWPeerTransport> transport;
};

// Accepts peers on one TCP port (both address families), reads their handshakes and
// hands each to a callback. Hosts on the blocklist are closed before anything is read
// from them. At most kMaxPendingHandshakes wait for their handshake at once, at most
// kMaxPendingHandshakesPerHost from one host; past either cap the oldest such socket
// is closed to make room, so sockets that never speak cannot keep newcomers out.
class IncomingPeerListener : public Actor {
 public:
  // From the moment it is called, the transport belongs to the callback.
  using OnAccepted = std::function<Task<void>(AcceptedIncomingPeer)>;

  static constexpr Duration kReadyTimeout = std::chrono::seconds(6);
  // Counted from the moment the connection was accepted, for the whole handshake:
  // a peer trickling a byte at a time must not keep its slot.
  static constexpr Duration kHandshakeTimeout = std::chrono::seconds(8);
  static constexpr std::size_t kMaxPendingHandshakes = 128;
  static constexpr std::size_t kMaxPendingHandshakesPerHost = 16;

  // With a binding, the listening socket takes only connections that arrive on its
  // interface (read at each start).
  IncomingPeerListener(Executor executor, std::shared_ptr<PeerBlocklist> blocklist = nullptr,
                       std::shared_ptr<Clock> clock = systemClock(), std::shared_ptr<ZarnAppLogger> logger = nullptr,
                       std::shared_ptr<const InterfaceBinding> binding = nullptr);
  ~IncomingPeerListener() override;

  Task<std::uint16_t> currentPort();
  // Returns the port actually bound: when the preferred one can't be bound, a
  // system-chosen one (logged, and reported by fallbackFromPort()).
  Task<std::uint16_t> start(std::uint16_t preferredPort, OnAccepted onAccepted);
  Task<void> stop();
  // The preferred port of the last start when it could not be bound and another was taken.
  Task<std::optional<std::uint16_t>> fallbackFromPort();

  // Inbound connections now waiting for their handshake.
  [[nodiscard]] std::size_t pendingHandshakes() const;

  // Host text without an interface scope ("fe80::1%2" → "fe80::1"); IPv4-mapped IPv6 becomes dotted IPv4.
  static std::pair<std::string, std::uint16_t> extractEndpoint(const asio::ip::tcp::endpoint& endpoint);

 private:
  struct Pending {
    std::string host;
    std::shared_ptr<NWPeerTransport> transport;
  };
  struct Shared {
    mutable std::mutex lock;
    std::list<std::shared_ptr<Pending>> pending;  // oldest first
  };
  struct Running;

  std::uint16_t startListener(std::uint16_t port);
  void stopListener();
  static Task<void> acceptLoop(std::shared_ptr<Running> running);
  // Registers a new pending socket; the socket it displaces, if any, is closed.
  static void admitPending(Shared& shared, const std::shared_ptr<Pending>& entry);
  static Task<void> handleInbound(std::shared_ptr<Running> running, std::shared_ptr<Pending> entry, std::uint16_t port,
                                  MonoTime acceptedAt);

  std::shared_ptr<PeerBlocklist> blocklist_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ZarnAppLogger> logger_;
  std::shared_ptr<const InterfaceBinding> binding_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<Running> running_;
  std::uint16_t boundPort_ = 0;
  std::optional<std::uint16_t> fallbackFrom_;
  OnAccepted onAccepted_;
};

}  // namespace zarn
