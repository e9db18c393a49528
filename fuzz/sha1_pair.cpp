#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/SHA1Pair.h"

// The interleaved digests of any two texts are the digests computed one at a time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (std::size_t{data[0]} << 8 | data[1]) % (size - 1);
  const zarn::ByteView first(data + 2, split), second(data + 2 + split, size - 2 - split);
  const auto both = zarn::sha1Pair(first, second);
  if (both[0] != zarn::sha1(first) || both[1] != zarn::sha1(second)) std::abort();
  return 0;
}
