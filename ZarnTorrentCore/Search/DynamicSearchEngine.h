#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"
#include "ZarnTorrentCore/Search/ExternalPluginSearchTarget.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "ZarnTorrentCore/Search/SearchUpdateStream.h"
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

// The search service: the provider list, its API keys, the recent queries and the
// discover catalogue's state, with searches streamed over every enabled provider and
// plug-in target. Writes "search-providers.json" (pretty, sorted) and
// "search-history.json" (compact) in its state folder after every change; reads them
// only when created.
class DynamicSearchEngine : public Actor {
 public:
  static constexpr std::string_view keychainService = "com.halvorn.zarntorrent.searchproviders";
  static constexpr std::size_t maxRecentQueries = 16;
  static constexpr std::string_view pluginSearchOutcomeID = "__plugins__";

  // The discover state handed out by discoverCatalogState().
  using CatalogState = DiscoverCatalogState;
  using CatalogSyncResult = DiscoverCatalogSyncResult;
  using PluginSearch = std::function<Task<std::vector<DiscoverTorrentItem>>(std::string query)>;

  // Loads everything from the state folder (no base directory: the engine's state
  // folder) and writes nothing. Reads files: create it off any strand. With the
  // keychain off, keys live in memory for this process only.
  DynamicSearchEngine(Executor executor, std::optional<std::filesystem::path> baseDirectory, bool useKeychain,
                      ProviderExecutionContext context = {});

  static const std::vector<DynamicSearchProvider>& builtInProviders();
  static const std::vector<std::string>& defaultPublicTrackers();
  // Catalogue providers in catalogue order (keeping the saved on/off choice of the same
  // id), then the saved custom providers in saved order; built-in and catalogue
  // providers the catalogue no longer lists are gone. Of saved providers sharing an id
  // the first one's choice counts.
  static std::vector<DynamicSearchProvider> mergeProviders(const std::vector<DynamicSearchProvider>& saved,
                                                           const std::vector<DynamicSearchProvider>& catalogProviders);

  [[nodiscard]] HalvornDiscoverCatalogStore& catalogStore() const { return *catalogStore_; }
  [[nodiscard]] const std::filesystem::path& providersFileURL() const { return providersFileURL_; }
  [[nodiscard]] const std::filesystem::path& historyFileURL() const { return historyFileURL_; }

  Task<CatalogState> discoverCatalogState();
  // Never fails; a failed download shows only in the returned record.
  Task<CatalogSyncResult> syncDiscoverCatalog(std::optional<std::string> urlOverride, bool force,
                                              std::optional<ActiveProxyConfig> proxy);
  // Lists and rows that convert to nothing leave the current ones; the record is
  // always taken.
  Task<void> applyRemoteCatalogDocument(HalvornDiscoverCatalogDocument document, DiscoverCatalogSyncMeta meta);
  Task<void> setAllProvidersEnabled(bool enabled);
  Task<std::vector<DynamicSearchProvider>> allProviders();
  Task<std::vector<std::string>> searchHistory();
  Task<void> clearSearchHistory();
  Task<void> setProviderEnabled(std::string id, bool enabled);
  // Appends the provider; a non-blank key is stored trimmed and the provider flagged as
  // having one. When the keyring refuses, the key serves this process only, the flag is
  // not set, and the keyring's message is returned.
  Task<std::optional<std::string>> addCustomProvider(DynamicSearchProvider provider,
                                                     std::optional<std::string> apiKey);
  // Built-in and catalogue providers stay.
  Task<void> removeCustomProvider(std::string id);
  Task<void> recordSearchQuery(std::string query);

  // Starts a search and returns its updates at once: the first (every asked source
  // searching), one per answer, and a final complete one; a blank query gives one
  // complete update of the curated rows and asks nobody.
  Task<SearchUpdateStream> streamSearch(DynamicSearchRequest request, std::optional<ActiveProxyConfig> proxy,
                                        std::vector<ExternalPluginSearchTarget> pluginTargets,
                                        PluginSearch pluginSearch = {});
  // One run of one provider (sample query, limit 10) with a one-line verdict. A key
  // given here is used as it is; otherwise the stored one, when the provider is
  // flagged as having one.
  Task<PluginTestResult> testProvider(DynamicSearchProvider provider, std::string sampleQuery,
                                      std::optional<std::string> apiKey, std::optional<ActiveProxyConfig> proxy);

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

 public:
  // The newest text for one file: writes run on the blocking pool in any order, and
  // one that finds a newer text already written leaves the file alone.
  struct FileSlot {
    std::mutex mutex;
    std::uint64_t queued = 0;   // touched on the strand only
    std::uint64_t written = 0;  // under the mutex
  };

 private:

  // Stored key of a provider this search or test may use.
  Task<std::optional<std::string>> loadAPIKey(const DynamicSearchProvider& provider);
  Task<void> saveProviders();
  Task<void> saveHistory();
  void adoptCatalog(const HalvornDiscoverCatalogDocument& document, bool keepWhenEmpty);
  void forgetKeysOfTakenIDs();

  std::unique_ptr<HalvornDiscoverCatalogStore> catalogStore_;
  std::filesystem::path providersFileURL_;
  std::filesystem::path historyFileURL_;
  bool useKeychain_;
  ProviderExecutionContext context_;
  std::vector<DynamicSearchProvider> providers_;
  std::vector<DiscoverTorrentItem> dynamicCuratedItems_;
  std::vector<DiscoverFeaturedTopic> featuredTopics_;
  std::vector<std::string> dynamicPublicTrackers_;
  DiscoverCatalogSyncMeta catalogMeta_;
  std::vector<std::string> recentQueries_;
  std::map<std::string, std::string> memorySecretsFallback_;
  // Ids whose key the keyring refused: their key is in memory for this process.
  std::set<std::string> unsavedKeyIDs_;
  std::shared_ptr<FileSlot> providersSlot_;
  std::shared_ptr<FileSlot> historySlot_;
};

}  // namespace zarn
