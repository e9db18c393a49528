#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZarnTorrentCore/Wire/PeerBlocklist.h"

// Rule files are user-chosen and often downloaded: any text must parse without fault,
// and the merge must give sorted, disjoint, non-touching ranges.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto merged = zarn::PeerBlocklist::mergeRanges(zarn::PeerBlocklist::parseRules(text));
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (merged[i].start > merged[i].end) __builtin_trap();
    if (i > 0 && std::uint64_t{merged[i - 1].end} + 1 >= merged[i].start) __builtin_trap();
  }
  (void)zarn::normalizedPeerHost(text);
  return 0;
}
