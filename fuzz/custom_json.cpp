// Reads arbitrary bytes as a JSON search answer; the first line is the items path, so
// the fuzzer explores the path walk as well as the values. Rows always have a title and a
// link, and a row's size text follows its size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnTorrentCore/Search/CustomJSONParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string path(newline == std::string_view::npos ? std::string_view() : text.substr(0, newline));
  const auto body = newline == std::string_view::npos ? text : text.substr(newline + 1);
  const CustomJSONSearchMapping mapping{.itemsPath = path, .titleKey = "title", .downloadURLKey = "url",
                                        .infoHashKey = "hash", .sizeBytesKey = "size", .seedersKey = "seeders",
                                        .leechersKey = "leechers", .dateKey = "date"};
  const auto rows = SearchResultParser::parseCustomJSON(asBytes(body), mapping, "j", "JSON", TorrentCategory::general);
  for (const auto& row : rows) {
    if (row.title().empty() || row.downloadURL().empty()) std::abort();
    if (row.sizeBytes() && row.sizeDisplay() != ZarnByteFormatter::format(*row.sizeBytes())) std::abort();
  }
  return 0;
}
