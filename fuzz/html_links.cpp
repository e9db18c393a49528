// Scrapes arbitrary text for magnet and .torrent links: magnet rows come first, no link
// appears twice, and .torrent rows are http(s) links.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto rows = SearchResultParser::parseHTMLMagnetAndTorrentLinks(html, "https://site.example/dir/page.html", "h",
                                                                       "HTML", TorrentCategory::general);
  std::set<std::string> links;
  bool torrentSeen = false;
  for (const auto& row : rows) {
    if (!links.insert(row.downloadURL()).second) std::abort();
    if (row.isMagnet()) {
      if (torrentSeen || !row.infoHashHex()) std::abort();
    } else {
      torrentSeen = true;
      if (!asciiLowercased(row.downloadURL()).starts_with("http")) std::abort();
    }
  }
  return 0;
}
