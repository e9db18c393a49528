// Runs the feed delegate (Torznab, Newznab, RSS, Atom) over arbitrary bytes; every row it
// keeps must have a title, a link and an id of the provider's.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const auto rows = SearchResultParser::parseTorznabOrRSS(ByteView(data, size), "f", "Feed", TorrentCategory::general);
  for (const auto& row : rows) {
    if (row.title().empty() || row.downloadURL().empty() || !row.id().starts_with("f-")) std::abort();
    if (row.sizeBytes() && *row.sizeBytes() <= 0) std::abort();
  }
  return 0;
}
