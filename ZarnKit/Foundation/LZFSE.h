#pragma once

#include <cstddef>
#include <stdexcept>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// A stream that is not valid LZFSE, or that would decode to more than allowed.
// The message says what is wrong and at which byte of the input.
class LZFSEError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Language packs are small; anything bigger than this is refused rather than
// allocated.
inline constexpr std::size_t kDefaultLZFSEOutputLimit = std::size_t{64} << 20;

// Decodes a whole LZFSE stream (uncompressed, LZVN and both LZFSE block kinds,
// ended by its end-of-stream block). Matches may reach back into earlier blocks.
// Never writes more than `maxOutput` bytes; every malformed input throws LZFSEError.
Bytes decodeLZFSE(ByteView input, std::size_t maxOutput = kDefaultLZFSEOutputLimit);

}  // namespace zarn
