// A queue entry from disk (which the command-line program also writes) either decodes
// or is refused; a decoded one writes back to a form that decodes to itself.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::PersistedTorrentRecord record;
  try {
    record = zarn::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size))
                 .get<zarn::PersistedTorrentRecord>();
  } catch (const std::exception&) {
    return 0;
  }
  auto again = zarn::parseJSON(zarn::writeJSON(zarn::Json(record))).get<zarn::PersistedTorrentRecord>();
  if (!(again == record)) std::abort();
  return 0;
}
