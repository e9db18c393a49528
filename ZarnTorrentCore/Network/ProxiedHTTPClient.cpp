/*
 * Runs HTTP requests, optionally through a proxy, and reuses sessions between them. data() checks
 * the scheme and moves the work to the blocking pool, where perform() vets the URL, reads the
 * bound interface, picks a pooled session and sets up the transport callbacks that check redirects
 * and open sockets. Two process-wide states, the interface binding and the session cache, each
 * have their own mutex. Transport errors reach callers as TorrentError.
 */
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

[[noreturn]] void failSchemeNotAllowed() {
  throw TorrentError::trackerError("Only http:// and https:// URLs are allowed");
}

// Gives nothing both for text that does not parse and for other schemes. Comparing with lower-case
// names is enough because the parser returns the scheme in lower case.
std::optional<URLParts> httpURL(const std::string& url) {
  auto parts = URLParts::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  return parts;
}

std::string localTargetRefusal(const std::string& url, UntrustedURLRole role) {
  return role == UntrustedURLRole::tracker ? "Tracker on a local address must use an /announce path: " + url
                                           : "Web seed on a local address may not carry a query: " + url;
}

// One pooled session: the stack's connection, DNS and TLS-session cache plus the
// settings every request made through it uses.
struct Session {
  // The total limit is the larger of 1.5 times the bucket and the bucket plus 5 seconds: 1 gives
  // 6, 10 gives 15 by either rule, and 60 gives 90. The additive part keeps short timeouts from
  // getting almost no slack.
  Session(std::optional<ActiveProxyConfig> p, long bucketSeconds)
      : proxy(std::move(p)),
        bucket(bucketSeconds),
        resourceTimeout(std::max(1.5 * static_cast<double>(bucketSeconds), static_cast<double>(bucketSeconds) + 5)),
        http(std::make_shared<HTTPSession>()) {}

  std::optional<ActiveProxyConfig> proxy;
  long bucket;
  double resourceTimeout;
  std::shared_ptr<HTTPSession> http;
};

// The bound interface is part of the key, so that a connection opened before the
// binding changed is never reused after it.
struct SessionKey {
  std::optional<ActiveProxyConfig> proxy;
  // Holds the rounded value from timeoutBucket(), so timeouts of 9.6 and 10.2 seconds share a
  // session.
  long timeoutBucketSeconds;
  std::optional<std::string> boundInterface;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

struct BindingState {
  std::mutex mutex;
  // Weak, so this state does not keep the binding alive; once its owner drops it, requests run as
  // if no interface were bound.
  std::weak_ptr<const InterfaceBinding> binding;
};

BindingState& bindingState() {
  static BindingState state;
  return state;
}

std::optional<std::string> currentBoundInterface() {
  auto& state = bindingState();
  std::lock_guard guard(state.mutex);
  auto binding = state.binding.lock();
  return binding ? binding->interfaceName() : std::nullopt;
}

// Least recently used first. Requests hold their session, so one that is evicted
// or cleared lives on until its last transfer ends, and takes no new ones.
struct CacheState {
  std::mutex mutex;
  std::vector<std::pair<SessionKey, std::shared_ptr<Session>>> entries;
};

CacheState& cache() {
  static CacheState state;
  return state;
}

// Finds the session for a key or creates one. The vector's order is the recency record, so a hit
// has to be moved to the back.
std::shared_ptr<Session> pooledSession(const std::optional<ActiveProxyConfig>& proxy, double timeout,
                                       const std::optional<std::string>& boundInterface) {
  SessionKey key{proxy, ProxiedHTTPClient::timeoutBucket(timeout), boundInterface};
  std::vector<std::shared_ptr<Session>> evicted;  // released after the lock
  std::shared_ptr<Session> session;
  {
    auto& state = cache();
    std::lock_guard guard(state.mutex);
    auto it = std::find_if(state.entries.begin(), state.entries.end(), [&](auto& e) { return e.first == key; });
    if (it != state.entries.end()) {
      // The entry is moved out before the erase, which shifts later elements and invalidates the
      // iterator.
      auto entry = std::move(*it);
      state.entries.erase(it);
      session = entry.second;
      state.entries.push_back(std::move(entry));
      return session;
    }
    // Created while the lock is held, so two threads asking for the same new key end up with one
    // session. The key is still read here, so it may be moved only on the next line.
    session = std::make_shared<Session>(proxy, key.timeoutBucketSeconds);
    state.entries.emplace_back(std::move(key), session);
    // Eviction starts at the front, while the session just added sits at the back.
    while (state.entries.size() > ProxiedHTTPClient::maxPooledSessions) {
      evicted.push_back(std::move(state.entries.front().second));
      state.entries.erase(state.entries.begin());
    }
  }
  return session;
}

std::string proxyURL(const ActiveProxyConfig& proxy) {
  std::string host = proxy.host().find(':') != std::string::npos ? "[" + proxy.host() + "]" : proxy.host();
  // socks5h: names are resolved by the proxy, so no lookup leaks around it.
  std::string scheme = proxy.kind() == ProxyProtocolKind::socks5 ? "socks5h://" : "http://";
  return scheme + host + ":" + std::to_string(proxy.port());
}

std::optional<asio::ip::address> socketAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
    // asio builds an IPv4 address from a host-order integer, while the socket structure holds
    // network order.
    return asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address);
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(sin6->sin6_addr.s6_addr, 16, bytes.begin());
    return asio::ip::address_v6(bytes);
  }
  return std::nullopt;
}

}  // namespace

// Affects requests that start later; one already running keeps the interface name it read at its
// start.
void ProxiedHTTPClient::useInterfaceBinding(std::weak_ptr<const InterfaceBinding> binding) {
  auto& state = bindingState();
  std::lock_guard guard(state.mutex);
  state.binding = std::move(binding);
}

// Rounds to whole seconds, with a floor of 1: 2.5 gives 3, while 0.4, -7, NaN and infinity all
// give 1.
long ProxiedHTTPClient::timeoutBucket(double timeout) {
  if (!std::isfinite(timeout)) return 1;
  double rounded = std::round(timeout);  // halves away from zero
  // The cap is applied before the cast because converting a double that does not fit in a long is
  // undefined behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<long>::max() / 2)) {
    return std::numeric_limits<long>::max() / 2;
  }
  return std::max(1L, static_cast<long>(rounded));
}

std::size_t ProxiedHTTPClient::activePooledSessionCount() {
  auto& state = cache();
  std::lock_guard guard(state.mutex);
  return state.entries.size();
}

void ProxiedHTTPClient::invalidatePooledSessions() {
  // Declared outside the locked block, so the sessions given up here are released after the mutex
  // is free and closing them does not hold up other requests.
  std::vector<std::pair<SessionKey, std::shared_ptr<Session>>> cleared;
  {
    auto& state = cache();
    std::lock_guard guard(state.mutex);
    cleared.swap(state.entries);
  }
}

bool ProxiedHTTPClient::hasPooledSession(const std::optional<ActiveProxyConfig>& proxy, double timeout) {
  // The key includes the interface bound now, so the answer can change with the binding though the
  // cache has not. Unlike pooledSession, this lookup leaves the recency order alone.
  SessionKey key{proxy, timeoutBucket(timeout), currentBoundInterface()};
  auto& state = cache();
  std::lock_guard guard(state.mutex);
  return std::any_of(state.entries.begin(), state.entries.end(), [&](auto& e) { return e.first == key; });
}

HTTPResponse ProxiedHTTPClient::perform(ProxiedHTTPRequest request, const std::optional<ActiveProxyConfig>& proxy,
                                        double timeout) {
  if (!httpURL(request.url)) failSchemeNotAllowed();
  // Only fills a gap; a User-Agent set by the caller is kept.
  if (!request.header("User-Agent")) request.setHeader("User-Agent", std::string(defaultUserAgent));
  const auto role = request.untrustedRole;
  // Judges the host as written in the URL, before a session is looked up or created. Names that
  // only resolve to a local address are handled when the socket is opened.
  if (role) LocalServiceGuard::vetURL(request.url, *role);

  // One reading of the bound interface serves the whole request, redirects included.
  const InterfaceBinding binding(currentBoundInterface());
  auto session = pooledSession(proxy, timeout, binding.interfaceName());
  // The idle limit uses the exact timeout, the total limit the session's bucket. A timeout of 2.4
  // falls in bucket 2, so the request may idle for 2.4 seconds and last 7 in total.
  request.idleTimeoutSeconds = timeout;
  request.totalTimeoutSeconds = session->resourceTimeout;
  request.followRedirects = true;
  request.maxRedirects = maxRedirects;

  HTTPTransport transport;
  transport.session = session->http;
  if (session->proxy) {
    const auto& p = *session->proxy;
    transport.proxy = HTTPProxy{proxyURL(p), p.username(), p.password()};
  }
  // Each redirect target must pass the same rule as the first URL, or a permitted address could
  // lead on to a refused one.
  if (role) transport.vetRedirect = [role](const std::string& url) { LocalServiceGuard::vetURL(url, *role); };
  // With a proxy the socket goes to the proxy, which the user chose; its target
  // is vetted by name only.
  const bool vetAddresses = role && !session->proxy;
  // Captures locals by reference, which holds because the transfer finishes inside this function.
  transport.openSocket = [&](const HTTPSocketTarget& target) -> int {
    if (vetAddresses) {
      std::string url(target.url);
      auto hop = URLParts::parse(url);
      auto resolved = socketAddress(target.address);
      if (hop && resolved && !LocalServiceGuard::mayConnect(*hop, *role, *resolved)) {
        throw TorrentError::trackerError(localTargetRefusal(url, *role));
      }
    }
    FileDescriptor socket(::socket(target.family, target.socketType, target.protocol));
    // A failed bind gives -1 instead of a socket, so traffic does not leave by another interface
    // than the bound one. On success, release() hands the descriptor to the transport.
    if (socket && InterfaceBinding::bind(&binding, socket.get(), target.address)) return -1;
    return socket.release();
  };
  try {
    return HTTPClient::perform(request, transport);
  } catch (const HTTPError& e) {
    throw TorrentError::trackerError(e.what());
  }
}

Task<HTTPResponse> ProxiedHTTPClient::data(ProxiedHTTPRequest request, std::optional<ActiveProxyConfig> proxy,
                                           double timeout) {
  // Refused before any thread or session is touched.
  if (!httpURL(request.url)) failSchemeNotAllowed();
  // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
  auto work = [request = std::move(request), proxy = std::move(proxy), timeout]() mutable {
    // Moving the request out empties the job's copy, which is why the lambda is mutable and suits
    // a single run.
    return perform(std::move(request), proxy, timeout);
  };
  co_return co_await runBlocking(std::move(work));
}

// Arguments are taken by value because the coroutine can suspend, and references to a caller's
// temporaries might not outlive that.
Task<HTTPResponse> ProxiedHTTPClient::data(std::string url, std::optional<ActiveProxyConfig> proxy, double timeout,
                                           std::map<std::string, std::string> headers) {
  ProxiedHTTPRequest request;
  request.url = std::move(url);
  for (const auto& [name, value] : headers) request.setHeader(name, value);
  co_return co_await data(std::move(request), std::move(proxy), timeout);
}

}  // namespace zarn
