#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/ActiveProxyConfig.h"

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
};

}  // namespace zarn
