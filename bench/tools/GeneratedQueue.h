#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"

namespace zarn {

// One torrent of one 16 KiB piece per entry, its data in place (root/data) for seeding;
// the state in root/state unless `state` names another folder.
inline void writeQueue(const std::filesystem::path& root, int count, bool seeding, std::filesystem::path state = {}) {
  TorrentPersistenceStore store(state.empty() ? root / "state" : state);
  store.ensureDirectories();
  std::vector<PersistedTorrentRecord> records;
  for (int i = 0; i < count; ++i) {
    auto sample = test::makeSampleTorrent("t" + std::to_string(i), {{{"t.bin"}, 16384}}, 16384, false,
                                          static_cast<std::uint32_t>(i + 1));
    const auto key = sample.metainfo->infoHash.hexString();
    if (!store.loadTorrentFile(key)) {
      store.saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
      std::filesystem::create_directories(root / "data");
      std::ofstream(root / "data" / sample.metainfo->name, std::ios::binary)
          .write(reinterpret_cast<const char*>(sample.content.data()), static_cast<std::streamsize>(sample.content.size()));
    }
    PersistedTorrentRecord r;
    r.id = "scale-" + std::to_string(i);
    r.infoHashHex = key;
    r.displayName = sample.metainfo->name;
    r.saveDirectoryPath = (root / "data").string();
    r.status = seeding ? TorrentStatus::seeding : TorrentStatus::paused;
    if (seeding) r.bitfieldBase64 = base64Encode(Bytes{0x80});
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    records.push_back(r);
  }
  store.saveRecords(records);
}

// `count` paused torrents with their .torrent files and no data (nothing to check), in
// root/state: a large queue's restore and save without a disk full of data.
inline void writePausedQueue(const std::filesystem::path& root, int count) {
  TorrentPersistenceStore store(root / "state");
  store.ensureDirectories();
  std::vector<PersistedTorrentRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto sample = test::makeSampleTorrent("p" + std::to_string(i), {{{"p.bin"}, 16384}}, 16384, false,
                                          static_cast<std::uint32_t>(i + 1));
    const auto key = sample.metainfo->infoHash.hexString();
    // Written plainly: the store's atomic write syncs each file to disk, which took
    // nearly ten minutes for 100,000 of them and measured nothing of the engine.
    const auto data = sample.metainfo->serializedTorrentData();
    std::ofstream(store.torrentFileURL(key), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    PersistedTorrentRecord r;
    r.id = "large-" + std::to_string(i);
    r.infoHashHex = key;
    r.displayName = sample.metainfo->name;
    r.saveDirectoryPath = (root / "data").string();
    r.status = TorrentStatus::paused;
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    records.push_back(std::move(r));
  }
  store.saveRecords(records);
}

// The engine on the generated queue in `root`: nothing reaches past loopback, no sleep
// lock, every torrent allowed to seed; the speed schedule on all day when asked.
inline EngineRuntimeOptions quietEngineOptions(const std::filesystem::path& root, bool schedule) {
  auto settings = TorrentSettings::defaults();
  settings.listenPort = 0;
  settings.enableNATPMP = settings.enableUPnP = settings.enableDHT = settings.enableLSD = false;
  settings.autoBoostPublicTrackers = false;
  settings.autoSyncDiscoverCatalog = false;
  settings.stopSeedingAtRatio.reset();
  settings.maxActiveSeeds = 0;
  settings.speedSchedule = SpeedScheduleConfig(schedule, 0, 23);
  TorrentEngineEnvironment environment;
  environment.dhtOptions.routers = {};
  environment.acquireSleepLock = [] { return FileDescriptor(); };
  EngineRuntimeOptions options;
  options.stateDirectory = root / "state";
  options.initialSettings = settings;
  options.usePluginKeychain = false;
  options.environment = std::make_shared<const TorrentEngineEnvironment>(std::move(environment));
  return options;
}

}  // namespace zarn
