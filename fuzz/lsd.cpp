#include <cstddef>
#include <cstdint>

#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"

// Announces multicast by anyone on the local link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zarn::LocalPeerDiscovery::parseAnnouncePacket(zarn::ByteView(data, size), "192.168.1.7", "0A1B2C3D4E5F");
  return 0;
}
