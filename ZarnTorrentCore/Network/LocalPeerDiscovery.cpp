/*
 * Announces torrents by UDP multicast and reports the peers heard on the same group. Listening
 * runs as a coroutine on the actor's strand, from start until the socket is closed, and passes
 * each parsed packet to the callback. Sending is separate: each announce opens a short-lived
 * socket on the blocking pool and needs no listener. The instance's cookie ties the two together,
 * since it goes out in every packet and is what the loop filters by.
 */
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {

// Shared by the actor and its receive loop. It carries its own callback and cookie, so the loop
// needs nothing from the actor and can outlive it.
struct LocalPeerDiscovery::Listener {
  Listener(Strand strand, int fd, PeerCallback callback, std::string cookie)
      : socket(strand, asio::ip::udp::v4(), fd), callback(std::move(callback)), cookie(std::move(cookie)) {}
  asio::ip::udp::socket socket;
  PeerCallback callback;
  std::string cookie;
};

namespace {

// Dashes go first, so that the twelve characters kept are all hex digits.
std::string makeCookie() {
  std::string uuid = makeUUID();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return uuid.substr(0, 12);
}

// Returns an empty descriptor when the socket cannot be opened or bound; early returns close it
// through its owner.
FileDescriptor openMulticastSocket(const LSDEndpoints& endpoints, const InterfaceBinding* binding) {
  FileDescriptor owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!owned) return owned;
  const int fd = owned.get();
  // A true result means the interface binding failed, and the socket is given up rather than used
  // on another interface.
  if (InterfaceBinding::bind(binding, fd)) return {};
  // Both options must precede the bind below; they let several programs on this host listen on the
  // same port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // Adds the non-blocking flag to those already set instead of replacing them.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(endpoints.port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  // Bound, the group is joined on that interface rather than the default route's.
  ip_mreqn membership{};
  membership.imr_address.s_addr = htonl(INADDR_ANY);
  // Without a name the index stays 0, which leaves the choice of interface to the system.
  if (auto name = binding ? binding->interfaceName() : std::nullopt) {
    membership.imr_ifindex = static_cast<int>(::if_nametoindex(name->c_str()));
  }
  if (::inet_pton(AF_INET, endpoints.group.c_str(), &membership.imr_multiaddr) == 1) {
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
  }
  return owned;
}

}  // namespace

LocalPeerDiscovery::LocalPeerDiscovery(Executor executor, LSDEndpoints endpoints,
                                       std::shared_ptr<const InterfaceBinding> binding)
    : Actor(std::move(executor)),
      endpoints_(std::move(endpoints)),
      cookie_(makeCookie()),
      binding_(std::move(binding)) {}

// The socket is in use on the strand, so it is closed there. The posted handler owns the listener
// and doesn't touch the actor, which is gone by the time it may run.
LocalPeerDiscovery::~LocalPeerDiscovery() {
  if (listener_) {
    asio::post(strand(), [listener = std::move(listener_)] {
      asio::error_code ignored;
      listener->socket.close(ignored);
    });
  }
}

// The public operations below are plain functions returning the strand task: g++ 12
// mis-copies non-trivial lambda captures made inside a coroutine.

Task<bool> LocalPeerDiscovery::isRunning() {
  return onStrand([this]() -> Task<bool> { co_return listener_ != nullptr; });
}

Task<void> LocalPeerDiscovery::start(PeerCallback onPeerDiscovered) {
  return onStrand([this, callback = std::move(onPeerDiscovered)]() mutable -> Task<void> {
    // The old socket is closed even if opening the new one then fails, which is why a failed start
    // leaves nothing running.
    closeListener();
    auto fd = openMulticastSocket(endpoints_, binding_.get());
    if (!fd) co_return;
    // The descriptor is released only after the constructor succeeds; if that throws, the local
    // owner still closes it.
    listener_ = std::make_shared<Listener>(strand(), fd.get(), std::move(callback), cookie_);
    (void)fd.release();  // the listener's socket owns it now
    asio::co_spawn(strand(), receiveLoop(listener_), asio::detached);
  });
}

Task<void> LocalPeerDiscovery::stop() {
  return onStrand([this]() -> Task<void> {
    closeListener();
    co_return;
  });
}

// Closing aborts the pending receive, which ends the loop; the loop's own reference keeps the
// listener alive until then. Call it on the strand. Without a listener it does nothing.
void LocalPeerDiscovery::closeListener() {
  if (!listener_) return;
  asio::error_code ignored;
  listener_->socket.close(ignored);
  listener_.reset();
}

Task<void> LocalPeerDiscovery::receiveLoop(std::shared_ptr<Listener> listener) {
  // A longer datagram is cut to 2048 bytes and parsed as such.
  std::array<std::uint8_t, 2048> buffer;
  while (listener->socket.is_open()) {
    asio::ip::udp::endpoint sender;
    std::size_t received = 0;
    try {
      received = co_await listener->socket.async_receive_from(asio::buffer(buffer), sender,
                                                              asio::use_awaitable_t<Executor>{});
    } catch (const asio::system_error& error) {
      // An aborted receive or a closed socket ends the loop; after other errors it goes on
      // listening.
      if (error.code() == asio::error::operation_aborted || !listener->socket.is_open()) co_return;
      continue;
    }
    if (received == 0 || !sender.address().is_v4()) continue;
    auto parsed = parseAnnouncePacket(ByteView(buffer.data(), received), sender.address().to_v4().to_string(),
                                      listener->cookie);
    if (!parsed) continue;
    // Each discovery is its own task; the loop never waits for the receiver.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, listener->callback(parsed->first, parsed->second), asio::detached);
  }
}

// The packet, endpoints and binding are captured by value here, so the pool's job never reads the
// actor. The returned task is already complete in effect: awaiting it doesn't wait for the send.
Task<void> LocalPeerDiscovery::announce(InfoHash infoHash, std::uint16_t listenPort) {
  if (listenPort != 0) {
    asio::post(blockingPool(), [packet = buildAnnouncePacket(infoHash, listenPort, cookie_, endpoints_),
                                endpoints = endpoints_, binding = binding_] {
      sendMulticast(packet, endpoints, binding.get());
    });
  }
  return []() -> Task<void> { co_return; }();
}

void LocalPeerDiscovery::sendMulticast(const Bytes& payload, const LSDEndpoints& endpoints,
                                       const InterfaceBinding* binding) {
  const FileDescriptor owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!owned) return;
  const int fd = owned.get();
  if (InterfaceBinding::bind(binding, fd)) return;
  // One hop: an announce never leaves the local link.
  const unsigned char ttl = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(endpoints.port);
  // The group must be a dotted IPv4 address; a name or IPv6 text sends nothing.
  if (::inet_pton(AF_INET, endpoints.group.c_str(), &group.sin_addr) == 1) {
    [[maybe_unused]] auto sent =
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  }
}

Bytes LocalPeerDiscovery::buildAnnouncePacket(const InfoHash& infoHash, std::uint16_t port, std::string_view cookie,
                                              const LSDEndpoints& endpoints) {
  std::string text;
  text += "BT-SEARCH * HTTP/1.1\r\n";
  text += "Host: " + endpoints.group + ":" + std::to_string(endpoints.port) + "\r\n";
  text += "Port: " + std::to_string(port) + "\r\n";
  text += "Infohash: " + infoHash.hexString() + "\r\n";
  text += "cookie: " + std::string(cookie) + "\r\n";
  text += "\r\n";
  return Bytes(text.begin(), text.end());
}

// Reads header lines in whatever order they come. Names ignore case, unknown ones are skipped, and
// a repeated name takes its last value.
std::optional<std::pair<InfoHash, DirectPeerEndpoint>> LocalPeerDiscovery::parseAnnouncePacket(
    ByteView data, std::string_view senderIP, std::string_view ignoringCookie) {
  const std::string_view text = asChars(data);
  if (!isValidUTF8(text) || !text.starts_with("BT-SEARCH")) return std::nullopt;
  std::optional<std::uint16_t> port;
  std::optional<InfoHash> infoHash;
  std::optional<std::string_view> cookie;
  for (std::string_view line : splitLines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = trimmedASCIIWhitespace(line.substr(0, colon));
    const auto value = trimmedASCIIWhitespace(line.substr(colon + 1));
    if (name.empty() || value.empty()) continue;
    if (equalsIgnoringASCIICase(name, "port")) {
      port = parseDecimalInteger<std::uint16_t>(value);
    } else if (equalsIgnoringASCIICase(name, "infohash")) {
      try {
        infoHash = InfoHash::fromHex(value);
      } catch (const std::exception&) {
        infoHash.reset();  // a bad last line does not fall back to an earlier good one
      }
    } else if (equalsIgnoringASCIICase(name, "cookie")) {
      cookie = value;
    }
  }
  // Tested after the loop because the cookie may follow the other lines. A packet without a cookie
  // is accepted.
  if (cookie && *cookie == ignoringCookie) return std::nullopt;
  if (!infoHash || !port || *port == 0) return std::nullopt;
  // The address is the datagram's sender, as the text names only the port.
  return std::pair{*infoHash, DirectPeerEndpoint{std::string(senderIP), *port}};
}

}  // namespace zarn
