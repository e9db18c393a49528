// Parses arbitrary bytes as a .torrent; whatever parses must hold its invariants and
// survive writing and reading back with the same info hash.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  try {
    auto meta = TorrentMetainfo::parse(ByteView(data, size));
    std::int64_t offset = 0;
    for (const auto& file : meta.files) {
      if (file.offset != offset || file.length < 0 || file.pathComponents.empty()) std::abort();
      for (const auto& component : file.pathComponents)
        if (component.empty() || component == "." || component == ".." ||
            component.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
          std::abort();
      // The torrent's own names differ from the safe ones at most in their bytes.
      if (meta.namedPathComponents(static_cast<std::size_t>(file.id)).size() != file.pathComponents.size())
        std::abort();
      offset += file.length;
    }
    for (std::size_t i = 1; i < meta.namedPaths.size(); ++i)
      if (meta.namedPaths[i - 1].slot >= meta.namedPaths[i].slot) std::abort();
    if (offset != meta.totalLength || meta.totalLength < 1) std::abort();
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < meta.pieceCount(); ++i) sum += meta.pieceSize(i);
    if (sum != meta.totalLength) std::abort();
    auto again = TorrentMetainfo::parse(meta.serializedTorrentData());
    if (!(again.infoHash == meta.infoHash) || again.files != meta.files || again.namedPaths != meta.namedPaths)
      std::abort();
  } catch (const TorrentError&) {
  }
  return 0;
}
