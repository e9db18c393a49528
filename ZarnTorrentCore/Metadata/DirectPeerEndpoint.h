#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// One peer address as received (magnet hint, tracker, DHT, peer exchange, local discovery).
// Nothing is validated or normalised: two spellings of one IPv6 address are two endpoints.
struct DirectPeerEndpoint {
  std::string host;  // IPv4, IPv6 without brackets, or a host name
  std::uint16_t port = 0;

  // "[v6]:port" when the host holds a ":", else "host:port".
  std::string displayAddress() const;

  friend bool operator==(const DirectPeerEndpoint&, const DirectPeerEndpoint&) = default;
};

void to_json(Json& json, const DirectPeerEndpoint& endpoint);
void from_json(const Json& json, DirectPeerEndpoint& endpoint);

}  // namespace zarn

template <>
struct std::hash<zarn::DirectPeerEndpoint> {
  std::size_t operator()(const zarn::DirectPeerEndpoint& endpoint) const noexcept {
    return std::hash<std::string>{}(endpoint.host) * 31 + endpoint.port;
  }
};
