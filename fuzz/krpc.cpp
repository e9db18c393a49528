#include <cstddef>
#include <cstdint>

#include "ZarnTorrentCore/Network/DHTClient.h"

// Datagrams from any DHT node on the internet.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zarn::ByteView bytes(data, size);
  (void)zarn::DHTClient::parseKRPCResponseWithToken(bytes);
  (void)zarn::DHTClient::replyTransactionID(bytes);
  (void)zarn::DHTClient::decodeCompactNodes(bytes);
  return 0;
}
