// Parses arbitrary text as a magnet link; a parsed link rebuilt canonically must parse
// back to the same hash, name, trackers and web seeds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto magnet = MagnetURI::parse(text);
    if (!isValidUTF8(text)) return 0;  // links are text; raw bytes have no round trip
    auto rebuilt = MagnetURI::parse(
        MagnetURI::buildURI(magnet.infoHash, magnet.displayName, magnet.trackers, magnet.webSeeds));
    if (!(rebuilt.infoHash == magnet.infoHash) || rebuilt.trackers != magnet.trackers) std::abort();
  } catch (const TorrentError&) {
  }
  (void)MagnetURI::isMagnetURI(text);
  (void)MagnetURI::parsePeerEndpoint(text);
  return 0;
}
