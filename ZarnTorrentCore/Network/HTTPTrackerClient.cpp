/*
 * Turns one announce into an HTTP GET and its bencoded reply into a response. The announce
 * coroutine builds the URL, hands it to the proxied HTTP client, checks the status and then parses
 * the body. The two static steps share no state, so either can run without a network. Failures
 * leave as exceptions; nothing is retried here.
 */
#include "ZarnTorrentCore/Network/HTTPTrackerClient.h"

#include <algorithm>

#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

std::string HTTPTrackerClient::buildAnnounceURL(const TrackerAnnounceRequest& request) {
  const auto& base = request.trackerURL;
  std::string url = base;
  url += base.find('?') != std::string::npos ? '&' : '?';
  url += "info_hash=" + InfoHash::percentEncodeBinary(request.infoHash.bytes());
  url += "&peer_id=" + InfoHash::percentEncodeBinary(request.peerID);
  url += "&port=" + std::to_string(request.listenPort);
  // The counters are signed, so a negative one is sent as 0 rather than with a minus sign.
  url += "&uploaded=" + std::to_string(std::max<std::int64_t>(request.uploaded, 0));
  url += "&downloaded=" + std::to_string(std::max<std::int64_t>(request.downloaded, 0));
  url += "&left=" + std::to_string(std::max<std::int64_t>(request.left, 0));
  url += "&compact=1";
  // Fewer than 10 peers are never asked for: 0 or 3 goes out as 10, 50 stays 50.
  url += "&numwant=" + std::to_string(std::max(request.numWant, 10));
  if (request.event != TrackerAnnounceEvent::none) url += "&event=" + std::string(rawValue(request.event));
  // The finished URL is parsed, parameters included, but the error quotes just the tracker's own
  // part.
  if (!URLParts::parse(url)) throw TorrentError::trackerError("Malformed tracker URL: " + base);
  return url;
}

Task<TrackerAnnounceResponse> HTTPTrackerClient::announce(TrackerAnnounceRequest request,
                                                          std::optional<ActiveProxyConfig> proxy) const {
  const double timeout = timeoutSeconds_;
  ProxiedHTTPRequest http;
  http.url = buildAnnounceURL(request);
  http.maxBodyBytes = maxReplyBytes;
  // Same range as the status check below; change both together, or a reply could pass the check
  // without its body.
  http.wantsBody = [](long status) { return status >= 200 && status <= 299; };
  http.untrustedRole = UntrustedURLRole::tracker;
  // From here an empty proxy means the request goes out without one.
  if (proxy && !proxy->routeTrackers()) proxy.reset();

  auto response = co_await ProxiedHTTPClient::data(std::move(http), std::move(proxy), timeout);
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw TorrentError::trackerError("HTTP " + std::to_string(response.statusCode));
  }
  co_return parseResponse(response.body);
}

// Optional keys that are missing or of the wrong type leave the response's defaults in place.
TrackerAnnounceResponse HTTPTrackerClient::parseResponse(ByteView body) {
  auto root = BencodeDecoder::decode(body);
  TrackerAnnounceResponse response;

  if (const auto* failure = root["failure reason"]; failure && failure->dataValue()) {
    auto reason = failure->stringValue().value_or("");
    if (!reason.empty()) throw TorrentError::trackerError(reason);
  }
  if (const auto* interval = root["interval"]; interval && interval->intValue()) {
    response.interval = std::max<std::int64_t>(*interval->intValue(), TrackerAnnounceResponse::minimumInterval);
  }
  if (const auto* complete = root["complete"]; complete && complete->intValue()) response.seeders = *complete->intValue();
  if (const auto* incomplete = root["incomplete"]; incomplete && incomplete->intValue()) {
    response.leechers = *incomplete->intValue();
  }
  if (const auto* warning = root["warning message"]; warning && warning->dataValue()) {
    response.warningMessage = warning->stringValue();
  }
  // A byte string is the compact form, a list holds one dictionary per peer; bad entries are
  // skipped singly.
  if (const auto* peers = root["peers"]) {
    if (const auto* compact = peers->dataValue()) {
      response.peers = PeerWireCodec::decodeCompactIPv4Peers(*compact);
    } else if (const auto* list = peers->listValue()) {
      for (const auto& entry : *list) {
        const auto* ip = entry["ip"];
        const auto* port = entry["port"];
        if (!ip || !ip->dataValue() || !port || !port->intValue()) continue;
        auto number = *port->intValue();
        // Checked before the narrowing cast, which would turn 65537 into port 1.
        if (number < 1 || number > 65535) continue;
        response.peers.push_back(DirectPeerEndpoint{ip->stringValue().value_or(""), static_cast<std::uint16_t>(number)});
      }
    }
  }
  if (const auto* peers6 = root["peers6"]; peers6 && peers6->dataValue()) {
    auto v6 = PeerWireCodec::decodeCompactIPv6Peers(*peers6->dataValue());
    response.peers.insert(response.peers.end(), v6.begin(), v6.end());
  }
  return response;
}

}  // namespace zarn
