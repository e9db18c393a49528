#pragma once

#include <string_view>

#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"

namespace zarn {

// The discover catalogue's origins: the maker's endpoint and the document built into
// the program for a first start without network.
class HalvornDiscoverCatalogStore {
 public:
  static constexpr std::string_view defaultCatalogURL = defaultDiscoverCatalogURL;

  // Six trackers, fourteen topics, fifteen providers and the twenty curated rows as
  // items; built once, the same value on every call.
  static const HalvornDiscoverCatalogDocument& bundledFallbackDocument();
};

}  // namespace zarn
