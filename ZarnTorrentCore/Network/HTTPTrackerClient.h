#pragma once

#include <optional>
#include <string>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/TrackerAnnounceRequest.h"

namespace zarn {

// Announces to HTTP and HTTPS trackers (compact and dictionary peer lists, IPv6
// peers). Keeps nothing between announces; retries belong to the session.
class HTTPTrackerClient {
 public:
  // Replies are read up to this size while they stream in.
  static constexpr std::size_t maxReplyBytes = 4 * 1024 * 1024;

  explicit HTTPTrackerClient(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}
  [[nodiscard]] double timeoutSeconds() const noexcept { return timeoutSeconds_; }

  // The proxy is used only when its routeTrackers flag is set.
  [[nodiscard]] Task<TrackerAnnounceResponse> announce(TrackerAnnounceRequest request,
                                                       std::optional<ActiveProxyConfig> proxy) const;

  static std::string buildAnnounceURL(const TrackerAnnounceRequest& request);
  static TrackerAnnounceResponse parseResponse(ByteView body);

 private:
  double timeoutSeconds_;
};

}  // namespace zarn
