// Any text either fails to parse cleanly or survives a write/read round trip unchanged.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarn::Json value;
  try {
    value = zarn::parseJSON(text);
  } catch (const zarn::JSONDecodeError&) {
    return 0;
  }
  std::string written;
  try {
    written = zarn::writeJSON(value);
  } catch (const std::invalid_argument&) {
    return 0;  // non-finite numbers have no JSON form
  }
  if (zarn::parseJSON(written) != value) std::abort();
  return 0;
}
