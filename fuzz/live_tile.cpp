// A live tile written by another app either decodes or is refused; a decoded one
// writes back to a form that decodes to itself.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnLiveActivityTile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<zarn::ZarnLiveActivityTile> tile;
  try {
    tile = zarn::ZarnLiveActivityTile::decode(
        zarn::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const std::exception&) {
    return 0;
  }
  std::string written;
  try {
    written = zarn::writeJSON(tile->encode(), false);
  } catch (const std::invalid_argument&) {
    return 0;  // a number JSON text can spell but not hold (1e999)
  }
  if (!(zarn::ZarnLiveActivityTile::decode(zarn::parseJSON(written)) == *tile)) std::abort();
  return 0;
}
