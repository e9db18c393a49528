// Decodes arbitrary bytes; whatever decodes must re-encode to something that decodes
// to the same value.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  ByteView input(data, size);
  try {
    // Bytes after the first value are allowed here: i1exx consumes 3 of 5. A TorrentError skips
    // everything below, so the torrent reader only gets input whose prefix decoded.
    auto prefix = BencodeDecoder::decodePrefix(input);
    if (prefix.bytesConsumed > size) std::abort();
    auto encoded = BencodeEncoder::encode(prefix.value);
    // Compares values, not bytes, so the encoder may spell the input differently.
    if (!(BencodeDecoder::decode(encoded) == prefix.value)) std::abort();
    auto torrent = BencodeDecoder::decodeTorrentWithRawInfo(input);
    if (torrent.rawInfo) (void)BencodeDecoder::decode(*torrent.rawInfo);
    (void)prefix.value.hashValue();
  } catch (const TorrentError&) {
  }
  return 0;
}
