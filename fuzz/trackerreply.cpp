// Tracker replies from the network: the first byte picks the HTTP (bencoded) or the
// UDP reader; every outcome is a response or a TorrentError, never a crash.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Network/HTTPTrackerClient.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  try {
    TrackerAnnounceResponse response;
    if (data[0] & 1) {
      response = HTTPTrackerClient::parseResponse(input);
    } else {
      std::uint32_t tx = input.size() >= 8 ? (std::uint32_t{input[4]} << 24 | std::uint32_t{input[5]} << 16 |
                                              std::uint32_t{input[6]} << 8 | input[7])
                                           : 0;
      response = UDPTrackerClient::parseAnnounceReply(input, tx);
      if (response.warningMessage) std::abort();
    }
    if (response.interval < TrackerAnnounceResponse::minimumInterval) std::abort();
    for (const auto& peer : response.peers) (void)peer.displayAddress();
  } catch (const TorrentError&) {
  }
  return 0;
}
