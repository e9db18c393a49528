/*
 * Speaks NAT-PMP to the default gateway to open or drop a TCP port mapping. The public coroutines
 * reject port 0, then hand a self-contained job to the blocking pool, since the route-table read
 * and the socket wait both block their thread. A job finds the gateway, builds a request, sends it
 * with sendUDP and parses the reply. Nothing is shared between calls, and a failure at any step
 * turns into an empty optional or false.
 */
#include "ZarnTorrentCore/Network/NATPortMapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

namespace zarn {
namespace {

// The size test comes first so that short-circuiting keeps the reads of bytes 0 to 3 in range;
// callers pass a minimum that also covers the fields they read afterwards. A reply's opcode is the
// request's plus 128, so request 0 is answered by 128 and request 2 by 130. A nonzero result code
// at offset 2 counts as failure.
bool isSuccessReply(ByteView data, std::size_t minimumSize, std::uint8_t opcode) {
  return data.size() >= minimumSize && data[0] == 0 && data[1] == opcode && PeerWireCodec::readUInt16(data, 2) == 0;
}

}  // namespace

// Rows are tried in table order and the first match wins; the metric is read only to reach the
// mask column behind it.
std::optional<std::string> NATPortMapper::parseDefaultGateway(std::string_view routeTable) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask …; addresses are
  // hexadecimal in host (little-endian) byte order.
  constexpr unsigned long kRouteUp = 0x1;
  constexpr unsigned long kRouteGateway = 0x2;
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  // Without this the column titles would be parsed as a route.
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    try {
      if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0) continue;
      const unsigned long flagBits = std::stoul(flags, nullptr, 16);
      // A default route straight through a tunnel has no gateway to ask.
      if (!(flagBits & kRouteUp) || !(flagBits & kRouteGateway)) continue;
      // Eight hex digits are exactly 32 bits, so the narrowing cast below loses nothing.
      if (gateway.size() != 8) continue;
      // For example "0101A8C0" becomes 0x0101A8C0, which a little-endian machine stores as the
      // bytes C0 A8 01 01, or 192.168.1.1. Adding htonl here would reverse the address.
      const auto raw = static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16));
      if (raw == 0) continue;
      in_addr address{};
      address.s_addr = raw;  // already in network order as the kernel printed it
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
      return std::string(text);
    } catch (const std::exception&) {
      // std::stoul throws on text that is not hexadecimal or is too large; such a row is skipped
      // and the search goes on.
      continue;
    }
  }
  return std::nullopt;
}

// An override is returned as it stands, without reading the route table; sendUDP is what later
// rejects text that is not an IPv4 address.
std::optional<std::string> NATPortMapper::discoverDefaultGatewayIPv4(const Endpoints& endpoints) {
  if (endpoints.gatewayOverride) return endpoints.gatewayOverride;
  std::ifstream file(endpoints.routeTablePath);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parseDefaultGateway(text.str());
}

Bytes NATPortMapper::buildExternalAddressRequest() { return Bytes{0, 0}; }

// Twelve bytes: version 0, opcode 2 for TCP, two reserved bytes, then both ports and the lifetime
// in big-endian order. Port 6881 (0x1AE1) is written as 1A E1 and a lifetime of 3600 as 00 00 0E
// 10.
Bytes NATPortMapper::buildTCPMappingRequest(std::uint16_t internalPort, std::uint16_t externalPort,
                                            std::uint32_t lifetimeSeconds) {
  return Bytes{0,
               2,
               0,
               0,
               static_cast<std::uint8_t>(internalPort >> 8),
               static_cast<std::uint8_t>(internalPort),
               static_cast<std::uint8_t>(externalPort >> 8),
               static_cast<std::uint8_t>(externalPort),
               static_cast<std::uint8_t>(lifetimeSeconds >> 24),
               static_cast<std::uint8_t>(lifetimeSeconds >> 16),
               static_cast<std::uint8_t>(lifetimeSeconds >> 8),
               static_cast<std::uint8_t>(lifetimeSeconds)};
}

// The 16-byte minimum covers the four-byte lifetime at offset 12. The port at offset 10 is the one
// the gateway granted, which may differ from the one requested.
std::optional<std::pair<std::uint16_t, std::uint32_t>> NATPortMapper::parseMappingResponse(ByteView data) {
  if (!isSuccessReply(data, 16, 130)) return std::nullopt;
  return std::pair{PeerWireCodec::readUInt16(data, 10), PeerWireCodec::readUInt32(data, 12)};
}

std::optional<std::string> NATPortMapper::parseExternalAddressResponse(ByteView data) {
  if (!isSuccessReply(data, 12, 128)) return std::nullopt;
  return std::to_string(data[8]) + "." + std::to_string(data[9]) + "." + std::to_string(data[10]) + "." +
         std::to_string(data[11]);
}

std::optional<Bytes> NATPortMapper::sendUDP(const std::string& gateway, std::uint16_t port, ByteView packet,
                                            std::int32_t timeoutMs) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  // Only dotted IPv4 text passes; a host name gives an empty result, as no lookup is made.
  if (::inet_pton(AF_INET, gateway.c_str(), &destination.sin_addr) != 1) return std::nullopt;
  const FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) return std::nullopt;
  // Connected: the kernel drops datagrams from anyone but the gateway.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    return std::nullopt;
  }
  const ssize_t sent = ::send(sock.get(), packet.data(), packet.size(), 0);
  if (sent < 0 || static_cast<std::size_t>(sent) < packet.size()) return std::nullopt;
  // A negative timeout would make poll wait without limit, so it is clamped to 0, which only
  // checks for a reply already there.
  pollfd waiter{sock.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiter, 1, std::max(timeoutMs, 0));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || !(waiter.revents & POLLIN)) return std::nullopt;
  // Larger than the 12 and 16 bytes the parsers need; recv cuts a longer datagram to 64 bytes.
  Bytes reply(64);
  const ssize_t received = ::recv(sock.get(), reply.data(), reply.size(), 0);
  if (received <= 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(received));
  return reply;
}

namespace {

std::optional<NATPortMappingResult> mapBlocking(std::uint16_t internalPort, std::uint32_t lifetimeSeconds,
                                                std::int32_t timeoutMs, const NATPMPEndpoints& endpoints) {
  auto gateway = NATPortMapper::discoverDefaultGatewayIPv4(endpoints);
  if (!gateway) return std::nullopt;
  // The external address is optional: if this exchange fails, the mapping is still requested and
  // the result carries no externalIP. With two exchanges in a row, the job can wait for about
  // twice timeoutMs.
  std::optional<std::string> externalIP;
  if (auto reply = NATPortMapper::sendUDP(*gateway, endpoints.port, NATPortMapper::buildExternalAddressRequest(),
                                          timeoutMs)) {
    externalIP = NATPortMapper::parseExternalAddressResponse(*reply);
  }
  auto reply = NATPortMapper::sendUDP(
      *gateway, endpoints.port, NATPortMapper::buildTCPMappingRequest(internalPort, internalPort, lifetimeSeconds),
      timeoutMs);
  if (!reply) return std::nullopt;
  auto parsed = NATPortMapper::parseMappingResponse(*reply);
  if (!parsed) return std::nullopt;
  // The external port and lifetime come from the reply, not from the request.
  return NATPortMappingResult{*gateway, externalIP, internalPort, parsed->first, parsed->second};
}

// Made outside the coroutine: g++ 12 mis-copies strings that a lambda inside a
// coroutine captures from the coroutine's frame.
auto mappingJob(std::uint16_t internalPort, std::uint32_t lifetimeSeconds, std::int32_t timeoutMs,
                const NATPMPEndpoints& endpoints) {
  // Capturing by value copies the endpoints object behind the reference, so the job does not
  // depend on the caller's copy when it runs on a pool thread.
  return [=] { return mapBlocking(internalPort, lifetimeSeconds, timeoutMs, endpoints); };
}

}  // namespace

Task<std::optional<NATPortMappingResult>> NATPortMapper::requestTCPMapping(std::uint16_t internalPort,
                                                                           std::uint32_t lifetimeSeconds,
                                                                           std::int32_t timeoutMs,
                                                                           Endpoints endpoints) {
  if (internalPort == 0) co_return std::nullopt;
  co_return co_await runBlocking(mappingJob(internalPort, lifetimeSeconds, timeoutMs, endpoints));
}

namespace {

bool removeBlocking(std::uint16_t internalPort, std::int32_t timeoutMs, const NATPMPEndpoints& endpoints) {
  auto gateway = NATPortMapper::discoverDefaultGatewayIPv4(endpoints);
  if (!gateway) return false;
  // The external port is sent as 0 because a deletion is identified by its internal port.
  auto reply = NATPortMapper::sendUDP(*gateway, endpoints.port, NATPortMapper::buildTCPMappingRequest(internalPort, 0, 0),
                                      timeoutMs);
  return reply && NATPortMapper::parseMappingResponse(*reply).has_value();
}

auto removalJob(std::uint16_t internalPort, std::int32_t timeoutMs, const NATPMPEndpoints& endpoints) {
  return [=] { return removeBlocking(internalPort, timeoutMs, endpoints); };
}

}  // namespace

Task<bool> NATPortMapper::removeTCPMapping(std::uint16_t internalPort, std::int32_t timeoutMs, Endpoints endpoints) {
  // In NAT-PMP, internal port 0 with lifetime 0 asks for all of this host's TCP mappings to be
  // deleted, so the check must stay ahead of the request.
  if (internalPort == 0) co_return false;
  co_return co_await runBlocking(removalJob(internalPort, timeoutMs, endpoints));
}

}  // namespace zarn
