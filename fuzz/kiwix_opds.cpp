// Runs the Kiwix catalogue delegate over arbitrary bytes; every row it keeps links a
// .torrent and carries the ZIM badge first.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const auto rows = SearchResultParser::parseKiwixOPDS(ByteView(data, size), "k", "Kiwix");
  for (const auto& row : rows) {
    if (row.title().empty() || !row.downloadURL().ends_with(".torrent") || row.qualityBadges().empty() ||
        row.qualityBadges().front() != "ZIM")
      std::abort();
  }
  return 0;
}
