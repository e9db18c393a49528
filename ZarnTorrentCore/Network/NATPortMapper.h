#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

struct NATPortMappingResult {
  std::string gatewayIP;
  std::optional<std::string> externalIP;
  std::uint16_t internalPort = 0;
  std::uint16_t externalPort = 0;
  std::uint32_t lifetimeSeconds = 0;

  friend bool operator==(const NATPortMappingResult&, const NATPortMappingResult&) = default;
};

// Where the NAT-PMP gateway is found and reached; tests point these at their own responder.
struct NATPMPEndpoints {
  std::string routeTablePath = "/proc/net/route";
  std::optional<std::string> gatewayOverride;
  std::uint16_t port = 5351;
};

// Asks the default IPv4 gateway for a TCP port mapping over NAT-PMP. Stateless;
// never fails: every failure is an absent result.
struct NATPortMapper {
  static constexpr std::uint16_t natPMPPort = 5351;

  using Endpoints = NATPMPEndpoints;

  static Task<std::optional<NATPortMappingResult>> requestTCPMapping(std::uint16_t internalPort,
                                                                     std::uint32_t lifetimeSeconds,
                                                                     std::int32_t timeoutMs,
                                                                     Endpoints endpoints = {});
  // Asks the gateway to drop the TCP mapping of `internalPort` (a request with
  // lifetime 0); true when the gateway confirmed it.
  static Task<bool> removeTCPMapping(std::uint16_t internalPort, std::int32_t timeoutMs, Endpoints endpoints = {});

  // The first usable default route's gateway in the kernel's IPv4 route table text.
  static std::optional<std::string> parseDefaultGateway(std::string_view routeTable);
  static std::optional<std::string> discoverDefaultGatewayIPv4(const Endpoints& endpoints);

  static Bytes buildExternalAddressRequest();
  static Bytes buildTCPMappingRequest(std::uint16_t internalPort, std::uint16_t externalPort,
                                      std::uint32_t lifetimeSeconds);
  // (externalPort, lifetime) of a successful mapping reply.
  static std::optional<std::pair<std::uint16_t, std::uint32_t>> parseMappingResponse(ByteView data);
  // Dotted external address of a successful external-address reply.
  static std::optional<std::string> parseExternalAddressResponse(ByteView data);

  // One request, one reply, on a socket connected to the gateway so that only
  // the gateway's own answer is read. Blocking.
  static std::optional<Bytes> sendUDP(const std::string& gateway, std::uint16_t port, ByteView packet,
                                      std::int32_t timeoutMs);
};

}  // namespace zarn
