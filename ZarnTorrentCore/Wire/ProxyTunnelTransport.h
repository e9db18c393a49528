#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <memory>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"

namespace zarn {

// Opens TCP streams through the active proxy (SOCKS5 with optional user/password,
// or HTTP CONNECT). Failures are TorrentError::peerProtocolError.
class ProxyTunnelTransport {
 public:
  struct ProbeResult {
    bool ok = false;
    std::int64_t latencyMs = 0;
    std::string message;
  };
  struct ProbeTarget {
    std::string ipv4Literal;
    std::uint16_t port;
  };
  // Any always-reachable public HTTPS endpoint as an IPv4 literal; tests hand their own.
  static ProbeTarget defaultProbeTarget() { return {"1.1.1.1", 443}; }

  // A transport whose stream reaches targetHost:targetPort through the proxy. The
  // time-out bounds the connection and each single read, not the whole exchange.
  // On failure nothing is left open; on success the caller owns and closes it.
  // The socket to the proxy is bound like a peer's (a proxy on loopback is not).
  static Task<std::shared_ptr<NWPeerTransport>> establishTunnel(ActiveProxyConfig proxy, std::string targetHost,
                                                               std::uint16_t targetPort, Executor executor,
                                                               double timeoutSeconds,
                                                               std::shared_ptr<Clock> clock = systemClock(),
                                                               std::shared_ptr<const InterfaceBinding> binding = nullptr);
  // Tunnels to the probe target and reports; never throws.
  static Task<ProbeResult> probeProxy(ActiveProxyConfig proxy, ProbeTarget target = defaultProbeTarget(),
                                      std::shared_ptr<Clock> clock = systemClock());

  static Bytes buildSOCKS5Greeting(bool hasAuth);
  // Throws when a user name or password is longer than the 255 bytes SOCKS5 can carry.
  static Bytes buildSOCKS5AuthPacket(const std::string& username, const std::string& password);
  // Address literals travel as such; anything else must be a valid host name.
  static Bytes buildSOCKS5ConnectRequest(const std::string& targetHost, std::uint16_t targetPort);
  static Bytes buildHTTPConnectRequest(const std::string& targetHost, std::uint16_t targetPort,
                                       const std::optional<std::string>& username,
                                       const std::optional<std::string>& password);

  // An address literal, or a DNS name of at most 253 bytes whose labels hold only
  // letters, digits, "-" and "_": what may be written into a proxy request.
  static bool isValidTargetHost(const std::string& host);

  // Reply checks of the handshakes, each on the bytes read so far.
  enum class SOCKS5MethodChoice { noAuthentication, usernamePassword };
  // The 2-byte method reply; throws for a wrong version, an unknown method, or
  // username/password asked of a record without credentials.
  static SOCKS5MethodChoice checkSOCKS5MethodReply(ByteView reply, bool hasCredentials);
  // The 2-byte authentication reply.
  static void checkSOCKS5AuthReply(ByteView reply);
  // The 4-byte head of the CONNECT reply → bytes of bound address and port that
  // follow; 0 for a domain, whose length byte comes first (then length + 2).
  static std::size_t checkSOCKS5ConnectReply(ByteView head);
  // The reply head up to and including its blank line (or 8192 bytes).
  static void checkHTTPConnectReply(ByteView head);
};

}  // namespace zarn
