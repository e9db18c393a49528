#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

// The executors of the built-in search plug-ins that ask a public catalogue or the
// user's own indexer manager. Searches throw TorrentError::trackerError ("HTTP
// <status>", "Search response exceeded size limit", …); tests never throw.
namespace zarn::SearchPluginExecutors {

inline constexpr std::size_t kSearchBodyCap = 6'291'456;
// The Kiwix library's OPDS catalogue; tests point it elsewhere.
inline constexpr const char* kDefaultKiwixCatalogURL = "https://library.kiwix.org/catalog/v2/entries";

// Base URL trimmed, with trailing "/" removed.
std::string normalizedBaseURL(const std::string& baseURL);
// Jackett's aggregate Torznab endpoint, unless the URL already is a Torznab URL.
std::string jackettAllEndpoint(const std::string& baseURL);
std::string bitmagnetEndpoint(const std::string& baseURL);

Task<std::vector<DiscoverTorrentItem>> searchProwlarr(std::string baseURL, std::string apiKey, std::string query,
                                                      std::int64_t limit, std::optional<ActiveProxyConfig> proxy);
std::vector<DiscoverTorrentItem> parseProwlarrJSON(ByteView data);
Task<PluginTestResult> testProwlarr(std::string baseURL, std::string apiKey, std::optional<ActiveProxyConfig> proxy);

Task<std::vector<DiscoverTorrentItem>> searchJackettAll(std::string baseURL, std::string apiKey, std::string query,
                                                        std::int64_t limit, std::optional<ActiveProxyConfig> proxy);
Task<PluginTestResult> testJackettAll(std::string baseURL, std::string apiKey, std::optional<ActiveProxyConfig> proxy);
Task<std::vector<DiscoverTorrentItem>> searchBitmagnet(std::string baseURL, std::string query, std::int64_t limit,
                                                       std::optional<ActiveProxyConfig> proxy);
Task<PluginTestResult> testBitmagnet(std::string baseURL, std::optional<ActiveProxyConfig> proxy);

// A blank query asks nothing and finds nothing.
Task<std::vector<DiscoverTorrentItem>> searchKiwix(std::string query, std::int64_t limit,
                                                   std::optional<ActiveProxyConfig> proxy,
                                                   std::string catalogURL = kDefaultKiwixCatalogURL);

}  // namespace zarn::SearchPluginExecutors
