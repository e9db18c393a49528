#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

// A request of the core: the kit's request, plus the rule for URLs that come from
// torrents or trackers, under which every hop is checked against the local-service
// rule of that role.
struct ProxiedHTTPRequest : HTTPRequest {
  ProxiedHTTPRequest() = default;
  ProxiedHTTPRequest(HTTPRequest request) : HTTPRequest(std::move(request)) {}  // NOLINT: a plain request converts

  std::optional<UntrustedURLRole> untrustedRole;
};

// The one way the core makes HTTP and HTTPS requests: the kit's HTTP stack with the
// user's proxy, the bound interface and the untrusted-URL rule layered on. Sessions
// (connection caches) are pooled per proxy and whole-second time-out, at most 8 at once.
class ProxiedHTTPClient {
 public:
  static constexpr std::string_view defaultUserAgent = "ZarnTorrent/1.0";
  static constexpr std::size_t maxPooledSessions = 8;
  static constexpr int maxRedirects = 10;

  // Performs the request; the status code is not judged here. `timeout` bounds
  // connecting and every silent stretch, the session's own time-out the whole
  // transfer. Transport failures throw TorrentError::trackerError with libcurl's text.
  static Task<HTTPResponse> data(ProxiedHTTPRequest request, std::optional<ActiveProxyConfig> proxy, double timeout);
  // Convenience GET.
  static Task<HTTPResponse> data(std::string url, std::optional<ActiveProxyConfig> proxy, double timeout,
                                 std::map<std::string, std::string> headers);

  // The blocking form, for callers already on the blocking pool.
  static HTTPResponse perform(ProxiedHTTPRequest request, const std::optional<ActiveProxyConfig>& proxy, double timeout);

  // The interface every request's sockets are bound to from now on, in the whole
  // process; nothing when absent or once its holder is gone. A socket to a loopback
  // address (a local proxy, a local service) is never bound.
  static void useInterfaceBinding(std::weak_ptr<const InterfaceBinding> binding);

  static std::size_t activePooledSessionCount();
  static void invalidatePooledSessions();
  // Whether the pool holds the session for this proxy and time-out (does not touch its recency).
  static bool hasPooledSession(const std::optional<ActiveProxyConfig>& proxy, double timeout);

  // Whole-second bucket of a time-out: rounded half away from zero, at least 1.
  static long timeoutBucket(double timeout);
};

}  // namespace zarn
