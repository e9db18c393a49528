/*
 * Prepares on disk what an engine finds when it restores a queue: the payload files, the stored
 * .torrent files and the records that tie them together by info hash. The store's directories are
 * made before anything is saved into them, and the records are written last, in one go.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"

namespace zarn::test {

// Complete single-piece torrents, their data in place, stored as seeding; each torrent
// itself names a tracker that refuses (nothing listens on port 1), `extraTracker` one more.
inline void writeSeedingQueue(const std::filesystem::path& state, const std::filesystem::path& data,
                              const std::vector<SampleTorrent>& samples, const std::string& extraTracker) {
  TorrentPersistenceStore store(state);
  store.ensureDirectories();
  std::filesystem::create_directories(data);
  std::vector<PersistedTorrentRecord> records;
  for (const auto& sample : samples) {
    const auto key = sample.metainfo->infoHash.hexString();
    store.saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(data / sample.metainfo->name, std::ios::binary)
        .write(reinterpret_cast<const char*>(sample.content.data()), static_cast<std::streamsize>(sample.content.size()));
    PersistedTorrentRecord r;
    r.id = sample.metainfo->name;
    r.infoHashHex = key;
    r.displayName = sample.metainfo->name;
    r.saveDirectoryPath = data.string();
    r.status = TorrentStatus::seeding;
    // A bitfield's highest bit stands for piece 0, so 0x80 marks just the first piece as present.
    // A sample with more pieces would be stored as incomplete.
    r.bitfieldBase64 = base64Encode(Bytes{0x80});
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    if (!extraTracker.empty()) r.extraTrackers = {extraTracker};
    records.push_back(r);
  }
  store.saveRecords(records);
}

}  // namespace zarn::test
