/*
 * Searches many torrent sources at once and streams the merged, ranked rows, while keeping the
 * provider list, catalogue, API keys and query history that a search draws on. A search copies
 * that state into a plan on the actor's strand; child coroutines then run one source each, the
 * providers through executeProvider, which builds the address, fetches, parses and caches feeds
 * that take no query. Outcomes come back over a channel, and each one triggers a newly ranked
 * update. Changes to providers or history alter memory first and then write the whole file through
 * writeNewest, where an older write cannot replace a newer one already on disk.
 */
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"

#include "ZarnTorrentCore/Search/SearchUpdateSink.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <variant>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/System/ZarnKeychainStore.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Search/CustomJSONParser.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"
#include "ZarnTorrentCore/Search/SearchRanking.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"
#include "ZarnTorrentCore/Swarm/TrackerAnnouncer.h"

namespace zarn {

namespace {

using Rows = std::vector<DiscoverTorrentItem>;

// The braces matter: encodeQueryValue turns them into percent escapes, so text typed by the user
// can never form this placeholder itself.
constexpr std::string_view kQueryPlaceholder = "{query}";

// The search resumes behind the inserted text, so a replacement that contains the needle is not
// expanded again and the loop ends. The needle must not be empty.
std::string replaceAll(std::string text, std::string_view needle, const std::string& replacement) {
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
  return text;
}

// Decides more than the address: for the academic, RSS and HTML kinds, executeProvider takes a
// template without the placeholder as a fixed feed, which it caches whole and filters by title
// itself.
bool hasQueryPlaceholder(const std::string& endpointTemplate) {
  return endpointTemplate.find(kQueryPlaceholder) != std::string::npos;
}

// Adds the parameter exactly as given, so callers encode its value first. An address that already
// has a '?' gets '&', any other gets '?'.
void appendParameter(std::string& url, const std::string& parameter) {
  url += url.find('?') != std::string::npos ? '&' : '?';
  url += parameter;
}

// Keeps the first rows up to the limit: five rows with limit 3 leave three, and with limit 10 all
// five. A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
// unsigned count.
Rows prefix(Rows rows, std::int64_t limit) {
  const auto keep = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end());
  return rows;
}

// Copies the matching rows in their order and leaves the input whole, which the caching path needs
// because it filters the same feed again for each query.
Rows matching(const Rows& rows, const std::vector<std::string>& tokens) {
  Rows kept;
  for (const auto& row : rows) {
    if (DynamicSearchEngine::titleMatches(row, tokens)) kept.push_back(row);
  }
  return kept;
}

// Plain substring tests, in any order: the tokens "linux" and "arch" both match "archlinux". Case
// must already be folded on both sides, and an empty token list matches every text.
bool containsAll(const std::string& text, const std::vector<std::string>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(),
                     [&](const std::string& token) { return text.find(token) != std::string::npos; });
}

// Matches tokens against title, subtitle, source and badges together, so "ubuntu 1080p" may find
// one word in the title and the other in a badge. Tokens hold no spaces, so the blanks between the
// parts stop a token from matching across two of them. An empty query keeps every row.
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

// What executeProvider settles per provider kind before the shared fetch path runs. The defaults
// suit a plain uncached feed; each kind overrides only what differs.
struct FetchPlan {
  double timeout = 12;
  std::size_t maxBytes = DynamicSearchEngine::searchAnswerLimitBytes;
  BodyFormat format = BodyFormat::feed;
  TorrentCategory feedCategory = TorrentCategory::general;
  std::optional<std::string> cachePrefix;  // query-less feeds: fetched whole and kept
  double ttlSeconds = DynamicSearchEngine::feedTTLSeconds;
  bool matchAlways = false;  // the title match also on the uncached path
  std::size_t maxRows = SIZE_MAX;  // where parsing may stop early (the scraper)
};

// The feed format takes its category from the plan and not from the provider, because the academic
// kind overrides it there. A JSON provider without its own mapping is read with
// defaultJSONMapping.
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
                                                                provider.name, provider.defaultCategory,
                                                                plan.maxRows);
    }
  }
  // Reached only for a value outside the four formats, since each case above returns.
  return {};
}

// The reference parameters stay valid across the suspension only because executeProvider awaits
// this at once and owns all the referenced objects in its own frame.
Task<Rows> fetchAndParse(const DynamicSearchProvider& provider, const std::string& url, const FetchPlan& plan,
                         const std::optional<ActiveProxyConfig>& proxy) {
  auto body = co_await DynamicSearchEngine::fetchData(url, proxy, plan.timeout, plan.maxBytes);
  co_return parseBody(body, url, provider, plan);
}

}  // namespace

// Lowercases first, then splits on the space character alone, so tabs stay inside a token. Runs of
// spaces give no empty tokens: "Big  Buck" becomes "big" and "buck". Setting end to the text's
// size for the last word moves start past it, which ends the loop; an empty query gives no tokens.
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

// Looks at the title only, unlike curatedMatches. The tokens must come from queryTokens, because
// only the title is lowercased here.
bool DynamicSearchEngine::titleMatches(const DiscoverTorrentItem& item, const std::vector<std::string>& tokens) {
  return tokens.empty() || containsAll(SearchResultParser::unicodeLowercased(item.title()), tokens);
}

// Everything outside the unreserved set is escaped, including '&', '=' and braces, so a value
// cannot add a parameter or a placeholder to the address: "a&b" becomes "a%26b".
std::string DynamicSearchEngine::encodeQueryValue(std::string_view value) {
  return percentEncode(value, PercentSet::unreserved);
}

// Fills every occurrence of the placeholder with the encoded query; a template without one comes
// back unchanged.
std::string DynamicSearchEngine::substituteQuery(const std::string& endpointTemplate, const std::string& query) {
  return replaceAll(endpointTemplate, kQueryPlaceholder, encodeQueryValue(query));
}

// A template ending in "/api" with the query "big buck" and the key "k" ends in
// "/api?t=search&q=big%20buck&apikey=k". With a placeholder, the search parameters are left to the
// template and only the key may be added.
std::string DynamicSearchEngine::torznabURL(const std::string& endpointTemplate, const std::string& query,
                                            const std::optional<std::string>& apiKey) {
  auto url = substituteQuery(endpointTemplate, query);
  // The template is tested and not url, because the substitution above has already removed the
  // placeholder from url.
  if (!hasQueryPlaceholder(endpointTemplate)) appendParameter(url, "t=search&q=" + encodeQueryValue(query));
  // A key already written into the address wins over the stored one. The query cannot cause a
  // false match here, since its '=' was encoded to "%3D".
  if (apiKey && !apiKey->empty() && asciiLowercased(url).find("apikey=") == std::string::npos) {
    appendParameter(url, "apikey=" + encodeQueryValue(*apiKey));
  }
  return url;
}

// Unlike torznabURL, this never appends a parameter: the query and the key go only where the
// template names them.
std::string DynamicSearchEngine::jsonAPIURL(const std::string& endpointTemplate, const std::string& query,
                                            const std::optional<std::string>& apiKey) {
  auto url = substituteQuery(endpointTemplate, query);
  // Filling in the key after the query is harmless to the result, because a query containing
  // "{apikey}" arrives here with its braces escaped and is not replaced.
  if (apiKey && !apiKey->empty()) url = replaceAll(std::move(url), "{apikey}", encodeQueryValue(*apiKey));
  return url;
}

// The field names assumed for a JSON provider that brings no mapping of its own.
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
  // Cuts a fragment off. When there is no '#', find returns npos and substr keeps the whole text;
  // the splits at '&' and '=' below rely on the same behaviour.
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
      // One broken escape discards everything, including filters already read and the provider's
      // own category, so a template counts either in full or not at all.
      if (!value) return unscoped;
    }
    if (!name) return unscoped;
    // The first of a repeated name counts, even when it has no value: "mediatype&mediatype=texts"
    // marks the name as seen and leaves the filter absent. Names are compared with case, unlike
    // the scheme.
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

// The cast drops fractions, so a run of 400 microseconds would count as 0; the floor reports it as
// 1 ms.
std::int64_t DynamicSearchEngine::elapsedMs(MonoTime start, const TimeSource& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return std::max<std::int64_t>(ms, 1);
}

// Returns the body only for a status from 200 to 299 and a size within maxBytes. Everything else
// throws, which runSource turns into a failed status and testProvider into an unsuccessful result.
Task<Bytes> DynamicSearchEngine::fetchData(std::string urlString, std::optional<ActiveProxyConfig> proxy,
                                           double timeout, std::size_t maxBytes) {
  auto url = trimWhitespaceAndNewlines(urlString);
  // Checked on the trimmed text and before any request, so a mistyped template fails with a clear
  // message instead of a network error.
  if (!URLParts::parse(url)) throw TorrentError::trackerError("Invalid search provider URL");
  auto response = co_await TorrentDiscoveryService::fetchCapped(std::move(url), std::move(proxy), timeout, maxBytes);
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw TorrentError::trackerError("HTTP " + std::to_string(response.statusCode));
  }
  // Holds the limit here as well, whatever the fetch delivers, so parsers never get a body above
  // maxBytes.
  if (response.body.size() > maxBytes) throw TorrentError::trackerError("Search response exceeded size limit");
  co_return std::move(response.body);
}

// Runs one provider and returns at most limit rows, or throws what the fetch threw. The curated,
// archive and plugin kinds return from inside the switch; the others only fill in url and plan
// there and then share the path below. Arguments are taken by value because the coroutine outlives
// the call that starts it.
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
      // A templated academic search bypasses the cache and its title filter, so this flag asks for
      // the same filter on the direct path.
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
      // Uncached rows are cut to the limit anyway; cached ones serve every later query.
      plan.maxRows = templated ? static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))
                               : SearchResultParser::wholePageRowLimit;
      url = substituteQuery(provider.endpointTemplate, query);
      break;
  }

  // Direct path: the query is normally part of the address, so rows are taken as the source
  // returns them, apart from the title match a plan may ask for, and nothing is kept.
  if (!plan.cachePrefix) {
    auto rows = co_await fetchAndParse(provider, url, plan, proxy);
    if (plan.matchAlways) rows = matching(rows, queryTokens(query));
    co_return prefix(std::move(rows), limit);
  }

  auto& cache = context.feedCache ? *context.feedCache : SearchFeedCache::shared();
  // The provider id is part of the key, so two feeds of the same kind keep separate entries. The
  // query is not, because one entry serves all queries.
  const auto key = *plan.cachePrefix + provider.id;
  const auto tokens = queryTokens(query);
  if (auto cached = co_await cache.cachedItems(key)) co_return prefix(matching(*cached, tokens), limit);
  auto rows = co_await fetchAndParse(provider, url, plan, proxy);
  // Stores the rows before filtering and cutting; storing this query's matches instead would hide
  // the rest of the feed from the next query. A fetch or parse that throws never gets here, so a
  // failure is not cached.
  co_await cache.store(rows, key, plan.ttlSeconds);
  co_return prefix(matching(rows, tokens), limit);
}

// ---- The engine's state ----

namespace {

// 16 shifted left by 20 is 16,777,216 bytes, the cap passed to both state file reads.
constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

// A missing file, broken JSON or anything other than an array gives an empty list, never an
// exception, so the constructor can go on with the catalogue's providers.
std::vector<DynamicSearchProvider> readSavedProviders(const std::filesystem::path& file) {
  try {
    auto text = readFileIfExists(file, kMaxStateFileBytes);
    if (!text) return {};
    auto json = parseJSON(*text);
    if (!json.is_array()) return {};
    // All or nothing, unlike the history: an exception while converting one entry discards the
    // whole list.
    return json.get<std::vector<DynamicSearchProvider>>();
  } catch (const std::exception&) {
    return {};
  }
}

// Never throws: an unreadable file only means starting with an empty history.
std::vector<std::string> readHistory(const std::filesystem::path& file) {
  try {
    auto text = readFileIfExists(file, kMaxStateFileBytes);
    if (!text) return {};
    auto json = parseJSON(*text);
    if (!json.is_array()) return {};
    // Entry by entry: one that is no text (a hand edit) is left out, the rest stay.
    std::vector<std::string> queries;
    for (const auto& entry : json) {
      if (entry.is_string()) queries.push_back(entry.get<std::string>());
    }
    return queries;
  } catch (const std::exception&) {
    return {};
  }
}

// Keeps the document's order and leaves out entries that do not convert. The result can therefore
// be empty though the document lists providers, which is why callers test the result and not the
// document.
std::vector<DynamicSearchProvider> convertedProviders(const HalvornDiscoverCatalogDocument& document) {
  std::vector<DynamicSearchProvider> out;
  for (const auto& entry : document.providers) {
    if (auto provider = entry.toDynamicSearchProvider()) out.push_back(std::move(*provider));
  }
  return out;
}

// Same rule as for providers: only entries that convert are kept, and callers take an empty result
// as "no replacement".
std::vector<DiscoverTorrentItem> convertedItems(const HalvornDiscoverCatalogDocument& document) {
  std::vector<DiscoverTorrentItem> out;
  for (const auto& entry : document.items) {
    if (auto item = entry.toDiscoverTorrentItem()) out.push_back(std::move(*item));
  }
  return out;
}

// Loads one stored key off the strand; a keyring that does not answer gives none.
Task<std::optional<std::string>> loadKeyringKey(std::string account) {
  // The job owns a copy of the account name, because it runs on another thread. Catching inside it
  // makes a keyring failure look like a missing key, so the provider still runs without one.
  auto load = [account = std::move(account)]() -> std::optional<std::string> {
    try {
      return ZarnKeychainStore::load(std::string(DynamicSearchEngine::keychainService), account);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  co_return co_await runBlocking(std::move(load));
}

}  // namespace

// Reads the providers, catalogue and history synchronously, so the constructing thread waits for
// the disk and the first call already sees complete state. Parts the catalogue leaves empty fall
// back to the built-in providers, items and trackers.
DynamicSearchEngine::DynamicSearchEngine(Executor executor, std::optional<std::filesystem::path> baseDirectory,
                                         bool useKeychain, ProviderExecutionContext context)
    : Actor(executor),
      useKeychain_(useKeychain),
      context_(std::move(context)),
      providersSlot_(std::make_shared<FileSlot>()),
      historySlot_(std::make_shared<FileSlot>()) {
  const auto root = baseDirectory.value_or(paths::engineStateDirectory());
  catalogStore_ = std::make_unique<HalvornDiscoverCatalogStore>(executor, root);
  providersFileURL_ = root / "search-providers.json";
  historyFileURL_ = root / "search-history.json";

  // The catalogue as a first load of the store finds it, leaving the store's own copy
  // to its first call.
  auto current = HalvornDiscoverCatalogStore::readFromDisk(root, std::nullopt);
  // Saved providers are merged over the catalogue and not used alone, so a new catalogue entry
  // appears while the user's on and off choices survive.
  auto catalogProviders = convertedProviders(current.document);
  providers_ = mergeProviders(readSavedProviders(providersFileURL_),
                              catalogProviders.empty() ? builtInProviders() : catalogProviders);
  auto items = convertedItems(current.document);
  dynamicCuratedItems_ = items.empty() ? TorrentDiscoveryService::curatedCatalog() : std::move(items);
  featuredTopics_ = current.document.featuredTopics;
  dynamicPublicTrackers_ =
      current.document.publicTrackers.empty() ? defaultPublicTrackers() : current.document.publicTrackers;
  catalogMeta_ = std::move(current.meta);
  recentQueries_ = readHistory(historyFileURL_);
}

// Built once on first use; the reference stays valid for the life of the program. Both ids are
// also the keys under which mergeProviders finds the saved on and off state, so changing one loses
// that choice.
const std::vector<DynamicSearchProvider>& DynamicSearchEngine::builtInProviders() {
  static const std::vector<DynamicSearchProvider> providers = [] {
    auto builtIn = [](std::string id, std::string name, SearchProviderKind kind, std::string endpoint,
                      TorrentCategory category) {
      DynamicSearchProvider provider;
      provider.id = std::move(id);
      provider.name = std::move(name);
      provider.kind = kind;
      provider.endpointTemplate = std::move(endpoint);
      provider.isEnabled = true;
      provider.isBuiltIn = true;
      provider.defaultCategory = category;
      return provider;
    };
    // Neither template is fetched: the curated kind filters local rows, the archive
    // kind searches through the discovery service.
    return std::vector{builtIn("builtin-curated", "Open-Source Hub", SearchProviderKind::curatedOpenSource,
                               "local://curated", TorrentCategory::linuxISO),
                       builtIn("builtin-archive-org", "Internet Archive", SearchProviderKind::internetArchive,
                               "https://archive.org/advancedsearch.php?q={query}", TorrentCategory::general)};
  }();
  return providers;
}

const std::vector<std::string>& DynamicSearchEngine::defaultPublicTrackers() {
  return TrackerAnnouncer::boosterPublicTrackers();
}

// The catalogue decides order and definitions, the saved list contributes the enabled flags and
// the user's own providers. Saved A (off, built in), R (remote) and C (custom) merged with
// catalogue A and B give A (off), B, C. R is dropped because the catalogue no longer lists it.
std::vector<DynamicSearchProvider> DynamicSearchEngine::mergeProviders(
    const std::vector<DynamicSearchProvider>& saved, const std::vector<DynamicSearchProvider>& catalogProviders) {
  // Holds pointers into saved, which is not changed while they are in use.
  std::map<std::string, const DynamicSearchProvider*> savedByID;
  for (const auto& provider : saved) savedByID.emplace(provider.id, &provider);  // the first of an id counts
  std::set<std::string> catalogIDs;
  std::vector<DynamicSearchProvider> merged;
  for (const auto& provider : catalogProviders) {
    catalogIDs.insert(provider.id);
    merged.push_back(provider);
    // Only the enabled flag is carried over; name, address and everything else follow the
    // catalogue.
    if (auto it = savedByID.find(provider.id); it != savedByID.end()) merged.back().isEnabled = it->second->isEnabled;
  }
  for (const auto& provider : saved) {
    // A user's provider whose id the catalogue now uses is dropped too, so merging does not add a
    // second provider under a catalogue id.
    if (provider.isBuiltIn || provider.isRemoteSynced || catalogIDs.contains(provider.id)) continue;
    merged.push_back(provider);
  }
  return merged;
}

namespace {

// Failures are silent: the state in memory stays authoritative and the next change
// writes again.
Task<void> writeNewest(std::shared_ptr<DynamicSearchEngine::FileSlot> slot, std::filesystem::path file,
                       std::string text) {
  // Numbered before the hop to the blocking pool, so the numbers follow the order of the changes
  // even if the jobs run in another order. When job 2 finishes first, written is 2 and job 1
  // returns without touching the file.
  const auto generation = ++slot->queued;
  // The job owns the text and shares the slot, so it needs nothing from the engine and may finish
  // after the engine is gone.
  auto write = [slot, generation, file = std::move(file), text = std::move(text)] {
    std::lock_guard lock(slot->mutex);
    if (generation <= slot->written) return;
    try {
      createDirectories(file.parent_path());
      writeFileAtomically(file, text);
      // Set only after the write succeeded: a failed job does not make another waiting one skip
      // its write.
      slot->written = generation;
    } catch (const std::exception&) {
    }
  };
  co_await runBlocking(std::move(write));
}

}  // namespace

// The JSON text is made during this call, on the caller's strand, so the file gets the list as it
// is now even if providers_ changes while the write waits.
Task<void> DynamicSearchEngine::saveProviders() {
  return writeNewest(providersSlot_, providersFileURL_, writeJSON(Json(providers_)));
}

// Like saveProviders, with its own slot, so the two files are numbered and locked independently.
Task<void> DynamicSearchEngine::saveHistory() {
  return writeNewest(historySlot_, historyFileURL_, writeJSON(Json(recentQueries_), false));
}

void DynamicSearchEngine::forgetKeysOfTakenIDs() {
  // A key kept in memory belongs to the user's provider; a built-in or catalogue
  // provider that took its id never gets it.
  for (const auto& provider : providers_) {
    // Only the mark is removed. Without it loadAPIKey passes over the unsaved key and goes by the
    // provider's own hasAPIKeySecret flag.
    if (provider.isBuiltIn || provider.isRemoteSynced) unsavedKeyIDs_.erase(provider.id);
  }
}

// Copies all four parts in one step on the strand, without suspending between them, so they belong
// to the same catalogue.
Task<DynamicSearchEngine::CatalogState> DynamicSearchEngine::discoverCatalogState() {
  return onStrand([this]() -> Task<CatalogState> {
    co_return CatalogState{dynamicCuratedItems_, featuredTopics_, catalogMeta_, dynamicPublicTrackers_};
  });
}

// Lets the store fetch or reuse a document, adopts it and reports the engine's state afterwards.
// If the store throws, the state in memory is unchanged.
Task<DynamicSearchEngine::CatalogSyncResult> DynamicSearchEngine::syncDiscoverCatalog(
    std::optional<std::string> urlOverride, bool force, std::optional<ActiveProxyConfig> proxy) {
  return onStrand([this, urlOverride = std::move(urlOverride), force,
                   proxy = std::move(proxy)]() -> Task<CatalogSyncResult> {
    auto synced = co_await catalogStore_->syncIfNeeded(urlOverride, force, proxy);
    co_await applyRemoteCatalogDocument(std::move(synced.document), std::move(synced.meta));
    // Returns the engine's lists and not the document's: a part the document left empty shows the
    // value that was kept. Reading updated is fine after the moves above, which took only document
    // and meta.
    co_return CatalogSyncResult{dynamicCuratedItems_, featuredTopics_, catalogMeta_, synced.updated};
  });
}

// Replaces each part only when the document has something for it, so a document with trackers
// alone changes the trackers and the meta and leaves providers, items and topics in place.
Task<void> DynamicSearchEngine::applyRemoteCatalogDocument(HalvornDiscoverCatalogDocument document,
                                                           DiscoverCatalogSyncMeta meta) {
  return onStrand([this, document = std::move(document), meta = std::move(meta)]() -> Task<void> {
    auto catalogProviders = convertedProviders(document);
    const bool providersChanged = !catalogProviders.empty();
    if (providersChanged) {
      // The live list acts as the saved one, which keeps toggles and custom providers. The merge
      // returns a new vector, so it has finished reading providers_ before the assignment replaces
      // it.
      providers_ = mergeProviders(providers_, catalogProviders);
      forgetKeysOfTakenIDs();
    }
    if (auto items = convertedItems(document); !items.empty()) dynamicCuratedItems_ = std::move(items);
    if (!document.featuredTopics.empty()) featuredTopics_ = document.featuredTopics;
    if (!document.publicTrackers.empty()) dynamicPublicTrackers_ = document.publicTrackers;
    catalogMeta_ = meta;
    // Last on purpose: the save suspends, and other calls may run on the strand meanwhile; by then
    // every part has been updated.
    if (providersChanged) co_await saveProviders();
  });
}

Task<void> DynamicSearchEngine::setAllProvidersEnabled(bool enabled) {
  return onStrand([this, enabled]() -> Task<void> {
    for (auto& provider : providers_) provider.isEnabled = enabled;
    co_await saveProviders();
  });
}

// Returns a copy made on the strand, so the caller can keep and read it while the engine changes
// its own list.
Task<std::vector<DynamicSearchProvider>> DynamicSearchEngine::allProviders() {
  return onStrand([this]() -> Task<std::vector<DynamicSearchProvider>> { co_return providers_; });
}

Task<std::vector<std::string>> DynamicSearchEngine::searchHistory() {
  return onStrand([this]() -> Task<std::vector<std::string>> { co_return recentQueries_; });
}

Task<void> DynamicSearchEngine::clearSearchHistory() {
  return onStrand([this]() -> Task<void> {
    recentQueries_.clear();
    co_await saveHistory();
  });
}

// An unknown id changes nothing and causes no write.
Task<void> DynamicSearchEngine::setProviderEnabled(std::string id, bool enabled) {
  return onStrand([this, id = std::move(id), enabled]() -> Task<void> {
    auto it = std::find_if(providers_.begin(), providers_.end(), [&](const auto& p) { return p.id == id; });
    if (it == providers_.end()) co_return;
    it->isEnabled = enabled;
    // The iterator must not be used after this await, since another call may alter providers_
    // during it.
    co_await saveProviders();
  });
}

// Adds the provider in any case. The returned text describes a failed keyring save; no value means
// that the key was stored or that none was given.
Task<std::optional<std::string>> DynamicSearchEngine::addCustomProvider(DynamicSearchProvider provider,
                                                                        std::optional<std::string> apiKey) {
  return onStrand([this, provider = std::move(provider),
                   apiKey = std::move(apiKey)]() mutable -> Task<std::optional<std::string>> {
    std::optional<std::string> keyFailure;
    // A key of whitespace alone becomes empty and is treated like no key.
    const auto key = apiKey ? trimWhitespaceAndNewlines(*apiKey) : std::string();
    if (!key.empty()) {
      if (useKeychain_) {
        // Copies the key and the id, because the job runs off the strand. It hands the error back
        // as text, so a failing keyring does not abort the addition.
        auto save = [key, account = provider.id]() -> std::optional<std::string> {
          try {
            ZarnKeychainStore::save(key, std::string(keychainService), account);
            return std::nullopt;
          } catch (...) {
            return describeError(std::current_exception());
          }
        };
        keyFailure = co_await runBlocking(std::move(save));
        if (keyFailure) {
          // Kept for this process only, and not flagged as stored.
          memorySecretsFallback_[provider.id] = key;
          unsavedKeyIDs_.insert(provider.id);
        } else {
          // Clears what an earlier failed save for this id left behind; otherwise loadAPIKey would
          // keep preferring the old key in memory to the one just stored.
          memorySecretsFallback_.erase(provider.id);
          unsavedKeyIDs_.erase(provider.id);
          provider.hasAPIKeySecret = true;
        }
      } else {
        memorySecretsFallback_[provider.id] = key;
        provider.hasAPIKeySecret = true;
      }
    }
    // The provider joins the list only after its key is settled, so a search that starts during
    // the keyring call does not see it half set up. The move must also follow the last use of
    // provider.id.
    providers_.push_back(std::move(provider));
    co_await saveProviders();
    co_return keyFailure;
  });
}

// Built-in and catalogue providers are refused without an error, as is an unknown id; they can
// only be switched off.
Task<void> DynamicSearchEngine::removeCustomProvider(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<void> {
    auto it = std::find_if(providers_.begin(), providers_.end(), [&](const auto& p) { return p.id == id; });
    if (it == providers_.end() || it->isBuiltIn || it->isRemoteSynced) co_return;
    std::erase_if(providers_, [&](const auto& p) { return p.id == id; });
    // The key goes with the provider, from memory here and from the keyring below, so a later
    // provider with the same id does not inherit it. A keyring failure is swallowed and the
    // removal still stands.
    memorySecretsFallback_.erase(id);
    unsavedKeyIDs_.erase(id);
    if (useKeychain_) {
      auto remove = [id] {
        try {
          ZarnKeychainStore::deleteItem(std::string(keychainService), id);
        } catch (const std::exception&) {
        }
      };
      co_await runBlocking(std::move(remove));
    }
    co_await saveProviders();
  });
}

// Puts the query at the front of the history. With "Ubuntu" and "debian" stored, recording "
// ubuntu " gives "ubuntu" and "debian": the old spelling goes and the newest one stays.
Task<void> DynamicSearchEngine::recordSearchQuery(std::string query) {
  return onStrand([this, query = std::move(query)]() -> Task<void> {
    auto trimmed = trimWhitespaceAndNewlines(query);
    // Counts code points and not bytes, so a single accented letter, two bytes in UTF-8, is still
    // too short.
    if (codePointCount(trimmed) < 2) co_return;
    const auto folded = SearchResultParser::unicodeLowercased(trimmed);
    std::erase_if(recentQueries_,
                  [&](const std::string& entry) { return SearchResultParser::unicodeLowercased(entry) == folded; });
    recentQueries_.insert(recentQueries_.begin(), std::move(trimmed));
    // The newest entry is in front, so cutting the end drops the oldest.
    if (recentQueries_.size() > maxRecentQueries) recentQueries_.resize(maxRecentQueries);
    co_await saveHistory();
  });
}

// Looks in three places in order: a key whose save failed, then the memory map if the keyring is
// not in use, then the keyring. The last two are tried only if the provider is flagged as having a
// key.
Task<std::optional<std::string>> DynamicSearchEngine::loadAPIKey(const DynamicSearchProvider& provider) {
  // On the strand: the caller is an actor method.
  if (unsavedKeyIDs_.contains(provider.id) && !provider.isBuiltIn && !provider.isRemoteSynced) {
    // This has to come before the flag test below, because a key that could not be saved leaves
    // its provider unflagged. addCustomProvider fills the map together with the mark, so the entry
    // exists.
    co_return memorySecretsFallback_[provider.id];
  }
  if (!provider.hasAPIKeySecret) co_return std::nullopt;
  if (!useKeychain_) {
    auto it = memorySecretsFallback_.find(provider.id);
    co_return it == memorySecretsFallback_.end() ? std::nullopt : std::optional(it->second);
  }
  co_return co_await loadKeyringKey(provider.id);
}

// ---- Searches ----

namespace {

// One message per source. The variant's type alone tells success from failure, so zero rows still
// count as a success.
struct ProviderOutcome {
  std::string providerID;
  std::int64_t latencyMs = 0;
  std::variant<std::vector<DiscoverTorrentItem>, std::string> result;  // rows, or the error's description
};

using OutcomeChannel = asio::experimental::concurrent_channel<void(asio::error_code, ProviderOutcome)>;

// One source's run; never throws, whatever the source does.
Task<void> runSource(std::shared_ptr<OutcomeChannel> channel, std::string id,
                     std::function<Task<std::vector<DiscoverTorrentItem>>()> source) {
  const auto start = systemTimeSource().now();
  ProviderOutcome outcome;
  outcome.providerID = std::move(id);
  try {
    // Whatever is thrown ends here as text. Without the catch, no outcome would be sent and the
    // receive loop in runSearch would wait for it without end.
    outcome.result = co_await source();
  } catch (...) {
    outcome.result = describeError(std::current_exception());
  }
  outcome.latencyMs = DynamicSearchEngine::elapsedMs(start);
  // Does not wait for room: the channel has one place per child and each child sends once. Sharing
  // ownership of the channel lets a late child send even after the search has gone.
  channel->try_send(asio::error_code{}, std::move(outcome));
}

// Everything a search needs, copied on the engine's strand. runSearch and its children use only
// this plan, so changes to the engine during a search do not reach it.
struct SearchPlan {
  DynamicSearchRequest request;
  std::string query;
  std::optional<ActiveProxyConfig> proxy;
  std::vector<DynamicSearchProvider> providers;
  std::vector<DiscoverTorrentItem> curated;
  std::map<std::string, std::string> keys;
  std::vector<ExternalPluginSearchTarget> targets;
  DynamicSearchEngine::PluginSearch pluginSearch;
  ProviderExecutionContext context;
  Executor childExecutor;  // the engine's own executor: children run beside the search's strand
};

// Drives one search: builds the statuses, starts the children, then ranks and yields after each
// outcome. The shared plan is a parameter and so lives in the coroutine's frame, which keeps the
// reference q valid across suspensions.
Task<void> runSearch(std::shared_ptr<SearchUpdateStream::Sink> sink, std::shared_ptr<SearchPlan> plan) {
  const auto& q = plan->query;
  std::vector<ProviderSearchStatus> statuses;
  for (const auto& provider : plan->providers) {
    statuses.push_back({.id = provider.id, .name = provider.name, .kind = provider.kind,
                        .isEnabled = provider.isEnabled,
                        .phase = provider.isEnabled ? ProviderRunPhase::searching() : ProviderRunPhase::idle()});
  }
  for (const auto& target : plan->targets) {
    auto status = target.idleStatus();
    if (!q.empty()) status.phase = ProviderRunPhase::searching();
    statuses.push_back(std::move(status));
  }

  if (q.empty()) {
    // Without a query no source is started; the curated rows alone are ranked and sent as a
    // single, already complete update.
    auto items = SearchResultParser::rankFilterAndDeduplicate(plan->curated, plan->request);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      // Providers come first in statuses and targets after them, so the index test keeps a plugin
      // target from being taken for the curated provider.
      const bool curated = i < plan->providers.size() && statuses[i].kind == SearchProviderKind::curatedOpenSource;
      statuses[i].phase =
          curated ? ProviderRunPhase::done(static_cast<std::int64_t>(items.size()), 1) : ProviderRunPhase::idle();
    }
    sink->yield({.query = q, .items = std::move(items), .providerStatuses = statuses, .isComplete = true});
    sink->finish();
    co_return;
  }

  // Sent before any child starts, so the consumer can show which sources are searching while there
  // are no rows yet.
  sink->yield({.query = q, .items = {}, .providerStatuses = statuses, .isComplete = false});

  const auto executor = plan->childExecutor;
  // Must equal the number of spawn calls below. One too many and the loop waits for an outcome
  // that never comes; one too few and the last outcome is ignored.
  std::size_t children = 0;
  for (const auto& provider : plan->providers) children += provider.isEnabled ? 1 : 0;
  children += plan->targets.size() + (plan->pluginSearch ? 1 : 0);
  // Room for every outcome, so no child finds the channel full even if all finish before the first
  // receive. The minimum of 1 covers a search with no children.
  auto channel = std::make_shared<OutcomeChannel>(executor, std::max<std::size_t>(children, 1));
  // Children own copies of what they use: one that is still running when the search is
  // cancelled finishes on its own and its outcome is dropped.
  auto spawn = [&](std::string id, std::function<Task<std::vector<DiscoverTorrentItem>>()> source) {
    asio::co_spawn(executor, runSource(channel, std::move(id), std::move(source)), asio::detached);
  };
  for (const auto& provider : plan->providers) {
    if (!provider.isEnabled) continue;
    auto key = plan->keys.contains(provider.id) ? std::optional(plan->keys.at(provider.id)) : std::nullopt;
    // Captures copies and the shared plan, nothing from this coroutine's locals, because the
    // source may still be running after the search has ended.
    auto source = [provider, plan, key]() {
      return DynamicSearchEngine::executeProvider(provider, plan->query, plan->request.category,
                                                  plan->request.maxResultsPerProvider, key, plan->proxy,
                                                  plan->curated, plan->context);
    };
    spawn(provider.id, std::move(source));
  }
  for (const auto& target : plan->targets) {
    auto source = [target, plan]() {
      return target.execute(plan->query, plan->request.category, plan->request.maxResultsPerProvider);
    };
    spawn(target.id, std::move(source));
  }
  if (plan->pluginSearch) {
    auto source = [plan]() { return plan->pluginSearch(plan->query); };
    spawn(std::string(DynamicSearchEngine::pluginSearchOutcomeID), std::move(source));
  }

  // Collects the unranked rows of all sources. It is kept whole, because each update ranks
  // everything again and a later row can displace an earlier one.
  std::vector<DiscoverTorrentItem> pool;
  for (std::size_t received = 0; received < children; ++received) {
    auto outcome = co_await channel->async_receive(asio::use_awaitable_t<Executor>{});
    // Tested after each wait, since the consumer may have left during it; ranking for nobody is
    // skipped.
    if (sink->isTerminated()) co_return;
    // The plugin search got no status above, so the lookup can come back empty. Its rows then
    // still join the pool, while an error from it is dropped.
    auto status = std::find_if(statuses.begin(), statuses.end(),
                               [&](const auto& s) { return s.id == outcome.providerID; });
    if (auto* error = std::get_if<std::string>(&outcome.result)) {
      if (status != statuses.end()) status->phase = ProviderRunPhase::failed(*error);
    } else {
      auto& rows = std::get<std::vector<DiscoverTorrentItem>>(outcome.result);
      if (status != statuses.end()) {
        status->phase = ProviderRunPhase::done(static_cast<std::int64_t>(rows.size()), outcome.latencyMs);
      }
      pool.insert(pool.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    // Yielded after failures too, because the statuses have changed even if the rows have not.
    sink->yield({.query = q, .items = SearchResultParser::rankFilterAndDeduplicate(pool, plan->request),
                 .providerStatuses = statuses, .isComplete = false});
  }
  // Repeats the last result with isComplete set, which marks the end for the consumer. With no
  // children this is the only update after the initial one.
  sink->yield({.query = q, .items = SearchResultParser::rankFilterAndDeduplicate(pool, plan->request),
               .providerStatuses = statuses, .isComplete = true});
  sink->finish();
}

}  // namespace

// Prepares the plan on the strand, then starts runSearch on the inner executor, so a long search
// does not hold up the engine. The returned stream holds the other end of the sink and the task's
// handle.
Task<SearchUpdateStream> DynamicSearchEngine::streamSearch(DynamicSearchRequest request,
                                                           std::optional<ActiveProxyConfig> proxy,
                                                           std::vector<ExternalPluginSearchTarget> pluginTargets,
                                                           PluginSearch pluginSearch) {
  return onStrand([this, request = std::move(request), proxy = std::move(proxy),
                   pluginTargets = std::move(pluginTargets),
                   pluginSearch = std::move(pluginSearch)]() mutable -> Task<SearchUpdateStream> {
    auto plan = std::make_shared<SearchPlan>();
    plan->query = trimWhitespaceAndNewlines(request.query);
    // Waits for the history write before the search starts. recordSearchQuery drops single
    // characters as well; testing here saves the call.
    if (codePointCount(plan->query) > 1) co_await recordSearchQuery(plan->query);
    plan->providers = providers_;
    plan->curated = dynamicCuratedItems_;
    // Walks the plan's copy and not providers_: loading a key may suspend, and a change to the
    // live list meanwhile would invalidate the iteration.
    for (const auto& provider : plan->providers) {
      if (auto key = co_await loadAPIKey(provider)) plan->keys[provider.id] = *key;
    }
    // Moved only now, because the query was read from request above. plan->query holds the trimmed
    // text, plan->request.query the original.
    plan->request = std::move(request);
    plan->proxy = std::move(proxy);
    plan->targets = std::move(pluginTargets);
    plan->pluginSearch = std::move(pluginSearch);
    plan->context = context_;
    auto executor = strand().get_inner_executor();
    plan->childExecutor = executor;
    auto sink = std::make_shared<SearchUpdateStream::Sink>(executor);
    auto handle = spawnTask(executor, runSearch(sink, plan));
    co_return SearchUpdateStream(std::move(sink), std::move(handle));
  });
}

// Runs the provider once, without category and with at most 10 rows, and reports instead of
// throwing when the run fails. The provider need not be in the engine's list. An answer without
// rows still counts as a success.
Task<PluginTestResult> DynamicSearchEngine::testProvider(DynamicSearchProvider provider, std::string sampleQuery,
                                                         std::optional<std::string> apiKey,
                                                         std::optional<ActiveProxyConfig> proxy) {
  return onStrand([this, provider = std::move(provider), sampleQuery = std::move(sampleQuery),
                   apiKey = std::move(apiKey), proxy = std::move(proxy)]() -> Task<PluginTestResult> {
    const auto start = systemTimeSource().now();
    auto key = apiKey;
    // A key passed by the caller wins, so one that is not stored yet can be tried out; otherwise
    // the stored key is used.
    if (!key) key = co_await loadAPIKey(provider);
    try {
      auto rows = co_await executeProvider(provider, sampleQuery, std::nullopt, 10, key, proxy,
                                           TorrentDiscoveryService::curatedCatalog(), context_);
      const auto ms = elapsedMs(start);
      // With 3 rows for "linux" in 120 ms the summary reads "Name: 3 result(s) for 'linux' (120
      // ms)". The count is taken after the limit, so it never exceeds 10.
      co_return PluginTestResult{.success = true,
                                 .summary = provider.name + ": " + std::to_string(rows.size()) + " result(s) for '" +
                                            sampleQuery + "' (" + std::to_string(ms) + " ms)",
                                 .latencyMs = ms};
    } catch (...) {
      co_return PluginTestResult{.success = false, .summary = describeError(std::current_exception()),
                                 .latencyMs = std::nullopt};
    }
  });
}

}  // namespace zarn
