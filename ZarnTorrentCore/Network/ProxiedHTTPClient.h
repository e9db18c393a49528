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
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// Finds a header by name, ignoring case.
std::optional<std::string> findHeader(const HTTPHeaders& headers, std::string_view name);

struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;
  // Replaced by the time-out handed to ProxiedHTTPClient::data.
  double timeoutSeconds = 60;
  // Enforced while the body streams in. Over the limit the request fails, unless
  // `cutAtBodyLimit`, in which case the first bytes are kept and the transfer stopped.
  std::optional<std::size_t> maxBodyBytes;
  bool cutAtBodyLimit = false;
  // Asked with the status code before any body byte is read; false stops the transfer.
  std::function<bool(long status)> wantsBody;
  // Set for URLs that come from torrents or trackers: every hop is checked against
  // the local-service rule of that role.
  std::optional<UntrustedURLRole> untrustedRole;

  // Sets a header, replacing an earlier value of the same name.
  void setHeader(std::string name, std::string value);
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

[[nodiscard]] inline bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

struct HTTPResponse {
  long statusCode = 0;
  std::string url;  // the URL that answered, after redirects
  HTTPHeaders headers;
  Bytes body;
  bool bodyCut = false;  // the transfer was stopped before the body's end

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// The one way the core makes HTTP and HTTPS requests (libcurl on the blocking
// pool). Only http and https are spoken, on redirects too. Sessions (connection
// caches) are pooled per proxy and whole-second time-out, at most 8 at once.
class ProxiedHTTPClient {
 public:
  static constexpr std::string_view defaultUserAgent = "ZarnTorrent/1.0";
  static constexpr std::size_t maxPooledSessions = 8;
  static constexpr int maxRedirects = 10;

  // Performs the request; the status code is not judged here. Transport failures
  // throw TorrentError::trackerError with libcurl's text.
  static Task<HTTPResponse> data(HTTPRequest request, std::optional<ActiveProxyConfig> proxy, double timeout);
  // Convenience GET.
  static Task<HTTPResponse> data(std::string url, std::optional<ActiveProxyConfig> proxy, double timeout,
                                 std::map<std::string, std::string> headers);

  // The blocking form, for callers already on the blocking pool.
  static HTTPResponse perform(HTTPRequest request, const std::optional<ActiveProxyConfig>& proxy, double timeout);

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
