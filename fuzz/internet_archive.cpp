// Reads arbitrary bytes as an Internet Archive search answer. Rows keep the answer's
// order and identity, and every link is the download form of its identifier.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const auto rows = TorrentDiscoveryService::parseInternetArchiveResponse(ByteView(data, size), "https://ia.test");
  for (const auto& row : rows) {
    if (!row.id().starts_with("ia-") || row.isMagnet() || row.infoHashHex()) std::abort();
    const auto identifier = row.id().substr(3);
    if (row.downloadURL() != "https://ia.test/download/" + identifier + "/" + identifier + "_archive.torrent") std::abort();
    if (row.seeders() && (*row.seeders() < 1 || *row.seeders() > 999)) std::abort();
  }
  return 0;
}
