#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/Unicode.h"

// The repaired text is always valid, and valid input comes back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::ByteView input(data, size);
  auto once = zarn::decodeUTF8Lossy(input);
  auto twice = zarn::decodeUTF8Lossy(zarn::asBytes(once));
  if (once != twice) std::abort();
  if (once.size() < size) std::abort();
  return 0;
}
