/*
 * Asks the built-in search sources over HTTP and turns their replies into DiscoverTorrentItem
 * rows. Indexer managers are reached at a base URL given by the caller, Prowlarr directly and the
 * Torznab ones through PluginExecutors; public catalogues take the query in the URL; feeds without
 * a query are fetched whole, cached and filtered locally. Requests made directly here pass through
 * fetchCapped, which turns a bad status or an oversized body into a TorrentError before a parser
 * sees the bytes. The state shared between searches is the SearchFeedCache that
 * PublicSources::cache() picks, and it holds unfiltered rows so that one entry can serve different
 * queries.
 */
#include "ZarnTorrentCore/Plugins/SearchPluginExecutors.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Plugins/PluginProbes.h"
#include "ZarnTorrentCore/Plugins/PluginQueryURL.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

namespace zarn::SearchPluginExecutors {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The fetch rule of every executor: status first, then the body cap (a body of
// exactly the cap is accepted); errors of the client pass through.
Task<Bytes> fetchCapped(std::string url, double timeout, std::size_t cap, std::optional<ActiveProxyConfig> proxy,
                        HTTPHeaders headers = {}) {
  HTTPRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.maxBodyBytes = cap;
  // Cutting at the cap still delivers a response, so the status can be judged first: a 404 with a
  // huge error page is reported as HTTP 404, not as a size problem.
  request.cutAtBodyLimit = true;
  auto response = co_await ProxiedHTTPClient::data(std::move(request), std::move(proxy), timeout);
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw TorrentError::trackerError("HTTP " + std::to_string(response.statusCode));
  }
  // A cut body is dropped whole, because a truncated document could parse to fewer rows and pass
  // for a complete answer.
  if (response.bodyCut) throw TorrentError::trackerError("Search response exceeded size limit");
  co_return std::move(response.body);
}

// Without a key the header is left out altogether instead of being sent empty.
HTTPHeaders prowlarrHeaders(const std::string& apiKey) {
  if (apiKey.empty()) return {};
  return {{"X-Api-Key", apiKey}};
}

// A missing member, a null and a value of another type all give nothing, so callers treat a badly
// typed field like an absent one.
std::optional<std::string> stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes whole numbers as they are and cuts fractional ones towards zero, so 1536.7 becomes 1536.
// Digits inside a string are not converted.
std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  double value = it->get<double>();
  // Casting a double outside the int64 range is undefined, and that range ends near 9.22e18, so
  // the bound sits just inside it: 1e19 gives nothing. The negated form also rejects NaN, for
  // which the comparisons are false.
  if (!(value >= -9.2e18 && value <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Cuts the list to the limit and keeps its order; a negative limit keeps all rows and 0 keeps
// none. It is needed after requests whose row count was clamped upwards, or which had no row count
// at all.
template <typename T>
std::vector<T> firstOf(std::vector<T> rows, std::int64_t limit) {
  if (limit >= 0 && rows.size() > static_cast<std::size_t>(limit)) rows.erase(rows.begin() + limit, rows.end());
  return rows;
}

// Fixed description of one feed that takes no query. The path is appended to the base URL, so it
// starts with a slash, while timeout and cap are handed to fetchCapped. The strings are plain
// pointers, so they must outlive the search; the literals used below do.
struct WholeFeed {
  const char* path;
  // Must differ between feeds that share a cache. The base URL is not part of the key, so sources
  // pointed at another host need a feedCache of their own to avoid rows from the first host.
  const char* cacheKey;
  double ttlSeconds;
  double timeout;
  std::size_t cap;
  const char* sourceID;
  const char* sourceName;
  TorrentCategory category;
};

// Feeds that carry no query: the parsed whole feed is cached (even when empty, even
// when cut short by a fault) and every search filters it again.
Task<std::vector<DiscoverTorrentItem>> searchWholeFeed(WholeFeed feed, std::string base, std::string query,
                                                       std::int64_t limit, std::optional<ActiveProxyConfig> proxy,
                                                       SearchFeedCache& cache) {
  // The test is for presence, not for rows: a cached empty feed is a hit and causes no request
  // until it expires.
  if (auto cached = co_await cache.cachedItems(feed.cacheKey)) co_return filterLocally(*cached, query, limit);
  // A failed fetch throws before the store below, so the failure is not cached and the next search
  // tries again.
  auto body = co_await fetchCapped(base + feed.path, feed.timeout, feed.cap, std::move(proxy));
  auto rows = SearchResultParser::parseTorznabOrRSS(body, feed.sourceID, feed.sourceName, feed.category);
  // The full rows go into the cache before filtering; storing the filtered ones would leave the
  // next query with the matches of this one.
  co_await cache.store(rows, feed.cacheKey, feed.ttlSeconds);
  co_return filterLocally(rows, query, limit);
}

constexpr const char* kMirrorsSourceID = "plugin-search-official-linux-mirrors";
// One entry holds the rows of the release pages together, so they expire together.
constexpr const char* kMirrorsCacheKey = "official-linux-mirrors";

// One release directory page; every failure but cancellation is an empty page.
Task<void> scrapeMirrorPage(std::string url, std::optional<ActiveProxyConfig> proxy,
                            std::shared_ptr<std::vector<DiscoverTorrentItem>> combined) {
  std::optional<Bytes> body;
  try {
    // A URL that does not parse leaves the body unset, and the page then ends like one whose fetch
    // failed.
    if (URLParts::parse(url)) body = co_await fetchCapped(url, 10, kSearchBodyCap, std::move(proxy));
  } catch (...) {
    // Cancellation has to travel on. Swallowed here, it would look like a page without links, and
    // an incomplete list could reach the cache.
    if (isCancellation(std::current_exception())) throw;
  }
  if (!body) co_return;
  // The parser gets the whole-page limit and not the caller's, because the rows are cached for
  // other searches; filterLocally applies the caller's limit later.
  auto rows = SearchResultParser::parseHTMLMagnetAndTorrentLinks(textFromBytes(*body), url, kMirrorsSourceID,
                                                                 "Official Linux Mirrors", TorrentCategory::linuxISO,
                                                                 SearchResultParser::wholePageRowLimit);
  // Children share one strand, so appending as each finishes needs no lock.
  combined->insert(combined->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

// The paths begin with a slash, so the bases are expected without a trailing one.
std::vector<std::string> PublicSources::linuxMirrorPages() const {
  return {ubuntuReleasesBase + "/24.04/", debianCDBase + "/debian-cd/current/arm64/bt-cd/",
          debianCDBase + "/debian-cd/current/amd64/bt-cd/"};
}

// A custom cache is borrowed, not owned. It must outlive the searches started with it, since they
// hold this reference across their suspensions.
SearchFeedCache& PublicSources::cache() const { return feedCache ? *feedCache : SearchFeedCache::shared(); }

// Tokens match as substrings in any order, so the query "24 ubuntu" keeps the title "Ubuntu
// 24.04". Without tokens the text test is skipped and the limit alone decides.
std::vector<DiscoverTorrentItem> filterLocally(const std::vector<DiscoverTorrentItem>& rows, std::string_view query,
                                               std::int64_t limit) {
  const auto tokens = splitAtWhitespaceAndNewlines(SearchResultParser::unicodeLowercased(query));
  std::vector<DiscoverTorrentItem> kept;
  for (const auto& row : rows) {
    // Checked before the row is examined, so a limit of 0 yields nothing and the scan stops once
    // enough rows are kept. A negative limit switches the check off.
    if (limit >= 0 && kept.size() >= static_cast<std::size_t>(limit)) break;
    if (!tokens.empty()) {
      // The spaces keep the fields apart. Tokens contain no white space, so none can match across
      // the end of a title and the start of a subtitle.
      auto text = row.title() + " " + row.subtitle() + " ";
      for (std::size_t i = 0; i < row.qualityBadges().size(); ++i) text += (i ? " " : "") + row.qualityBadges()[i];
      // Uses the same function as the query did; lowering one side differently would lose matches.
      text = SearchResultParser::unicodeLowercased(text);
      if (!std::all_of(tokens.begin(), tokens.end(),
                       [&](const std::string& t) { return text.find(t) != std::string::npos; })) {
        continue;
      }
    }
    kept.push_back(row);
  }
  return kept;
}

std::string normalizedBaseURL(const std::string& baseURL) {
  auto text = trimWhitespaceAndNewlines(baseURL);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::string jackettAllEndpoint(const std::string& baseURL) {
  auto base = normalizedBaseURL(baseURL);
  if (asciiLowercased(base).find("/torznab/") != std::string::npos) return base;
  return base + "/api/v2.0/indexers/all/results/torznab/api";
}

std::string bitmagnetEndpoint(const std::string& baseURL) {
  auto base = normalizedBaseURL(baseURL);
  auto lower = asciiLowercased(base);
  if (lower.ends_with("/torznab") || lower.find("/torznab/") != std::string::npos) return base;
  return base + "/torznab";
}

// Keeps the order of the reply and does not throw on malformed JSON. An unreadable reply gives an
// empty list, the same as a search without hits, while a single unusable entry is skipped and the
// others are kept.
std::vector<DiscoverTorrentItem> parseProwlarrJSON(ByteView data) {
  Json root;
  try {
    root = parseJSON(asChars(data));
  } catch (const std::exception&) {
    return {};
  }
  // One element that is not an object rejects the whole array. An empty array passes and gives no
  // rows.
  if (!root.is_array() || !std::all_of(root.begin(), root.end(), [](const Json& e) { return e.is_object(); })) {
    return {};
  }
  std::vector<DiscoverTorrentItem> rows;
  for (const auto& object : root) {
    auto title = stringMember(object, "title");
    if (!title || title->empty()) continue;
    auto magnet = trimWhitespaceAndNewlines(stringMember(object, "magnetUrl").value_or(""));
    auto download = trimWhitespaceAndNewlines(stringMember(object, "downloadUrl").value_or(""));
    auto hash = asciiLowercased(trimWhitespaceAndNewlines(stringMember(object, "infoHash").value_or("")));

    std::string link;
    std::optional<std::string> infoHash;
    // The link is chosen in a fixed order: the magnet, then the download URL, then a magnet built
    // from the hash. An entry that offers none of them is dropped.
    if (!magnet.empty()) {
      link = magnet;
    } else if (!download.empty()) {
      link = download;
    } else if (hash.size() == 40 || hash.size() == 32) {
      try {
        // A 20-byte hash has 160 bits, which makes 40 hexadecimal digits of 4 bits or 32 Base32
        // characters of 5 bits, so the length tells the two spellings apart.
        auto parsed = hash.size() == 40 ? InfoHash::fromHex(hash) : InfoHash::fromBase32(hash);
        link = SearchResultParser::magnetLinkForInfoHash(parsed, *title);
        // Taken from the parsed value, so a hash that came in Base32 is recorded in hexadecimal.
        infoHash = parsed.hexString();
      } catch (const std::exception&) {
        continue;
      }
    } else {
      continue;
    }
    // When the reply supplied the link, its own hash field comes first, and the link is searched
    // for a hash if that field is empty.
    if (!infoHash) {
      if (!hash.empty()) infoHash = hash;
      else infoHash = SearchResultParser::extractInfoHashHex(link);
    }
    auto indexer = trimWhitespaceAndNewlines(stringMember(object, "indexer").value_or(""));
    auto source = indexer.empty() ? std::string("Prowlarr") : "Prowlarr \u00b7 " + indexer;
    auto size = integerMember(object, "size");
    std::optional<std::string> published;
    // For an ISO 8601 time the first ten characters are the date: "2024-05-01T12:30:00Z" shows as
    // "2024-05-01". Counting code points avoids splitting a multi-byte character.
    if (auto date = stringMember(object, "publishDate")) published = std::string(prefixCodePoints(*date, 10));
    // The number of rows kept so far makes the ids distinct when several indexers report one
    // torrent: the same hash as first and fourth row ends in "-0" and "-3".
    auto id = "prowlarr-" + (infoHash ? *infoHash : link) + "-" + std::to_string(rows.size());
    // Judged from the link itself, as downloadUrl may hold a magnet too, and computed before the
    // initialiser below moves the link away.
    const bool isMagnet = SearchResultParser::hasMagnetScheme(link);
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = std::move(id),
        .title = *title,
        .subtitle = source,
        .category = SearchResultParser::inferCategory(*title, TorrentCategory::general),
        .sizeDisplay = SearchResultParser::sizeDisplayOrDash(size),
        .sizeBytes = size,
        .seeders = integerMember(object, "seeders"),
        .leechers = integerMember(object, "leechers"),
        .publishedAt = std::nullopt,
        .publishedDisplay = std::move(published),
        .infoHashHex = std::move(infoHash),
        .source = source,
        .sourceID = "plugin-search-prowlarr",
        .downloadURL = std::move(link),
        .isMagnet = isMagnet,
        .qualityBadges = SearchResultParser::extractQualityBadges(*title),
    });
  }
  return rows;
}

Task<std::vector<DiscoverTorrentItem>> searchProwlarr(std::string baseURL, std::string apiKey, std::string query,
                                                      std::int64_t limit, std::optional<ActiveProxyConfig> proxy) {
  // The server is asked for 5 to 100 rows and firstOf applies the real limit: 2 asks for 5 and
  // returns at most 2, while 500 asks for 100.
  const auto asked = std::clamp<std::int64_t>(limit, 5, 100);
  auto url = appendingQueryItems(normalizedBaseURL(baseURL) + "/api/v1/search",
                                 {{"query", query}, {"type", "search"}, {"limit", std::to_string(asked)}});
  if (!url) throw TorrentError::trackerError("Invalid Prowlarr base URL");
  auto body = co_await fetchCapped(*url, 15, kSearchBodyCap, std::move(proxy), prowlarrHeaders(apiKey));
  co_return firstOf(parseProwlarrJSON(body), limit);
}

// Any 2xx reply within the cap counts as a working connection; HTTP and size failures become the
// summary of a failed result.
Task<PluginTestResult> testProwlarr(std::string baseURL, std::string apiKey, std::optional<ActiveProxyConfig> proxy) {
  const auto start = SteadyClock::now();
  auto url = appendingQueryItems(normalizedBaseURL(baseURL) + "/api/v1/system/status", {});
  if (!url) co_return PluginTestResult{false, "Invalid Prowlarr URL (e.g. http://127.0.0.1:9696)", std::nullopt};
  std::optional<Bytes> body;
  std::string failure;
  try {
    body = co_await fetchCapped(*url, 8, kSearchBodyCap, std::move(proxy), prowlarrHeaders(apiKey));
  } catch (const TorrentError& e) {
    failure = e.errorDescription();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!body) co_return PluginTestResult{false, failure, std::nullopt};
  // Read before the JSON is parsed, so the figure reflects the request and not the work on its
  // body.
  const auto ms = PluginExecutors::elapsedMs(start);
  std::optional<std::string> version;
  // The version just enriches the summary. A body that is not JSON, or has no version string,
  // still leaves the test passed.
  try {
    auto json = parseJSON(asChars(*body));
    if (json.is_object()) version = stringMember(json, "version");
  } catch (const std::exception&) {
  }
  auto summary = version ? "Prowlarr v" + *version + " connected (" + std::to_string(ms) + " ms)"
                         : "Prowlarr API reachable (" + std::to_string(ms) + " ms)";
  co_return PluginTestResult{true, std::move(summary), ms};
}

Task<std::vector<DiscoverTorrentItem>> searchJackettAll(std::string baseURL, std::string apiKey, std::string query,
                                                        std::int64_t limit, std::optional<ActiveProxyConfig> proxy) {
  // The Torznab call takes no limit, so its rows are cut afterwards.
  auto rows = co_await PluginExecutors::searchTorznab(jackettAllEndpoint(baseURL), std::move(apiKey),
                                                      std::move(query), "Jackett All", std::move(proxy));
  co_return firstOf(std::move(rows), limit);
}

Task<PluginTestResult> testJackettAll(std::string baseURL, std::string apiKey, std::optional<ActiveProxyConfig> proxy) {
  // Shares the endpoint rule with the search, so the test exercises the URL that searches will
  // use.
  co_return co_await PluginExecutors::testTorznabEndpoint(jackettAllEndpoint(baseURL), std::move(apiKey),
                                                          std::move(proxy));
}

Task<std::vector<DiscoverTorrentItem>> searchBitmagnet(std::string baseURL, std::string query, std::int64_t limit,
                                                       std::optional<ActiveProxyConfig> proxy) {
  auto rows = co_await PluginExecutors::searchTorznab(bitmagnetEndpoint(baseURL), "", std::move(query),
                                                      "Bitmagnet DHT", std::move(proxy));
  co_return firstOf(std::move(rows), limit);
}

Task<PluginTestResult> testBitmagnet(std::string baseURL, std::optional<ActiveProxyConfig> proxy) {
  co_return co_await PluginExecutors::testTorznabEndpoint(bitmagnetEndpoint(baseURL), "", std::move(proxy));
}

// A blank query or a catalogue URL that cannot be extended gives an empty list without a request,
// while HTTP and size failures are thrown.
Task<std::vector<DiscoverTorrentItem>> searchKiwix(std::string query, std::int64_t limit,
                                                   std::optional<ActiveProxyConfig> proxy, std::string catalogURL) {
  auto trimmed = trimWhitespaceAndNewlines(query);
  if (trimmed.empty()) co_return std::vector<DiscoverTorrentItem>{};
  auto url = appendingQueryItems(catalogURL,
                                 {{"q", trimmed}, {"count", std::to_string(std::clamp<std::int64_t>(limit, 5, 40))}});
  if (!url) co_return std::vector<DiscoverTorrentItem>{};
  auto body = co_await fetchCapped(*url, 12, kSearchBodyCap, std::move(proxy));
  co_return firstOf(SearchResultParser::parseKiwixOPDS(body, "plugin-search-kiwix-library", "Kiwix Library"), limit);
}

Task<std::vector<DiscoverTorrentItem>> searchArchiveScoped(std::string query, std::string mediaTypeExpr,
                                                           TorrentCategory category, std::string sourceID,
                                                           std::string sourceName, std::int64_t limit,
                                                           std::optional<ActiveProxyConfig> proxy,
                                                           PublicSources sources) {
  auto trimmed = trimWhitespaceAndNewlines(query);
  if (trimmed.empty()) co_return std::vector<DiscoverTorrentItem>{};
  auto expression = TorrentDiscoveryService::internetArchiveExpression(trimmed, std::nullopt, mediaTypeExpr, std::nullopt);
  // The limit sets the row count asked for, held between 5 and 40; a limit of 2 asks for 5.
  auto url = TorrentDiscoveryService::internetArchiveSearchURL(expression, std::clamp<std::int64_t>(limit, 5, 40),
                                                               sources.archiveBase);
  if (!url) co_return std::vector<DiscoverTorrentItem>{};
  auto body = co_await fetchCapped(*url, 12, kSearchBodyCap, std::move(proxy));
  // Request and parser get the same archiveBase, so pointing the sources at another host affects
  // both steps.
  auto rows = TorrentDiscoveryService::parseInternetArchiveResponse(body, sources.archiveBase);
  co_return TorrentDiscoveryService::relabelled(rows, category, sourceID, sourceName);
}

Task<std::vector<DiscoverTorrentItem>> searchDistroWatch(std::string query, std::int64_t limit,
                                                         std::optional<ActiveProxyConfig> proxy,
                                                         PublicSources sources) {
  // The values 300 and 10 fill ttlSeconds and timeout.
  static constexpr WholeFeed feed{"/news/torrents.xml",        "distrowatch-torrents-rss", 300, 10, kSearchBodyCap,
                                  "plugin-search-distrowatch", "DistroWatch",              TorrentCategory::linuxISO};
  co_return co_await searchWholeFeed(feed, sources.distroWatchBase, std::move(query), limit, std::move(proxy),
                                     sources.cache());
}

Task<std::vector<DiscoverTorrentItem>> searchAcademicTorrents(std::string query, std::int64_t limit,
                                                              std::optional<ActiveProxyConfig> proxy,
                                                              PublicSources sources) {
  // Takes the same path as DistroWatch with more room: the cap is twice kSearchBodyCap, the
  // timeout 18 instead of 10, and the rows are kept for 600 seconds.
  static constexpr WholeFeed feed{"/database.xml",
                                  "academic-torrents-db",
                                  600,
                                  18,
                                  kAcademicTorrentsBodyCap,
                                  "plugin-search-academic-torrents",
                                  "Academic Torrents",
                                  TorrentCategory::documents};
  co_return co_await searchWholeFeed(feed, sources.academicTorrentsBase, std::move(query), limit, std::move(proxy),
                                     sources.cache());
}

Task<std::vector<DiscoverTorrentItem>> searchOfficialLinuxMirrors(std::string query, std::int64_t limit,
                                                                  std::optional<ActiveProxyConfig> proxy,
                                                                  PublicSources sources) {
  auto& cache = sources.cache();
  if (auto cached = co_await cache.cachedItems(kMirrorsCacheKey)) co_return filterLocally(*cached, query, limit);
  // Shared with the page tasks, whose copies of the pointer keep the list alive as long as one of
  // them runs.
  auto combined = std::make_shared<std::vector<DiscoverTorrentItem>>();
  std::vector<Task<void>> pages;
  // The proxy is copied and not moved, because the next page needs it too.
  for (auto& page : sources.linuxMirrorPages()) pages.push_back(scrapeMirrorPage(std::move(page), proxy, combined));
  co_await whenAll(std::move(pages));
  // Has to follow whenAll, or the cache would keep a list that lacks the slower pages. Rows stand
  // in the order in which the pages finished.
  co_await cache.store(*combined, kMirrorsCacheKey, 300);
  co_return filterLocally(*combined, query, limit);
}

}  // namespace zarn::SearchPluginExecutors
