/*
 * Maps sort orders to text and back; the lookup compares against rawValue, so both directions
 * agree.
 */
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"

namespace zarn {

std::string_view rawValue(SearchSortOrder value) {
  switch (value) {
    case SearchSortOrder::relevance: return "relevance";
    case SearchSortOrder::seeders: return "seeders";
    case SearchSortOrder::sizeDesc: return "sizeDesc";
    case SearchSortOrder::sizeAsc: return "sizeAsc";
    case SearchSortOrder::newest: return "newest";
    case SearchSortOrder::title: return "title";
  }
  return "relevance";
}

// An order left out of allSearchSortOrders is never found here, even if rawValue has a text for
// it.
std::optional<SearchSortOrder> searchSortOrderFromRaw(std::string_view raw) {
  for (auto order : allSearchSortOrders) {
    if (rawValue(order) == raw) return order;
  }
  return std::nullopt;
}

}  // namespace zarn
