#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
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

// Initialised while the program starts, before any pool thread exists: the TLS
// library's exit handler must run after those threads have ended, or their
// per-thread state is never freed.
const bool kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

void ensureCurlInitialised() {
  if (!kCurlReady) throw TorrentError::trackerError("Unable to start the HTTP library");
}

[[noreturn]] void failSchemeNotAllowed() {
  throw TorrentError::trackerError("Only http:// and https:// URLs are allowed");
}

std::optional<URLParts> httpURL(const std::string& url) {
  auto parts = URLParts::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  return parts;
}

std::string localTargetRefusal(const std::string& url, UntrustedURLRole role) {
  return role == UntrustedURLRole::tracker ? "Tracker on a local address must use an /announce path: " + url
                                           : "Web seed on a local address may not carry a query: " + url;
}

// One pooled session: a shared connection, DNS and TLS-session cache plus the
// settings every request made through it uses.
struct Session {
  Session(std::optional<ActiveProxyConfig> p, long bucketSeconds)
      : proxy(std::move(p)),
        bucket(bucketSeconds),
        resourceTimeout(std::max(1.5 * static_cast<double>(bucketSeconds), static_cast<double>(bucketSeconds) + 5)) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Session::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Session::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Session() { curl_share_cleanup(share); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Session*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Session*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].unlock();
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  std::optional<ActiveProxyConfig> proxy;
  long bucket;
  double resourceTimeout;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLockCount> locks;
};

// The bound interface is part of the key, so that a connection opened before the
// binding changed is never reused after it.
struct SessionKey {
  std::optional<ActiveProxyConfig> proxy;
  long timeoutBucketSeconds;
  std::optional<std::string> boundInterface;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

struct BindingState {
  std::mutex mutex;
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
      auto entry = std::move(*it);
      state.entries.erase(it);
      session = entry.second;
      state.entries.push_back(std::move(entry));
      return session;
    }
    session = std::make_shared<Session>(proxy, key.timeoutBucketSeconds);
    state.entries.emplace_back(std::move(key), session);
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

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  const HTTPRequest* request = nullptr;
  CURL* easy = nullptr;
  HTTPResponse response;
  bool bodyStarted = false;
  bool stoppedOnPurpose = false;
  bool overLimit = false;
  bool refusedAddress = false;
  const URLParts* hop = nullptr;
  const InterfaceBinding* binding = nullptr;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->response.headers.clear();  // a new response head (after 1xx, a proxy's CONNECT reply, a redirect)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      self->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!self->bodyStarted) {
      self->bodyStarted = true;
      long status = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      curl_easy_getinfo(self->easy, CURLINFO_REDIRECT_URL, &location);
      // libcurl may know a redirect's target only once its body is read, so a
      // redirect is never refused here: it is followed after the transfer.
      if ((isRedirect(status) && location != nullptr) ||
          (!isRedirect(status) && self->request->wantsBody && !self->request->wantsBody(status))) {
        self->stoppedOnPurpose = true;
        self->response.bodyCut = true;
        return 0;
      }
    }
    auto& body = self->response.body;
    if (auto limit = self->request->maxBodyBytes; limit && body.size() + n > *limit) {
      if (!self->request->cutAtBodyLimit) {
        self->overLimit = true;
        return 0;
      }
      body.insert(body.end(), data, data + (*limit - body.size()));
      self->stoppedOnPurpose = true;
      self->response.bodyCut = true;
      return 0;
    }
    body.insert(body.end(), data, data + n);
    return n;
  }

  static curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(user);
    if (self->request->untrustedRole && self->hop) {
      std::optional<asio::ip::address> resolved;
      if (address->family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&address->addr);
        resolved = asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
      } else if (address->family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        asio::ip::address_v6::bytes_type bytes;
        std::copy_n(sin6->sin6_addr.s6_addr, 16, bytes.begin());
        resolved = asio::ip::address_v6(bytes);
      }
      if (resolved && !LocalServiceGuard::mayConnect(*self->hop, *self->request->untrustedRole, *resolved)) {
        self->refusedAddress = true;
        return CURL_SOCKET_BAD;
      }
    }
    FileDescriptor socket(::socket(address->family, address->socktype, address->protocol));
    if (socket && InterfaceBinding::bind(self->binding, socket.get(), &address->addr)) return CURL_SOCKET_BAD;
    return socket.release();
  }
};

struct EasyDeleter {
  void operator()(CURL* e) const noexcept { curl_easy_cleanup(e); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> findHeader(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringASCIICase(key, name)) return value;
  }
  return std::nullopt;
}

void HTTPRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoringASCIICase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

void ProxiedHTTPClient::useInterfaceBinding(std::weak_ptr<const InterfaceBinding> binding) {
  auto& state = bindingState();
  std::lock_guard guard(state.mutex);
  state.binding = std::move(binding);
}

long ProxiedHTTPClient::timeoutBucket(double timeout) {
  if (!std::isfinite(timeout)) return 1;
  double rounded = std::round(timeout);  // halves away from zero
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
  std::vector<std::pair<SessionKey, std::shared_ptr<Session>>> cleared;
  {
    auto& state = cache();
    std::lock_guard guard(state.mutex);
    cleared.swap(state.entries);
  }
}

bool ProxiedHTTPClient::hasPooledSession(const std::optional<ActiveProxyConfig>& proxy, double timeout) {
  SessionKey key{proxy, timeoutBucket(timeout), currentBoundInterface()};
  auto& state = cache();
  std::lock_guard guard(state.mutex);
  return std::any_of(state.entries.begin(), state.entries.end(), [&](auto& e) { return e.first == key; });
}

HTTPResponse ProxiedHTTPClient::perform(HTTPRequest request, const std::optional<ActiveProxyConfig>& proxy,
                                        double timeout) {
  auto firstHop = httpURL(request.url);
  if (!firstHop) failSchemeNotAllowed();
  request.timeoutSeconds = timeout;
  if (!request.header("User-Agent")) request.setHeader("User-Agent", std::string(defaultUserAgent));
  if (request.untrustedRole) LocalServiceGuard::vetURL(request.url, *request.untrustedRole);

  ensureCurlInitialised();
  // One reading of the bound interface serves the whole request, redirects included.
  const InterfaceBinding binding(currentBoundInterface());
  auto session = pooledSession(proxy, timeout, binding.interfaceName());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw TorrentError::trackerError("Unable to start an HTTP request");
  CURL* e = easy.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
  }

  std::array<char, CURL_ERROR_SIZE> errorText{};
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = e;
  transfer.binding = &binding;

  curl_easy_setopt(e, CURLOPT_SHARE, session->share);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, so every hop is checked
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText.data());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
  // The request's own time-out bounds connecting and every silent stretch; the
  // session's resource time-out bounds the whole transfer.
  auto timeoutMs = static_cast<long>(std::clamp(timeout * 1000.0, 1.0, 1e9));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeoutMs / 1000.0))));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(session->resourceTimeout * 1000.0));
  if (!request.header("Range") && !request.header("Accept-Encoding")) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  }
  if (session->proxy) {
    const auto& p = *session->proxy;
    curl_easy_setopt(e, CURLOPT_PROXY, proxyURL(p).c_str());
    if (p.username()) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p.username()->c_str());
    if (p.password()) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p.password()->c_str());
  }

  std::string method = request.method;
  std::string url = request.url;
  URLParts hop = *firstHop;
  for (int redirects = 0;; ++redirects) {
    transfer.response = HTTPResponse{};
    transfer.bodyStarted = transfer.stoppedOnPurpose = transfer.overLimit = transfer.refusedAddress = false;
    // With a proxy the socket goes to the proxy, which the user chose; its target
    // is vetted by name only.
    transfer.hop = session->proxy ? nullptr : &hop;
    errorText[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode result = curl_easy_perform(e);
    if (transfer.refusedAddress) throw TorrentError::trackerError(localTargetRefusal(url, *request.untrustedRole));
    if (transfer.overLimit) {
      throw TorrentError::trackerError("Response body exceeds " + std::to_string(*request.maxBodyBytes) + " bytes");
    }
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stoppedOnPurpose)) {
      throw TorrentError::trackerError(errorText[0] != '\0' ? std::string(errorText.data())
                                                             : std::string(curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = status;
    transfer.response.url = url;
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(status) || location == nullptr || redirects >= maxRedirects) break;

    std::string next(location);
    auto nextHop = httpURL(next);
    if (!nextHop) failSchemeNotAllowed();
    if (request.untrustedRole) LocalServiceGuard::vetURL(next, *request.untrustedRole);
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) method = "GET";
    url = std::move(next);
    hop = std::move(*nextHop);
  }
  if (transfer.response.bodyCut && !transfer.stoppedOnPurpose) transfer.response.bodyCut = false;
  return std::move(transfer.response);
}

Task<HTTPResponse> ProxiedHTTPClient::data(HTTPRequest request, std::optional<ActiveProxyConfig> proxy,
                                           double timeout) {
  // Refused before any thread or session is touched.
  if (!httpURL(request.url)) failSchemeNotAllowed();
  // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
  auto work = [request = std::move(request), proxy = std::move(proxy), timeout]() mutable {
    return perform(std::move(request), proxy, timeout);
  };
  co_return co_await runBlocking(std::move(work));
}

Task<HTTPResponse> ProxiedHTTPClient::data(std::string url, std::optional<ActiveProxyConfig> proxy, double timeout,
                                           std::map<std::string, std::string> headers) {
  HTTPRequest request;
  request.url = std::move(url);
  for (const auto& [name, value] : headers) request.setHeader(name, value);
  co_return co_await data(std::move(request), std::move(proxy), timeout);
}

}  // namespace zarn
