/*
 * Asks remote services questions on behalf of plug-ins: which address traffic leaves from, whether
 * a Torznab endpoint answers, and what a search there finds. The coroutines share one path: build
 * the URL with appendingQueryItems, send a size-limited GET through the optional proxy, then judge
 * status and body. They differ in how failure surfaces: the address lookup returns an empty
 * PublicExitIP, the endpoint test returns a failed PluginTestResult, and the search throws. No
 * state is kept between calls.
 */
#include "ZarnTorrentCore/Plugins/PluginProbes.h"

#include <chrono>
#include <cstdlib>

#include "ZarnKit/Foundation/CompilerFalseReports.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Plugins/PluginQueryURL.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

// asio's coroutine frames come from its own operator new (aligned_alloc) and go back
// through its own operator delete (free); g++ 12 calls the pair mismatched where it inlines
// one and not the other into a coroutine here.
ZARN_GCC12_FALSE_REPORT_BEGIN("-Wmismatched-new-delete")

namespace zarn::PluginExecutors {

namespace {

using SteadyClock = std::chrono::steady_clock;


// With `cut` set, a caller accepts a body that stops at `limit` and can read bodyCut to learn
// whether that happened.
HTTPRequest cappedGet(std::string url, std::size_t limit, bool cut) {
  HTTPRequest request;
  request.url = std::move(url);
  request.maxBodyBytes = limit;
  request.cutAtBodyLimit = cut;
  return request;
}

}  // namespace

// The environment is read on every call, so a PluginProbeOptions takes the value current when it
// is constructed.
std::string resolvedExitIPService() {
  if (const char* environment = std::getenv(kExitIPServiceEnvironmentVariable)) {
    auto trimmed = trimWhitespaceAndNewlines(environment);
    if (!trimmed.empty()) return trimmed;
  }
  return kDefaultExitIPService;
}

// Fractions are dropped, so 12.9 ms gives 12, and 0.4 ms gives 0, which is raised to 1. Without
// that, a very fast answer would look like the 0 that PublicExitIP uses for no address.
std::int64_t elapsedMs(SteadyClock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  return std::max<std::int64_t>(ms, 1);
}

Task<PublicExitIP> fetchPublicExitIP(std::optional<ActiveProxyConfig> viaProxy, std::string serviceURL) {
  const auto start = SteadyClock::now();
  // The item is added to a replacement service's URL too, so that service has to cope with
  // "format=text" and answer in plain text.
  auto url = appendingQueryItems(serviceURL, {{"format", "text"}});
  if (!url) co_return PublicExitIP{};
  // Declared outside the try block because `text` below is a view into its body, which must stay
  // alive until the address is extracted.
  std::optional<HTTPResponse> response;
  try {
    response = co_await ProxiedHTTPClient::data(cappedGet(*url, kExitIPReplyLimit, false), viaProxy, 6);
  } catch (const std::exception&) {
    co_return PublicExitIP{};
  }
  if (!isSuccessStatus(response->statusCode)) co_return PublicExitIP{};
  auto text = asChars(response->body);
  if (!isValidUTF8(text)) co_return PublicExitIP{};
  auto ip = trimWhitespaceAndNewlines(text);
  if (ip.empty()) co_return PublicExitIP{};
  co_return PublicExitIP{std::move(ip), elapsedMs(start)};
}

// Parameters are taken by value so that they live in the coroutine frame; references could dangle
// once the caller moves on while the request is suspended.
Task<PluginTestResult> testTorznabEndpoint(std::string endpointURL, std::string apiKey,
                                           std::optional<ActiveProxyConfig> viaProxy) {
  const auto start = SteadyClock::now();
  const auto endpoint = trimWhitespaceAndNewlines(endpointURL);
  QueryItems items{{"t", "caps"}};
  if (!apiKey.empty()) items.emplace_back("apikey", apiKey);
  auto url = appendingQueryItems(endpoint, items);
  if (!url) co_return PluginTestResult{false, "Invalid Torznab URL", std::nullopt};
  std::optional<HTTPResponse> response;
  std::string failure;
  try {
    // A capabilities document is small: only its beginning is read.
    response = co_await ProxiedHTTPClient::data(cappedGet(*url, kTorznabCapsReplyLimit, true), viaProxy, 8);
  } catch (const TorrentError& e) {
    // This handler stands before the general one so that a TorrentError is reported by its
    // detail() instead of what().
    failure = e.detail();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!response) co_return PluginTestResult{false, failure, std::nullopt};
  const auto ms = elapsedMs(start);
  auto text = asChars(response->body);
  // Undecodable text becomes empty, so neither marker is found and the result reports the HTTP
  // status.
  if (!isValidUTF8(text)) text = {};
  // Both the status and a marker are required: a web page sent with status 200 fails as
  // "Unexpected Torznab response (HTTP 200)".
  if (isSuccessStatus(response->statusCode) &&
      (text.find("<caps") != std::string_view::npos || text.find("<rss") != std::string_view::npos)) {
    co_return PluginTestResult{true, "Torznab API connected (" + std::to_string(ms) + " ms)", ms};
  }
  co_return PluginTestResult{
      false, "Unexpected Torznab response (HTTP " + std::to_string(response->statusCode) + ")", std::nullopt};
}

Task<std::vector<DiscoverTorrentItem>> searchTorznab(std::string endpointURL, std::string apiKey, std::string query,
                                                     std::string sourceLabel,
                                                     std::optional<ActiveProxyConfig> viaProxy) {
  const auto endpoint = trimWhitespaceAndNewlines(endpointURL);
  // For an endpoint ending in "/api?x=1" and the query "C++", the request ends in
  // "/api?x=1&t=search&q=C%2B%2B".
  QueryItems items{{"t", "search"}, {"q", query}};
  if (!apiKey.empty()) items.emplace_back("apikey", apiKey);
  auto url = appendingQueryItems(endpoint, items);
  if (!url) throw TorrentError::trackerError("Invalid Torznab endpoint URL");
  auto response = co_await ProxiedHTTPClient::data(cappedGet(*url, kTorznabSearchReplyLimit, true), viaProxy, 12);
  if (!isSuccessStatus(response.statusCode)) {
    throw TorrentError::trackerError("Torznab HTTP " + std::to_string(response.statusCode));
  }
  // The parser keeps rows before a parse error, so a cut document would pass for a complete but
  // shorter result. The status is checked first, so an oversized error page still reports its HTTP
  // code.
  if (response.bodyCut) throw TorrentError::trackerError("Search response exceeded size limit");
  co_return parseTorznabXML(response.body, sourceLabel);
}

std::vector<DiscoverTorrentItem> parseTorznabXML(ByteView data, const std::string& sourceLabel) {
  // The label is used twice: in lower case inside the source identifier, and as given for display.
  // "My Indexer" yields "plugin-torznab-my indexer".
  return SearchResultParser::parseTorznabOrRSS(data, "plugin-torznab-" + asciiLowercased(sourceLabel), sourceLabel,
                                               TorrentCategory::general);
}

}  // namespace zarn::PluginExecutors

ZARN_GCC12_FALSE_REPORT_END
