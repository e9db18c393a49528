#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// Raw values equal the case names; allSearchSortOrders is the pickers' order.
enum class SearchSortOrder { relevance, seeders, sizeDesc, sizeAsc, newest, title };

inline constexpr std::array allSearchSortOrders = {SearchSortOrder::relevance, SearchSortOrder::seeders,
                                                   SearchSortOrder::sizeDesc,  SearchSortOrder::sizeAsc,
                                                   SearchSortOrder::newest,    SearchSortOrder::title};

std::string_view rawValue(SearchSortOrder value);
// Exact, case-sensitive match of a raw value.
std::optional<SearchSortOrder> searchSortOrderFromRaw(std::string_view raw);

// What to search for and how to filter and order the rows; nothing is clamped here.
struct DynamicSearchRequest {
  std::string query{};                        // as typed; the search trims it
  std::optional<TorrentCategory> category{};  // absent: every category
  SearchSortOrder sortBy = SearchSortOrder::relevance;
  std::int64_t minSeeders = 0;
  std::optional<std::string> qualityFilter{};  // a badge text; absent: no filter
  bool magnetOnly = false;
  bool deduplicateByInfoHash = false;
  std::int64_t maxResultsPerProvider = 0;

  friend bool operator==(const DynamicSearchRequest&, const DynamicSearchRequest&) = default;
};

}  // namespace zarn
