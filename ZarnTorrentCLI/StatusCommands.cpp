// status: a read-only view of the state folder.

#include <optional>
#include <string>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace zarn {

// Gathers queue, settings, catalogue data and free space first, then prints them as one JSON
// object or as a few lines of text. Both forms start from the same figures and the same summary.
void ZarnTorrentCLI::runStatus(const Args& args) {
  const bool asJSON = wantsJSON(args);
  TorrentPersistenceStore store;
  // Set ahead of both loads below, so that neither the queue nor the settings are copied aside by
  // a command that only looks.
  store.setKeepsBackups(false);
  const auto queue = store.loadQueue();
  // Comes before any counting, so a damaged queue is not reported as an empty one.
  failIfQueueDamaged(store, queue.damage, asJSON);
  const auto& records = queue.records;
  const TorrentSettings settings = store.loadSettings();
  // The catalogue as the program sees it: the cached copy, or the built-in one. Read
  // here and now: a thread pool (and the TLS set-up it brings) would cost more than
  // the whole command.
  const auto meta = HalvornDiscoverCatalogStore::readFromDisk(store.baseDirectory(), settings.discoverCatalogURL).meta;

  // Checking and fetching metadata count as downloading: one torrent being checked and two
  // downloading give 3.
  std::int64_t downloading = 0, queued = 0, seeding = 0, paused = 0, completed = 0, errors = 0;
  for (const auto& r : records) {
    // There is no default branch, so a status added later needs a case here; without one it would
    // count in the total and in none of the groups.
    switch (r.status) {
      case TorrentStatus::checking:
      case TorrentStatus::fetchingMetadata:
      case TorrentStatus::downloading: ++downloading; break;
      case TorrentStatus::queued: ++queued; break;
      case TorrentStatus::seeding: ++seeding; break;
      case TorrentStatus::paused: ++paused; break;
      case TorrentStatus::completed: ++completed; break;
      case TorrentStatus::error: ++errors; break;
    }
  }
  // May be empty when the free space cannot be told. The JSON then has no freeDiskBytes key, and
  // the text drops the part in parentheses, instead of showing zero.
  const auto freeBytes = PieceStorageIO::availableDiskSpaceBytes(settings.defaultSaveDirectoryPath);
  // Torrents in error are in the total but not in the parentheses, so the groups can add up to
  // less: five torrents with one in error show groups that sum to 4. The error count has its own
  // JSON key and its own text line.
  const std::string summary = "ZarnTorrent: " + std::to_string(records.size()) + " torrent(s) (" +
                              std::to_string(downloading) + " downloading, " + std::to_string(queued) + " queued, " +
                              std::to_string(seeding) + " seeding, " + std::to_string(paused) + " paused, " +
                              std::to_string(completed) + " completed) \u00b7 catalog " +
                              "v" + meta.catalogVersion;

  if (asJSON) {
    Json payload{{"version", resolvedVersionString()},
                 {"summary", summary},
                 {"totalTorrents", records.size()},
                 {"downloading", downloading},
                 {"queued", queued},
                 {"seeding", seeding},
                 {"paused", paused},
                 {"completed", completed},
                 {"errors", errors},
                 {"defaultSaveDirectory", settings.defaultSaveDirectoryPath},
                 {"maxActiveDownloads", settings.maxActiveDownloads},
                 {"maxActiveSeeds", settings.maxActiveSeeds}};
    if (freeBytes) payload["freeDiskBytes"] = *freeBytes;
    payload["discoverCatalogVersion"] = meta.catalogVersion;
    payload["discoverProviders"] = meta.providerCount;
    payload["discoverItems"] = meta.itemCount;
    emitJSON(payload);
    return;
  }
  printLine(summary);
  // Printed only when there is something to act on. The command it names shows the stored reason
  // at the end of each row that has one.
  if (errors > 0)
    printLine("Errors: " + std::to_string(errors) +
              " torrent(s) stopped by an error (zarntorrent list --status error shows why)");
  printLine("Save Folder: " + settings.defaultSaveDirectoryPath +
            (freeBytes ? " (" + ZarnByteFormatter::format(*freeBytes) + " free)" : std::string()));
  printLine("Queue Limits: max " + std::to_string(settings.maxActiveDownloads) + " downloads / " +
            std::to_string(settings.maxActiveSeeds) + " seeds");
  printLine("Discover Catalog: v" + meta.catalogVersion + " (" + std::to_string(meta.providerCount) + " engines, " +
            std::to_string(meta.itemCount) + " picks)");
}

}  // namespace zarn
