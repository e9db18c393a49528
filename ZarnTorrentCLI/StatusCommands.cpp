// status and list: read-only views of the state folder.

#include <optional>
#include <string>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/RunToEnd.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace zarn {
namespace {

Json listRow(const PersistedTorrentRecord& r) {
  Json row{{"id", r.id},
           {"infoHashHex", r.infoHashHex},
           {"name", r.displayName},
           {"status", rawValue(r.status)},
           {"category", rawValue(r.category)},
           {"saveDirectoryPath", r.saveDirectoryPath},
           {"downloadedBytes", r.totalDownloadedBytes},
           {"uploadedBytes", r.totalUploadedBytes},
           {"isSequential", r.isSequential}};
  if (r.downloadLimitBytesPerSec) row["downloadLimitBytesPerSec"] = *r.downloadLimitBytesPerSec;
  if (r.uploadLimitBytesPerSec) row["uploadLimitBytesPerSec"] = *r.uploadLimitBytesPerSec;
  if (r.lastError) row["lastError"] = *r.lastError;
  return row;
}

}  // namespace

void ZarnTorrentCLI::runStatus(const Args& args) {
  const bool asJSON = wantsJSON(args);
  TorrentPersistenceStore store;
  store.setKeepsBackups(false);
  const auto queue = store.loadQueue();
  failIfQueueDamaged(store, queue, asJSON);
  const auto& records = queue.records;
  const TorrentSettings settings = store.loadSettings();
  // The catalogue as the program sees it: the cached copy, or the built-in one.
  HalvornDiscoverCatalogStore catalog(blockingPool().get_executor(), store.baseDirectory());
  const auto meta = runToEnd(catalog.loadCurrent(settings.discoverCatalogURL)).meta;

  std::int64_t downloading = 0, queued = 0, seeding = 0, paused = 0, completed = 0, errors = 0;
  for (const auto& r : records) {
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
  const auto freeBytes = PieceStorageIO::availableDiskSpaceBytes(settings.defaultSaveDirectoryPath);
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
  printLine("Save Folder: " + settings.defaultSaveDirectoryPath +
            (freeBytes ? " (" + ZarnByteFormatter::format(*freeBytes) + " free)" : std::string()));
  printLine("Queue Limits: max " + std::to_string(settings.maxActiveDownloads) + " downloads / " +
            std::to_string(settings.maxActiveSeeds) + " seeds");
  printLine("Discover Catalog: v" + meta.catalogVersion + " (" + std::to_string(meta.providerCount) + " engines, " +
            std::to_string(meta.itemCount) + " picks)");
}

void ZarnTorrentCLI::runList(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const auto statusOption = optionValue("--status", args);
  const std::string filter = statusOption ? SearchResultParser::unicodeLowercased(*statusOption) : std::string();
  TorrentPersistenceStore store;
  store.setKeepsBackups(false);
  const auto queue = store.loadQueue();
  failIfQueueDamaged(store, queue, asJSON);
  const auto& records = queue.records;

  std::vector<const PersistedTorrentRecord*> rows;
  for (const auto& r : records) {
    if (!filter.empty()) {
      const bool matches = filter == "active" ? isActive(r.status) : asciiLowercased(rawValue(r.status)) == filter;
      if (!matches) continue;
    }
    rows.push_back(&r);
  }
  std::string summary = "Listed " + std::to_string(rows.size()) + " torrent(s)";
  if (statusOption) summary += " matching status '" + filter + "'";
  summary += ".";

  if (asJSON) {
    Json torrents = Json::array();
    for (const auto* r : rows) torrents.push_back(listRow(*r));
    emitJSON(Json{{"count", rows.size()}, {"summary", summary}, {"torrents", torrents}});
    return;
  }
  if (rows.empty()) {
    printLine("No torrents found.");
    return;
  }
  for (const auto* r : rows) {
    printLine("[" + asciiUppercased(rawValue(r->status)) + "] " + r->displayName + " (" +
              hex12(r->infoHashHex) + "\u2026) \u00b7 " + std::string(rawValue(r->category)) + " \u00b7 " +
              r->saveDirectoryPath);
  }
}

}  // namespace zarn
