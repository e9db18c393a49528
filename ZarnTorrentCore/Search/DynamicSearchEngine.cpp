#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Search/CustomJSONParser.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

namespace zarn {

namespace {

using Rows = std::vector<DiscoverTorrentItem>;

constexpr std::string_view kQueryPlaceholder = "{query}";

std::string replaceAll(std::string text, std::string_view needle, const std::string& replacement) {
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
  return text;
}

bool hasQueryPlaceholder(const std::string& endpointTemplate) {
  return endpointTemplate.find(kQueryPlaceholder) != std::string::npos;
}

void appendParameter(std::string& url, const std::string& parameter) {
  url += url.find('?') != std::string::npos ? '&' : '?';
  url += parameter;
}

Rows prefix(Rows rows, std::int64_t limit) {
  const auto keep = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end());
  return rows;
}

Rows matching(const Rows& rows, const std::vector<std::string>& tokens) {
  Rows kept;
  for (const auto& row : rows) {
    if (DynamicSearchEngine::titleMatches(row, tokens)) kept.push_back(row);
  }
  return kept;
}

bool containsAll(const std::string& text, const std::vector<std::string>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(),
                     [&](const std::string& token) { return text.find(token) != std::string::npos; });
}

Rows curatedMatches(const Rows& curated, const std::string& query) {
  const auto tokens = DynamicSearchEngine::queryTokens(query);
  Rows kept;
  for (const auto& row : curated) {
    std::string text = row.title() + " " + row.subtitle() + " " + row.source() + " ";
    for (std::size_t i = 0; i < row.qualityBadges().size(); ++i) {
      if (i > 0) text += " ";
      text += row.qualityBadges()[i];
    }
    if (containsAll(SearchResultParser::unicodeLowercased(text), tokens)) kept.push_back(row);
  }
  return kept;
}

// How one kind reads a fetched body into rows.
enum class BodyFormat { feed, kiwix, json, html };

struct FetchPlan {
  double timeout = 12;
  std::size_t maxBytes = DynamicSearchEngine::searchAnswerLimitBytes;
  BodyFormat format = BodyFormat::feed;
  TorrentCategory feedCategory = TorrentCategory::general;
  std::optional<std::string> cachePrefix;  // query-less feeds: fetched whole and kept
  double ttlSeconds = DynamicSearchEngine::feedTTLSeconds;
  bool matchAlways = false;  // the title match also on the uncached path
};

Rows parseBody(const Bytes& body, const std::string& fetchedURL, const DynamicSearchProvider& provider,
               const FetchPlan& plan) {
  switch (plan.format) {
    case BodyFormat::feed:
      return SearchResultParser::parseTorznabOrRSS(body, provider.id, provider.name, plan.feedCategory);
    case BodyFormat::kiwix: return SearchResultParser::parseKiwixOPDS(body, provider.id, provider.name);
    case BodyFormat::json:
      return SearchResultParser::parseCustomJSON(body, provider.jsonMapping.value_or(DynamicSearchEngine::defaultJSONMapping()),
                                                 provider.id, provider.name, provider.defaultCategory);
    case BodyFormat::html: {
      // UTF-8, else Latin-1; the fetched address is the base of relative links.
      const auto base = URLParts::parse(fetchedURL) ? fetchedURL : std::string();
      return SearchResultParser::parseHTMLMagnetAndTorrentLinks(textFromBytes(body), base, provider.id,
                                                                provider.name, provider.defaultCategory);
    }
  }
  return {};
}

Task<Rows> fetchAndParse(const DynamicSearchProvider& provider, const std::string& url, const FetchPlan& plan,
                         const std::optional<ActiveProxyConfig>& proxy) {
  auto body = co_await DynamicSearchEngine::fetchData(url, proxy, plan.timeout, plan.maxBytes);
  co_return parseBody(body, url, provider, plan);
}

}  // namespace

std::vector<std::string> DynamicSearchEngine::queryTokens(std::string_view query) {
  const auto lower = SearchResultParser::unicodeLowercased(query);
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= lower.size()) {
    auto end = lower.find(' ', start);
    if (end == std::string::npos) end = lower.size();
    if (end > start) tokens.push_back(lower.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

bool DynamicSearchEngine::titleMatches(const DiscoverTorrentItem& item, const std::vector<std::string>& tokens) {
  return tokens.empty() || containsAll(SearchResultParser::unicodeLowercased(item.title()), tokens);
}

std::string DynamicSearchEngine::encodeQueryValue(std::string_view value) {
  return percentEncode(value, PercentSet::unreserved);
}

std::string DynamicSearchEngine::substituteQuery(const std::string& endpointTemplate, const std::string& query) {
  return replaceAll(endpointTemplate, kQueryPlaceholder, encodeQueryValue(query));
}

std::string DynamicSearchEngine::torznabURL(const std::string& endpointTemplate, const std::string& query,
                                            const std::optional<std::string>& apiKey) {
  auto url = substituteQuery(endpointTemplate, query);
  if (!hasQueryPlaceholder(endpointTemplate)) appendParameter(url, "t=search&q=" + encodeQueryValue(query));
  if (apiKey && !apiKey->empty() && asciiLowercased(url).find("apikey=") == std::string::npos) {
    appendParameter(url, "apikey=" + encodeQueryValue(*apiKey));
  }
  return url;
}

std::string DynamicSearchEngine::jsonAPIURL(const std::string& endpointTemplate, const std::string& query,
                                            const std::optional<std::string>& apiKey) {
  auto url = substituteQuery(endpointTemplate, query);
  if (apiKey && !apiKey->empty()) url = replaceAll(std::move(url), "{apikey}", encodeQueryValue(*apiKey));
  return url;
}

CustomJSONSearchMapping DynamicSearchEngine::defaultJSONMapping() {
  return {.itemsPath = "",
          .titleKey = "name",
          .downloadURLKey = "magnet",
          .infoHashKey = "info_hash",
          .sizeBytesKey = "size",
          .seedersKey = "seeders",
          .leechersKey = "leechers",
          .dateKey = "added"};
}

InternetArchiveScope DynamicSearchEngine::internetArchiveScope(const DynamicSearchProvider& provider,
                                                               std::optional<TorrentCategory> category) {
  const auto& text = provider.endpointTemplate;
  InternetArchiveScope unscoped{.mediaTypeFilter = std::nullopt, .collectionFilter = std::nullopt, .category = category};
  if (!asciiLowercased(text).starts_with("archive://")) return unscoped;
  // Read by hand: "{query}" in the template is no valid URL character, yet the
  // filters beside it still count.
  InternetArchiveScope scope{.mediaTypeFilter = std::nullopt,
                             .collectionFilter = std::nullopt,
                             .category = provider.defaultCategory == TorrentCategory::general
                                             ? category
                                             : std::optional(provider.defaultCategory)};
  auto question = text.find('?');
  if (question == std::string::npos) return scope;
  auto query = std::string_view(text).substr(question + 1);
  query = query.substr(0, query.find('#'));
  bool sawMediaType = false, sawCollection = false;
  while (true) {
    auto amp = query.find('&');
    auto item = query.substr(0, amp);
    auto equals = item.find('=');
    auto name = percentDecode(item.substr(0, equals));
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = percentDecode(item.substr(equals + 1));
      if (!value) return unscoped;
    }
    if (!name) return unscoped;
    if (*name == "mediatype" && !sawMediaType) {
      sawMediaType = true;
      scope.mediaTypeFilter = value;
    } else if (*name == "collection" && !sawCollection) {
      sawCollection = true;
      scope.collectionFilter = value;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return scope;
}

std::int64_t DynamicSearchEngine::elapsedMs(MonoTime start, const TimeSource& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return std::max<std::int64_t>(ms, 1);
}

Task<Bytes> DynamicSearchEngine::fetchData(std::string urlString, std::optional<ActiveProxyConfig> proxy,
                                           double timeout, std::size_t maxBytes) {
  auto url = trimWhitespaceAndNewlines(urlString);
  if (!URLParts::parse(url)) throw TorrentError::trackerError("Invalid search provider URL");
  auto response = co_await TorrentDiscoveryService::fetchCapped(std::move(url), std::move(proxy), timeout, maxBytes);
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw TorrentError::trackerError("HTTP " + std::to_string(response.statusCode));
  }
  if (response.body.size() > maxBytes) throw TorrentError::trackerError("Search response exceeded size limit");
  co_return std::move(response.body);
}

Task<std::vector<DiscoverTorrentItem>> DynamicSearchEngine::executeProvider(
    DynamicSearchProvider provider, std::string query, std::optional<TorrentCategory> category, std::int64_t limit,
    std::optional<std::string> apiKey, std::optional<ActiveProxyConfig> proxy,
    std::vector<DiscoverTorrentItem> curatedItems, ProviderExecutionContext context) {
  const bool templated = hasQueryPlaceholder(provider.endpointTemplate);
  FetchPlan plan;
  plan.feedCategory = provider.defaultCategory;
  std::string url;
  switch (provider.kind) {
    case SearchProviderKind::pluginEngine: co_return Rows{};
    case SearchProviderKind::curatedOpenSource: co_return curatedMatches(curatedItems, query);
    case SearchProviderKind::internetArchive: {
      auto scope = internetArchiveScope(provider, category);
      co_return co_await TorrentDiscoveryService::searchInternetArchive(
          std::move(query), scope.category, std::move(scope.mediaTypeFilter), std::move(scope.collectionFilter),
          provider.id, provider.name, limit, std::move(proxy), context.archiveBase);
    }
    case SearchProviderKind::linuxTracker:
      plan.timeout = 10;
      plan.cachePrefix = "dynamic-rss-";
      url = provider.endpointTemplate;  // fetched as stored, never substituted
      break;
    case SearchProviderKind::academicTorrents:
      plan.timeout = 18;
      plan.maxBytes = academicAnswerLimitBytes;
      plan.feedCategory = TorrentCategory::documents;
      plan.matchAlways = true;
      if (!templated) {
        plan.cachePrefix = "dynamic-academic-";
        plan.ttlSeconds = academicFeedTTLSeconds;
      }
      url = substituteQuery(provider.endpointTemplate, query);
      break;
    case SearchProviderKind::kiwixOPDS:
      plan.format = BodyFormat::kiwix;
      url = substituteQuery(provider.endpointTemplate, query);
      break;
    case SearchProviderKind::torznab: url = torznabURL(provider.endpointTemplate, query, apiKey); break;
    case SearchProviderKind::rssFeed:
      if (!templated) plan.cachePrefix = "dynamic-rss-";
      url = substituteQuery(provider.endpointTemplate, query);
      break;
    case SearchProviderKind::jsonAPI:
      plan.format = BodyFormat::json;
      url = jsonAPIURL(provider.endpointTemplate, query, apiKey);
      break;
    case SearchProviderKind::htmlMagnetScraper:
      plan.format = BodyFormat::html;
      if (!templated) plan.cachePrefix = "dynamic-html-";
      url = substituteQuery(provider.endpointTemplate, query);
      break;
  }

  if (!plan.cachePrefix) {
    auto rows = co_await fetchAndParse(provider, url, plan, proxy);
    if (plan.matchAlways) rows = matching(rows, queryTokens(query));
    co_return prefix(std::move(rows), limit);
  }

  auto& cache = context.feedCache ? *context.feedCache : SearchFeedCache::shared();
  const auto key = *plan.cachePrefix + provider.id;
  const auto tokens = queryTokens(query);
  if (auto cached = co_await cache.cachedItems(key)) co_return prefix(matching(*cached, tokens), limit);
  auto rows = co_await fetchAndParse(provider, url, plan, proxy);
  co_await cache.store(rows, key, plan.ttlSeconds);
  co_return prefix(matching(rows, tokens), limit);
}

}  // namespace zarn
