// A gateway's profile or model list either decodes or is refused; a decoded one writes
// back to a form that decodes to itself.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Account/ZarnCreditsRecords.h"
#include "ZarnKit/Foundation/JSON.h"

namespace {

template <typename T>
void roundTrip(std::string_view text) {
  T record;
  try {
    record = zarn::decodeCreditsRecord<T>(text);
  } catch (const std::exception&) {
    return;
  }
  std::string written;
  try {
    written = zarn::writeJSON(zarn::Json(record), false);
  } catch (const std::invalid_argument&) {
    return;  // a number JSON text can spell but not hold (1e999)
  }
  if (!(zarn::decodeCreditsRecord<T>(written) == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<zarn::ZarnCreditAccountProfile>(text);
  roundTrip<zarn::ZarnGatewayAIModelsResponse>(text);
  roundTrip<zarn::ZarnDeviceSignInStart>(text);
  return 0;
}
