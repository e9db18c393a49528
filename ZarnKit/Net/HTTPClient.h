#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Net/StreamedLines.h"
#include "ZarnKit/Runtime/Task.h"

struct sockaddr;

namespace zarn {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// Finds a header by name, ignoring case.
std::optional<std::string> findHeader(const HTTPHeaders& headers, std::string_view name);

[[nodiscard]] inline bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

// Stops a request from any thread: the transfer ends within about a second, even
// while the server is silent, and the request fails with HTTPError::Kind::cancelled.
class HTTPCancellation {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;
  // Bounds connecting and every stretch in which nothing arrives (checked about once a
  // second); a stretch of twice this in which under a byte a second arrives ends too.
  double idleTimeoutSeconds = 60;
  // Bounds the whole exchange, redirects each counted afresh; none when absent.
  std::optional<double> totalTimeoutSeconds;
  // Enforced while the body streams in, streamed forms included. Over the limit the
  // request fails, unless `cutAtBodyLimit`: then the first bytes are kept and the
  // transfer stopped.
  std::optional<std::size_t> maxBodyBytes;
  bool cutAtBodyLimit = false;
  // Streamed forms: the longest line (or event line) taken. A longer one fails the
  // request, unless `dropLongLines`: then it is skipped up to its line break.
  std::size_t maxLineBytes = 1 << 20;
  bool dropLongLines = false;
  // Streamed forms: an answer that is not streamed (not 2xx) keeps at most this many
  // body bytes; the transfer then stops.
  std::optional<std::size_t> maxKeptBodyBytes;
  // Asked with the status code before any body byte is read; false stops the transfer.
  std::function<bool(long status)> wantsBody;
  // Redirects to http and https only, each checked again; off, a redirect is the answer.
  bool followRedirects = true;
  int maxRedirects = 10;
  // Sent as If-None-Match; a 304 answer comes back as such, with no body.
  std::optional<std::string> ifNoneMatch;
  std::shared_ptr<HTTPCancellation> cancellation;

  // Sets a header, replacing an earlier value of the same name.
  void setHeader(std::string name, std::string value);
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HTTPResponse {
  long statusCode = 0;
  std::string url;  // the URL that answered, after redirects
  HTTPHeaders headers;
  Bytes body;  // empty for a 2xx answer of a streamed form
  bool bodyCut = false;  // the transfer was stopped before the body's end

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  [[nodiscard]] std::optional<std::string> etag() const { return header("ETag"); }
  [[nodiscard]] bool notModified() const { return statusCode == 304; }
};

// An answer's body as text for a message: empty unless it is valid UTF-8, cut after
// `maxCharacters` code points (services keep a failed answer's status and its start).
std::string responseBodyText(const HTTPResponse& response, std::size_t maxCharacters = SIZE_MAX);

class HTTPError : public std::runtime_error {
 public:
  enum class Kind { schemeNotAllowed, transport, timedOut, bodyTooLarge, lineTooLong, cancelled };
  HTTPError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A connection, name and TLS-session cache shared by the requests that carry it;
// any thread may use it at once. Requests without one share nothing.
class HTTPSession {
 public:
  HTTPSession();
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  struct State;
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct HTTPProxy {
  std::string url;  // scheme://host:port; socks5h to have names resolved by the proxy
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// One socket a request is about to open.
struct HTTPSocketTarget {
  std::string_view url;  // the hop it serves
  int family;
  int socketType;
  int protocol;
  const sockaddr* address;
};

// How requests reach the network: rules a caller layers on top of the stack's own.
struct HTTPTransport {
  std::shared_ptr<HTTPSession> session;
  std::optional<HTTPProxy> proxy;
  // Every redirect's target, before it is requested; throws to refuse it.
  std::function<void(const std::string& url)> vetRedirect;
  // Opens each socket (a descriptor, or -1 to fail the connection); may throw to end
  // the request with that error. Plain socket() when absent.
  std::function<int(const HTTPSocketTarget&)> openSocket;
};

// Requests sharing `session` (none: they share nothing), with the stack's own rules only.
inline HTTPTransport sessionTransport(std::shared_ptr<HTTPSession> session) {
  HTTPTransport transport;
  transport.session = std::move(session);
  return transport;
}

// The one HTTP stack (libcurl). Only http and https are spoken, on redirects too.
// The blocking forms are for callers on the blocking pool; the Task forms run them
// there. Transport failures throw HTTPError with libcurl's text; status codes are
// the caller's to judge. Errors of the transport's hooks pass through unchanged.
namespace HTTPClient {

HTTPResponse perform(const HTTPRequest& request, const HTTPTransport& transport = {});
Task<HTTPResponse> send(HTTPRequest request, HTTPTransport transport = {});

// Streamed forms, for a 2xx answer: each line or event goes to the handler on the
// pool thread as it arrives; false from the handler ends the transfer (the connection
// is closed, `bodyCut` set). Other answers keep their body in the response. When the
// awaiting coroutine is cancelled the transfer ends as with HTTPCancellation.
// NDJSON: every non-empty line.
HTTPResponse performLines(const HTTPRequest& request, const std::function<bool(std::string_view line)>& onLine,
                          const HTTPTransport& transport = {});
Task<HTTPResponse> lines(HTTPRequest request, std::function<bool(std::string_view line)> onLine,
                         HTTPTransport transport = {});
HTTPResponse performEvents(const HTTPRequest& request, const std::function<bool(const ServerSentEvent&)>& onEvent,
                           const HTTPTransport& transport = {});
Task<HTTPResponse> events(HTTPRequest request, std::function<bool(const ServerSentEvent&)> onEvent,
                          HTTPTransport transport = {});

}  // namespace HTTPClient

}  // namespace zarn
