#include <cstddef>
#include <cstdint>

#include "ZarnKit/Foundation/LZFSE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // A small limit keeps each run quick; the limit itself is part of what is tested.
    zarn::decodeLZFSE(zarn::ByteView(data, size), std::size_t{1} << 20);
  } catch (const zarn::LZFSEError&) {
  }
  return 0;
}
