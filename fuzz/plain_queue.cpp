// The one-pass queue reader against the full JSON reader on the same text: whatever
// the one-pass reader returns, the full reader reads the same, entry by entry, and the
// listing form the same again; and whatever the full reader reads whole, once written
// back, the one-pass reader reads.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <optional>
#include <vector>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/PlainQueueReader.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace {

std::optional<std::vector<zarn::PersistedTorrentRecord>> readWithTree(std::string_view text) {
  try {
    auto array = zarn::parseJSON(text);
    if (!array.is_array()) return std::nullopt;
    std::vector<zarn::PersistedTorrentRecord> records;
    for (const auto& entry : array) records.push_back(entry.get<zarn::PersistedTorrentRecord>());
    return records;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = zarn::readPlainQueue(text);
  const auto full = readWithTree(text);
  if (plain && !(full && *full == *plain)) std::abort();
  // The listing form reads the same texts to the same values.
  std::deque<std::string> decoded;
  const auto listing = zarn::readPlainQueueListing(text, decoded);
  if (listing.has_value() != plain.has_value()) std::abort();
  if (listing) {
    if (listing->size() != plain->size()) std::abort();
    for (std::size_t i = 0; i < listing->size(); ++i)
      if ((*listing)[i] != zarn::QueueListingEntry::of((*plain)[i])) std::abort();
  }
  if (full) {
    const auto written = zarn::TorrentPersistenceStore::encodeRecords(*full);
    const auto again = zarn::readPlainQueue(written);
    if (!again || *again != *full) std::abort();
  }
  return 0;
}
