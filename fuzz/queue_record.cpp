// A queue entry from disk (which the command-line program also writes) either decodes
// or is refused; a decoded one writes back to a form that decodes to itself. Read field
// by field, any entry with an info hash gives a record that writes back the same way.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace {

void roundTrips(const zarn::PersistedTorrentRecord& record) {
  auto again = zarn::parseJSON(zarn::writeJSON(zarn::Json(record))).get<zarn::PersistedTorrentRecord>();
  if (!(again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::Json json;
  try {
    json = zarn::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<std::string> badFields;
  auto lenient = zarn::decodeRecordByField(json, badFields);
  try {
    auto record = json.get<zarn::PersistedTorrentRecord>();
    roundTrips(record);
    // Whatever reads whole reads the same field by field (a missing "addedAt" is the
    // moment of each read).
    if (!lenient || !badFields.empty()) std::abort();
    lenient->addedAt = record.addedAt;
    if (!(*lenient == record)) std::abort();
  } catch (const std::exception&) {
  }
  if (lenient) roundTrips(*lenient);
  return 0;
}
