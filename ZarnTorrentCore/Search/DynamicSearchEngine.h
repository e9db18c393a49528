#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

// What a provider run reaches besides the provider's own endpoint.
struct ProviderExecutionContext {
  SearchFeedCache* feedCache = nullptr;  // null: the process's shared cache
  std::string archiveBase = std::string(TorrentDiscoveryService::defaultArchiveBase);
};

// Where "archive://scope?…" templates point an Internet Archive search.
struct InternetArchiveScope {
  std::optional<std::string> mediaTypeFilter;
  std::optional<std::string> collectionFilter;
  std::optional<TorrentCategory> category;
  friend bool operator==(const InternetArchiveScope&, const InternetArchiveScope&) = default;
};

class DynamicSearchEngine {
 public:
  static constexpr std::size_t searchAnswerLimitBytes = 0xA00000;    // 10 MiB
  static constexpr std::size_t academicAnswerLimitBytes = 0xC00000;  // 12 MiB
  static constexpr double feedTTLSeconds = 300;
  static constexpr double academicFeedTTLSeconds = 600;

  // One provider answers one query. Runs on the calling task; the only shared state
  // is the feed cache, which keeps query-less feeds whole and filters them locally.
  // Fails with what fetchData or the Internet Archive search raises.
  static Task<std::vector<DiscoverTorrentItem>> executeProvider(
      DynamicSearchProvider provider, std::string query, std::optional<TorrentCategory> category, std::int64_t limit,
      std::optional<std::string> apiKey, std::optional<ActiveProxyConfig> proxy,
      std::vector<DiscoverTorrentItem> curatedItems, ProviderExecutionContext context = {});

  // One GET with the body capped while it streams: "Invalid search provider URL",
  // "HTTP <code>" outside 2xx and "Search response exceeded size limit" past the cap
  // (an answer of exactly the cap passes).
  static Task<Bytes> fetchData(std::string urlString, std::optional<ActiveProxyConfig> proxy, double timeout,
                               std::size_t maxBytes);

  // Whole milliseconds since `start`, never less than 1.
  static std::int64_t elapsedMs(MonoTime start, const TimeSource& clock = systemTimeSource());

  // The lower-cased query cut at spaces (U+0020 only), empty pieces dropped.
  static std::vector<std::string> queryTokens(std::string_view query);
  // Every token is in the lower-cased title.
  static bool titleMatches(const DiscoverTorrentItem& item, const std::vector<std::string>& tokens);
  // A value for a URL query: only RFC 3986 unreserved characters stay, so "&", "+" and
  // "=" in a query or key keep their meaning as data.
  static std::string encodeQueryValue(std::string_view value);
  // Every "{query}" replaced by the encoded query.
  static std::string substituteQuery(const std::string& endpointTemplate, const std::string& query);
  static std::string torznabURL(const std::string& endpointTemplate, const std::string& query,
                                const std::optional<std::string>& apiKey);
  static std::string jsonAPIURL(const std::string& endpointTemplate, const std::string& query,
                                const std::optional<std::string>& apiKey);
  // The mapping of a JSON provider without its own.
  static CustomJSONSearchMapping defaultJSONMapping();
  static InternetArchiveScope internetArchiveScope(const DynamicSearchProvider& provider,
                                                   std::optional<TorrentCategory> category);
};

}  // namespace zarn
