#pragma once

#include <string>
#include <vector>

#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"

namespace zarn {

// The discover state and the outcome of a catalogue sync, as the search engine hands them out.
struct DiscoverCatalogState {
  std::vector<DiscoverTorrentItem> items;
  std::vector<DiscoverFeaturedTopic> topics;
  DiscoverCatalogSyncMeta meta;
  std::vector<std::string> publicTrackers;
};
struct DiscoverCatalogSyncResult {
  std::vector<DiscoverTorrentItem> items;
  std::vector<DiscoverFeaturedTopic> topics;
  DiscoverCatalogSyncMeta meta;
  bool updated = false;
};

}  // namespace zarn
