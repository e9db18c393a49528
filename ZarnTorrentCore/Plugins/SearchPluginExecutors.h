#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn {
class SearchFeedCache;
}

// The executors of the built-in search plug-ins that ask a public catalogue or the
// user's own indexer manager. Searches throw TorrentError::trackerError ("HTTP
// <status>", "Search response exceeded size limit", …); tests never throw.
namespace zarn::SearchPluginExecutors {

inline constexpr std::size_t kSearchBodyCap = 6'291'456;
inline constexpr std::size_t kAcademicTorrentsBodyCap = 12'582'912;

// Where the public sources live (scheme, host and port; the paths are fixed) and the
// feed cache their whole feeds go to. Tests point every one at loopback.
struct PublicSources {
  std::string archiveBase = "https://archive.org";
  std::string distroWatchBase = "https://distrowatch.com";
  std::string academicTorrentsBase = "https://academictorrents.com";
  std::string ubuntuReleasesBase = "https://releases.ubuntu.com";
  std::string debianCDBase = "https://cdimage.debian.org";
  SearchFeedCache* feedCache = nullptr;  // nullptr: the process's shared cache

  // The three release directory pages, in their fixed order.
  std::vector<std::string> linuxMirrorPages() const;
  SearchFeedCache& cache() const;
};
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

// Items the archive offers as BitTorrent downloads within one media-type expression
// ("movies", "audio OR etree"…), asking for 5 to 40 rows; rows relabelled for the
// caller's source. A blank query asks nothing and finds nothing.
Task<std::vector<DiscoverTorrentItem>> searchArchiveScoped(std::string query, std::string mediaTypeExpr,
                                                           TorrentCategory category, std::string sourceID,
                                                           std::string sourceName, std::int64_t limit,
                                                           std::optional<ActiveProxyConfig> proxy,
                                                           PublicSources sources = {});

// Whole feeds fetched once per cache lifetime (300 s, 600 s) and filtered locally;
// a blank query keeps every row up to the limit.
Task<std::vector<DiscoverTorrentItem>> searchDistroWatch(std::string query, std::int64_t limit,
                                                         std::optional<ActiveProxyConfig> proxy,
                                                         PublicSources sources = {});
Task<std::vector<DiscoverTorrentItem>> searchAcademicTorrents(std::string query, std::int64_t limit,
                                                              std::optional<ActiveProxyConfig> proxy,
                                                              PublicSources sources = {});
// Never throws: a page that fails contributes nothing, and even an empty combined
// list is cached for 300 s.
Task<std::vector<DiscoverTorrentItem>> searchOfficialLinuxMirrors(std::string query, std::int64_t limit,
                                                                  std::optional<ActiveProxyConfig> proxy,
                                                                  PublicSources sources = {});

// Rows whose lower-cased title, subtitle and badges contain every white-space separated
// token of the lower-cased query, in input order, at most `limit` of them.
std::vector<DiscoverTorrentItem> filterLocally(const std::vector<DiscoverTorrentItem>& rows, std::string_view query,
                                               std::int64_t limit);

}  // namespace zarn::SearchPluginExecutors
