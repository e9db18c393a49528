#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn {

// The curated list, the Internet Archive search and the download of a result's .torrent.
// Stateless; every operation may run on any task at once.
class TorrentDiscoveryService {
 public:
  // Search and download host of the Internet Archive; tests hand in a loopback one.
  static constexpr std::string_view defaultArchiveBase = "https://archive.org";
  static constexpr std::size_t searchAnswerLimitBytes = 0xA00000;   // 10 MiB
  static constexpr std::size_t torrentFileLimitBytes = 0x1000000;   // 16 MiB
  static constexpr double archiveSearchTimeout = 12;
  static constexpr double torrentDownloadTimeout = 20;

  // The twenty hand-picked rows shown before any search, built once.
  static const std::vector<DiscoverTorrentItem>& curatedCatalog();

  // Items with a BitTorrent file, most downloaded first. A blank query answers the
  // curated list without a request. Fails with the transport's error, "HTTP <code>"
  // outside 2xx and "Search response exceeded size limit" past 10 MiB.
  static Task<std::vector<DiscoverTorrentItem>> searchInternetArchive(
      std::string query, std::optional<TorrentCategory> category, std::optional<std::string> mediaTypeFilter,
      std::optional<std::string> collectionFilter, std::string sourceID, std::string sourceName,
      std::int64_t limit, std::optional<ActiveProxyConfig> proxy,
      std::string archiveBase = std::string(defaultArchiveBase));

  // The advanced-search expression: the query as typed, the BitTorrent format clause,
  // then a collection clause and a media-type clause (a filter, else the category's).
  static std::string internetArchiveExpression(const std::string& trimmedQuery,
                                               std::optional<TorrentCategory> category,
                                               const std::optional<std::string>& mediaTypeFilter,
                                               const std::optional<std::string>& collectionFilter);
  // The search URL asking for seven fields and 5 to 50 rows; nothing when the base
  // gives no http(s) URL.
  static std::optional<std::string> internetArchiveSearchURL(const std::string& expression, std::int64_t limit,
                                                             const std::string& archiveBase);

  // Rows of an advanced-search answer in answer order; anything undecodable gives none.
  static std::vector<DiscoverTorrentItem> parseInternetArchiveResponse(
      ByteView body, const std::string& archiveBase = std::string(defaultArchiveBase));

  // The rows, in order, under another source: ids prefixed with the source id and a
  // hyphen, the category replaced when one is given; everything else kept.
  static std::vector<DiscoverTorrentItem> relabelled(const std::vector<DiscoverTorrentItem>& rows,
                                                     std::optional<TorrentCategory> category,
                                                     const std::string& sourceID, const std::string& sourceName);

  // The bytes of a remote .torrent (not checked to be one), at most 16 MiB.
  static Task<Bytes> downloadTorrentFile(std::string url, std::optional<ActiveProxyConfig> proxy);

  // One GET whose body is cut while it streams just past `maxBytes`, so memory stays
  // near the cap whatever the server sends; a body longer than `maxBytes` means the
  // answer was over the cap. Bodies of non-2xx answers are not read.
  static Task<HTTPResponse> fetchCapped(std::string url, std::optional<ActiveProxyConfig> proxy, double timeout,
                                        std::size_t maxBytes);
};

}  // namespace zarn
