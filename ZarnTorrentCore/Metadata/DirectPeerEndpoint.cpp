/*
 * Formats a peer endpoint for display and maps it to and from a JSON object. A ":" in the host
 * marks IPv6, so "::1" with port 6881 becomes "[::1]:6881", keeping the port distinguishable.
 */
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

std::string DirectPeerEndpoint::displayAddress() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

void to_json(Json& json, const DirectPeerEndpoint& endpoint) {
  json = Json{{"host", endpoint.host}, {"port", endpoint.port}};
}

void from_json(const Json& json, DirectPeerEndpoint& endpoint) {
  endpoint.host = json::required<std::string>(json, "host");
  endpoint.port = json::required<std::uint16_t>(json, "port");
}

}  // namespace zarn
