// Reads arbitrary bytes as a discover catalogue. A document that decodes encodes back to
// itself, and converting its entries never fails loudly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  HalvornDiscoverCatalogDocument document;
  try {
    document = HalvornDiscoverCatalogDocument::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JSONDecodeError&) {
    return 0;
  }
  if (HalvornDiscoverCatalogDocument::decode(writeJSON(Json(document))) != document) std::abort();
  for (const auto& provider : document.providers) {
    auto converted = provider.toDynamicSearchProvider();
    if (converted && (converted->id.empty() || !converted->isRemoteSynced)) std::abort();
  }
  for (const auto& item : document.items) {
    auto row = item.toDiscoverTorrentItem();
    if (row && (row->id().empty() || row->title().empty())) std::abort();
  }
  return 0;
}
