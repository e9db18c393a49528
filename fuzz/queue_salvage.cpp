// A "queue.json" as a torn write or a hand edit leaves it: whatever the reader salvages
// is whole records, never more of them than the text has entries, and a damage is
// always named when some of it could not be read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "fuzz-queue-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return std::filesystem::path(name);
  }();
  static zarn::TorrentPersistenceStore store(folder);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(store.queueFileURL(), std::ios::binary | std::ios::trunc) << text;
  const auto load = store.loadQueue();
  std::size_t braces = 0;
  for (char c : text) braces += c == '{';
  if (load.records.size() > braces) std::abort();
  if (load.damage && load.damage->empty()) std::abort();
  return 0;
}
