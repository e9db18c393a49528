#pragma once

#include <string>
#include <vector>

#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"

namespace zarn {

// The whole current picture of a search: every ranked row and every source's status.
// A consumer replaces what it shows; equal updates may be skipped.
struct SearchStreamUpdate {
  std::string query;  // trimmed; empty for a search without a query
  std::vector<DiscoverTorrentItem> items;
  std::vector<ProviderSearchStatus> providerStatuses;  // providers in order, then plug-in targets
  bool isComplete = false;                             // true only in a search's last update

  friend bool operator==(const SearchStreamUpdate&, const SearchStreamUpdate&) = default;
};

}  // namespace zarn
