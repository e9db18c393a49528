// add: a magnet link or a .torrent file put at the front of the queue.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Storage/CaseClash.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"

namespace zarn {
namespace {

// What the input names, before the queue is looked at.
struct AddInput {
  std::string infoHashHex;
  std::string displayName;
  std::string magnetURI;
  std::vector<std::string> extraTrackers;
  std::optional<Bytes> torrentData;  // file input only
  std::optional<TorrentMetainfo> metainfo;  // file input only
};

AddInput magnetInput(const MagnetURI& magnet) {
  AddInput input;
  input.infoHashHex = magnet.infoHash.hexString();
  input.displayName = magnet.displayName ? *magnet.displayName : "Magnet " + input.infoHashHex.substr(0, 12);
  input.magnetURI = magnet.rawURI;
  input.extraTrackers = magnet.trackers;
  return input;
}

AddInput fileInput(Bytes data, bool asJSON) {
  TorrentMetainfo metainfo;
  try {
    metainfo = TorrentMetainfo::parse(data);
  } catch (const TorrentError& e) {
    ZarnTorrentCLI::fail(e.errorDescription(), asJSON, 1);
  }
  AddInput input;
  input.infoHashHex = metainfo.infoHash.hexString();
  input.displayName = metainfo.name;
  // Every tier, in order, repeats kept.
  for (const auto& tier : metainfo.trackerTiers)
    input.extraTrackers.insert(input.extraTrackers.end(), tier.begin(), tier.end());
  input.magnetURI = MagnetURI::buildURI(metainfo.infoHash, metainfo.name, input.extraTrackers, metainfo.webSeeds);
  input.torrentData = std::move(data);
  input.metainfo = std::move(metainfo);
  return input;
}

AddInput readInput(const std::string& text, bool asJSON) {
  if (MagnetURI::isMagnetURI(text)) return magnetInput(MagnetURI::parse(text));
  ZarnTorrentCLI::failIfBrokenMagnet(text, asJSON);
  return fileInput(ZarnTorrentCLI::readTorrentInput(text, asJSON), asJSON);
}

// The stored .torrent of a queued torrent, when there is one that parses.
std::optional<TorrentMetainfo> storedMetainfo(const TorrentPersistenceStore& store, const PersistedTorrentRecord& record) {
  auto data = store.loadTorrentFile(record.infoHashHex);
  if (!data) return std::nullopt;
  try {
    return TorrentMetainfo::parse(*data);
  } catch (const TorrentError&) {
    return std::nullopt;
  }
}

}  // namespace

void ZarnTorrentCLI::runAdd(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const std::string usage = "Usage: zarntorrent add <magnet-or-.torrent-path> [--save-dir DIR] [--category CAT] [--paused]";
  // An empty folder would be resolved against wherever the engine runs.
  failIfOptionLacksValue("--save-dir", args, usage, asJSON);
  const bool paused = hasFlag("--paused", args);
  const auto saveDirOption = optionValue("--save-dir", args);
  const auto categoryOption = optionValue("--category", args);
  const auto positional = positionalArgs(args, {"--save-dir", "--category"});
  if (positional.empty()) fail(usage, asJSON, 2);

  std::string lastStoreMessage;
  TorrentPersistenceStore store(std::nullopt, [&](const std::string& message) { lastStoreMessage = message; });
  const TorrentSettings settings = store.loadSettings();
  const TorrentCategory category =
      categoryOption ? torrentCategoryFromRaw(*categoryOption).value_or(TorrentCategory::general)
                     : TorrentCategory::general;
  // Stored absolute: the engine may run in another folder than this command.
  const std::string saveDirectory = saveDirOption ? paths::normalized(*saveDirOption) : settings.defaultSaveDirectoryPath;

  AddInput input = readInput(positional.front(), asJSON);

  PersistedTorrentRecord record;
  record.id = makeUUID();
  record.infoHashHex = input.infoHashHex;
  record.displayName = input.displayName;
  record.magnetURI = input.magnetURI;
  record.saveDirectoryPath = saveDirectory;
  record.category = category;
  record.status = paused ? TorrentStatus::paused : TorrentStatus::queued;
  record.isSequential = settings.defaultSequentialDownload;
  record.addedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  record.extraTrackers = input.extraTrackers;

  bool duplicate = false;
  bool storedTorrent = false;
  // Read, decide and write under the store's lock, so a save by the engine in
  // between is not lost.
  const SaveOutcome outcome = store.updateQueue([&](QueueLoad& queue) {
    failIfQueueDamaged(store, queue.damage, asJSON);
    for (const auto& existing : queue.records) {
      if (equalsIgnoringASCIICase(existing.infoHashHex, input.infoHashHex)) {
        duplicate = true;
        return false;
      }
    }
    // Files of a queued torrent where these would go: both would report their pieces
    // verified while one corrupts the other. (A magnet is checked by the engine once
    // its metadata comes.)
    if (input.metainfo) {
      // Compared by where they lead: a save folder reached through a link is the same folder.
      const auto paths = FileOverlap::filePaths(*input.metainfo, saveDirectory);
      // Two of its own files that are one in a folder that does not tell case apart.
      if (auto own = firstCaseClash(paths)) fail("Not added: " + describeCaseClash(*own) + ".", asJSON, 1);
      PathIdentity identity;
      const FileOverlap overlap(paths, &identity);
      for (const auto& existing : queue.records) {
        const auto other = storedMetainfo(store, existing);
        if (!other) continue;
        if (auto clash = overlap.firstClash(FileOverlap::filePaths(*other, existing.saveDirectoryPath)))
          fail("Not added: " + FileOverlap::describe(existing.displayName, existing.infoHashHex, *clash) + ".", asJSON,
               1);
      }
    }
    if (input.torrentData) {
      if (!store.saveTorrentFile(*input.torrentData, input.infoHashHex)) fail(lastStoreMessage, asJSON, 1);
      storedTorrent = true;
    }
    queue.records.insert(queue.records.begin(), record);
    return true;
  });
  // A queue that could not be saved names no torrent: its stored .torrent goes too.
  if (outcome == SaveOutcome::failed && storedTorrent) store.deleteTorrentFile(input.infoHashHex);
  failIfNotSaved(outcome, lastStoreMessage, asJSON);

  if (duplicate) {
    const std::string summary = "Torrent already in queue: " + input.displayName + " (" + hex12(input.infoHashHex) + "\u2026)";
    if (asJSON) {
      emitJSON(Json{{"added", false},
                    {"duplicate", true},
                    {"infoHashHex", input.infoHashHex},
                    {"name", input.displayName},
                    {"summary", summary}});
    } else {
      printLine(summary);
    }
    return;
  }

  ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp::zarnTorrent);
  const std::string summary =
      "Queued '" + record.displayName + "' (" + hex12(record.infoHashHex) + "\u2026) -> " + record.saveDirectoryPath;
  if (asJSON) {
    emitJSON(Json{{"added", true},
                  {"duplicate", false},
                  {"id", record.id},
                  {"infoHashHex", record.infoHashHex},
                  {"name", record.displayName},
                  {"status", rawValue(record.status)},
                  {"saveDirectoryPath", record.saveDirectoryPath},
                  {"summary", summary}});
  } else {
    printLine(summary);
  }
}

}  // namespace zarn
