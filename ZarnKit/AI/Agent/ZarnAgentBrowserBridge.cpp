/*
 * Speaks JSON over HTTP to a companion browser on 127.0.0.1. Authenticated requests go through
 * call, which reads the token, checks the URL and the owner of the listening port, and then sends;
 * the health probe carries no token. The web lookup opens a page, takes its text from the open
 * reply or from a second request, and leaves the release to a guard object whose destructor starts
 * it in the background. Opening a link probes first, then opens and releases in turn, and a failed
 * open becomes false.
 */
#include "ZarnKit/AI/Agent/ZarnAgentBrowserBridge.h"

#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/URLReference.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

constexpr const char* kAIClient = "zarnomni";
constexpr double kHealthSeconds = 1.5;
// Applies to each request, so a lookup that needs both the open and the snapshot may wait up to
// twice this long.
constexpr double kLookupSeconds = 30;
constexpr double kLinkOpenSeconds = 8;
constexpr double kLinkReleaseSeconds = 4;
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// Fills from the right, pads with zeros and drops bits beyond the given digits: port 47891 with 4
// digits gives BB13.
std::string upperHex(unsigned value, int digits) {
  static const char* hex = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = hex[value & 0xF];
  return out;
}

// The listening sockets of one table whose local address is one of `addresses` and
// whose port is `portHex`: their uids.
std::vector<unsigned> listenerUIDs(const std::filesystem::path& table, const std::vector<std::string>& addresses,
                                   const std::string& portHex) {
  // Stays empty when the table cannot be opened, since the reads below then fail; the caller takes
  // that as no listener.
  std::vector<unsigned> uids;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // The uid is the eighth column: the two queue sizes share one column, and so do the timer
    // fields. A line that is too short or has no number there is skipped.
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A") continue;  // LISTEN
    const auto colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != portHex) continue;
    const std::string address = asciiUppercased(local.substr(0, colon));
    for (const auto& wanted : addresses) {
      if (address == wanted) uids.push_back(uid);
    }
  }
  return uids;
}

// Takes the bridge and the body by value so that the coroutine still owns them after the guard is
// gone. Nobody awaits the result, so failures end here.
Task<void> releaseQuietly(ZarnAgentBrowserBridge bridge, Json body) {
  try {
    co_await bridge.call("/api/agent/release", "POST", std::move(body), kLookupSeconds);
  } catch (...) {
  }
}

// Starts the release of a lookup's page when it goes out of scope.
class ReleaseOnExit {
 public:
  ReleaseOnExit(Executor executor, ZarnAgentBrowserBridge bridge, std::string agentId)
      : executor_(std::move(executor)), bridge_(std::move(bridge)), agentId_(std::move(agentId)) {}
  // A copy would send a second release for the same page.
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() {
    // A destructor cannot await, so the release runs as a task of its own on the executor saved at
    // construction.
    spawnTask(executor_, releaseQuietly(bridge_, Json{{"agentId", agentId_}, {"deleteProfile", true}}));
  }

 private:
  Executor executor_;
  ZarnAgentBrowserBridge bridge_;
  std::string agentId_;
};

// Missing, non-string and empty members all give none, so a caller can simply try its next source.
std::optional<std::string> filledStringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ZarnAgentBrowserBridge::ZarnAgentBrowserBridge(std::int64_t port, std::optional<std::filesystem::path> baseDirectory,
                                               std::shared_ptr<HTTPSession> session)
    : port_(port),
      baseDirectory_(baseDirectory ? std::move(*baseDirectory) : paths::home() / ".zarnagentbrowser"),
      session_(std::move(session)) {}

std::shared_ptr<ZarnAgentBrowserBridge> ZarnAgentBrowserBridge::shared() {
  static const auto instance = std::make_shared<ZarnAgentBrowserBridge>(defaultPort, std::nullopt);
  return instance;
}

std::string ZarnAgentBrowserBridge::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::optional<std::string> ZarnAgentBrowserBridge::readToken() const {
  std::optional<std::string> text;
  try {
    text = readFileIfExists(tokenFileURL(), kMaxTokenFileBytes, FileLinks::follow);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text || !isValidUTF8(*text)) return std::nullopt;
  auto token = trimWhitespaceAndNewlines(*text);
  // Looks at no more than 15 graphemes: if that prefix is already the whole token, the token is
  // too short. An empty token is dropped here too.
  if (prefixGraphemes(token, minimumTokenLength - 1).size() == token.size()) return std::nullopt;
  // Such a token could never be sent as one header.
  if (!ZarnAIClient::fitsInHeader(token)) return std::nullopt;
  return token;
}

std::optional<bool> ZarnAgentBrowserBridge::listenerBelongsTo(std::int64_t port, unsigned uid,
                                                              const std::filesystem::path& procNet) {
  // Checked before the cast to unsigned; an impossible port answers the same as a port without a
  // listener.
  if (port < 0 || port > 65535) return std::nullopt;
  const std::string portHex = upperHex(static_cast<unsigned>(port), 4);
  // A connection to 127.0.0.1 reaches a listener bound to it or to any address, also a
  // dual-stack IPv6 one. The kernel prints each address word as stored (network order)
  // read as a host integer.
  const std::string loopbackHex = upperHex(htonl(INADDR_LOOPBACK), 8);
  // On a little-endian machine the loopback address reads 0100007F; 00000000 is a listener on any
  // IPv4 address.
  auto uids = listenerUIDs(procNet / "tcp", {loopbackHex, "00000000"}, portHex);
  for (auto other : listenerUIDs(
           procNet / "tcp6", {std::string(32, '0'), "0000000000000000" + upperHex(htonl(0x0000FFFF), 8) + loopbackHex},
           portHex)) {
    uids.push_back(other);
  }
  if (uids.empty()) return std::nullopt;
  // One foreign listener is enough for false, because the check does not work out which of several
  // listeners would take the connection.
  for (auto owner : uids) {
    if (owner != uid) return false;
  }
  return true;
}

Task<ZarnAgentBrowserBridge::Health> ZarnAgentBrowserBridge::checkHealth() const {
  HTTPRequest request;
  request.url = baseURL() + "/api/health";
  request.idleTimeoutSeconds = kHealthSeconds;
  request.totalTimeoutSeconds = kHealthSeconds;
  request.maxBodyBytes = maxReplyBytes;
  request.followRedirects = false;
  HTTPResponse response;
  try {
    response = co_await HTTPClient::send(std::move(request), sessionTransport(session_));
  } catch (const HTTPError&) {
    co_return Health{};
  }
  if (response.statusCode != 200) co_return Health{};
  auto object = parseJSONObject(asChars(response.body));
  if (!object) co_return Health{};
  auto ok = object->find("ok");
  // Only a JSON true counts: 1 or the string "true" reads as not running.
  if (ok == object->end() || !ok->is_boolean() || !ok->get<bool>()) co_return Health{};
  Health health{true, std::nullopt};
  // The version is optional; without it the companion still counts as running.
  auto version = object->find("version");
  if (version != object->end() && version->is_string()) health.version = version->get<std::string>();
  co_return health;
}

Task<Json> ZarnAgentBrowserBridge::call(std::string path, std::string method, std::optional<Json> body,
                                        double timeoutSeconds) const {
  auto token = readToken();
  if (!token) throw ZarnAgentBrowserError(401, "ZarnAgentBrowser API token not found (~/.zarnagentbrowser/token).");
  // Without the slash the path would run into the port number of the base URL.
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  const std::string url = baseURL() + path;
  if (!urlOrigin(url) || !ZarnAIClient::fitsInHeader(url)) {
    throw ZarnAgentBrowserError(400, "Invalid ZarnAgentBrowser endpoint path.");
  }
  // The token goes only to a listener of this user, never to one another user holds.
  // (The kernel's tables may be long: read on the pool.)
  auto readOwner = [port = port_] { return listenerBelongsTo(port, ::getuid()); };
  const auto owned = co_await runBlocking(std::move(readOwner));
  // An empty result is not equal to false, so when no listener was found the request goes ahead
  // and the transport reports the outcome. Writing !owned would test for the empty case instead.
  if (owned == false) {
    throw ZarnAgentBrowserError(403, "ZarnAgentBrowser port is held by another user.");
  }

  HTTPRequest request;
  request.url = url;
  request.method = method;
  request.idleTimeoutSeconds = timeoutSeconds;
  request.totalTimeoutSeconds = timeoutSeconds;
  request.maxBodyBytes = maxReplyBytes;
  request.followRedirects = false;  // the token stays with the companion
  request.setHeader("Authorization", "Bearer " + *token);
  request.setHeader("Content-Type", "application/json");
  if (body && method != "GET") request.body = writeJSON(*body, false);

  auto response = co_await HTTPClient::send(std::move(request), sessionTransport(session_));
  if (response.statusCode <= 0) throw ZarnAgentBrowserError(502, "No HTTP response from ZarnAgentBrowser.");
  auto object = parseJSONObject(asChars(response.body));
  // A reply that is not a JSON object becomes an empty one, so a success status still succeeds and
  // the search for "error" below has an object to look in.
  Json reply = object ? std::move(*object) : Json::object();
  if (isSuccessStatus(response.statusCode)) co_return reply;
  auto error = reply.find("error");
  const int status = static_cast<int>(response.statusCode);
  // A 404 with {"error": "no page"} throws code 404 and "no page"; without a string there, the
  // message is "HTTP 404".
  if (error != reply.end() && error->is_string()) throw ZarnAgentBrowserError(status, error->get<std::string>());
  throw ZarnAgentBrowserError(status, "HTTP " + std::to_string(status));
}

Task<std::string> ZarnAgentBrowserBridge::ephemeralWebLookup(std::string url, std::string agentId) const {
  // Bodies are built before each co_await: g++ 12 cannot keep a braced list of string
  // literals alive across a suspension.
  Json openBody{{"agentId", agentId}, {"url", url},     {"ephemeral", true},    {"snapshot", true},
                {"tokenMode", "max"}, {"focus", false}, {"aiClient", kAIClient}};
  // If this throws, the guard below does not exist yet and no release is sent.
  Json opened = co_await call("/api/agent/open", "POST", std::move(openBody), kLookupSeconds);
  // From here on, however the lookup ends, exactly one release goes out, unawaited.
  const Executor executor = co_await asio::this_coro::executor;
  ReleaseOnExit release(executor, *this, agentId);

  // The open request asked for a snapshot, so its reply usually saves the second round trip; an
  // absent or empty text falls through to it.
  auto snapshot = opened.find("snapshot");
  if (snapshot != opened.end() && snapshot->is_object()) {
    if (auto text = filledStringMember(*snapshot, "compactText")) co_return std::move(*text);
  }
  Json snapshotBody{{"agentId", agentId}, {"format", "compact"}};
  // A throw here still releases the page, as the guard is already in scope.
  Json page = co_await call("/api/agent/snapshot", "POST", std::move(snapshotBody), kLookupSeconds);
  if (auto text = filledStringMember(page, "compactText")) co_return std::move(*text);
  if (auto text = filledStringMember(page, "text")) co_return std::move(*text);
  // The page did open, so the agent gets a plain notice rather than an empty string.
  co_return "Loaded " + url + " via ZarnAgentBrowser.";
}

Task<bool> ZarnAgentBrowserBridge::openExternalLink(std::string url, std::string agentId, bool bringToFront) const {
  // Probing first keeps the wait short when nothing answers: 1.5 seconds instead of the 8 allowed
  // for the open.
  auto health = co_await checkHealth();
  if (!health.running) co_return false;
  Json openBody{{"agentId", agentId}, {"url", url}, {"focus", bringToFront}, {"aiClient", kAIClient}};
  try {
    co_await call("/api/agent/open", "POST", std::move(openBody), kLinkOpenSeconds);
  } catch (const std::exception&) {
    co_return false;
  }
  // Awaited, unlike the lookup's release, and sent without deleteProfile. Its failure does not
  // change the result, because the link is already open by then.
  Json releaseBody{{"agentId", agentId}};
  try {
    co_await call("/api/agent/release", "POST", std::move(releaseBody), kLinkReleaseSeconds);
  } catch (const std::exception&) {
  }
  co_return true;
}

}  // namespace zarn
