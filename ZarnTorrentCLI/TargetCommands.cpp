// pause, resume and remove: changes to torrents already queued, named by one target word.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {
namespace {

bool isHexKey(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// What a removal with its data did: what went (the torrent's folder or file when it is
// gone; else each file or folder that went, none inside another), and the files at its
// paths that were kept as not its own.
struct DataDeletion {
  std::optional<std::string> deletedPath;
  std::vector<std::string> deletedPaths;
  std::vector<std::string> keptFiles;
};

// The removed paths that lie in no other removed folder, in removal order.
std::vector<std::string> outermostPaths(const std::vector<std::filesystem::path>& removed) {
  std::vector<std::string> out;
  for (const auto& path : removed) {
    const auto inside = [&](const std::filesystem::path& folder) {
      const auto text = path.string(), prefix = folder.string() + "/";
      return text.compare(0, prefix.size(), prefix) == 0;
    };
    if (std::none_of(removed.begin(), removed.end(), inside)) out.push_back(path.string());
  }
  return out;
}

// Deletes the files of the torrent's table under its save folder that it holds
// verified data in, as its saved bitfield says: a path of the table may hold a file
// it never wrote. A file that should go and stays fails the command.
DataDeletion deleteDownloadedData(const TorrentPersistenceStore& store, const PersistedTorrentRecord& record,
                                  bool asJSON) {
  DataDeletion deletion;
  // A relative folder depends on where this command runs, not where the engine saved.
  if (!std::filesystem::path(record.saveDirectoryPath).is_absolute()) return deletion;
  auto data = store.loadTorrentFile(record.infoHashHex);
  if (!data) return deletion;  // metadata never arrived: nothing on disk is known to be ours
  TorrentMetainfo metainfo;
  try {
    metainfo = TorrentMetainfo::parse(*data);
  } catch (const TorrentError&) {
    return deletion;
  }
  std::vector<bool> have;
  if (record.bitfieldBase64) {
    if (auto bits = base64Decode(*record.bitfieldBase64))
      have = PieceManager::decodeBitfield(*bits, metainfo.pieceCount());
  }
  PieceStorageIO storage(record.saveDirectoryPath);
  const auto owned = PieceStorageIO::filesWithVerifiedData(metainfo, have);
  // Files an older run wrote under names with control characters are found where they are.
  storage.moveFromEarlierNames(metainfo, owned);
  std::vector<std::filesystem::path> removed;
  const auto report = storage.removeDownloadedFiles(metainfo, owned, &removed);
  if (report.failure) ZarnTorrentCLI::fail(*report.failure, asJSON, 1);
  for (const auto& file : report.keptFiles) deletion.keptFiles.push_back(file.string());
  if (report.removedFiles == 0) return deletion;
  // The torrent's own item when it went as a whole, as a removal always named it; when
  // it stays (it holds files that are not the torrent's), the first thing that went.
  const auto target = storage.saveDirectory() / TorrentMetainfo::sanitizePathComponent(metainfo.name);
  std::error_code missing;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, missing)))
    deletion.deletedPaths = {target.string()};
  else
    deletion.deletedPaths = outermostPaths(removed);
  if (!deletion.deletedPaths.empty()) deletion.deletedPath = deletion.deletedPaths.front();
  return deletion;
}

}  // namespace

std::vector<std::size_t> ZarnTorrentCLI::resolveMatchingRecordIndices(
    const std::string& target, const std::vector<PersistedTorrentRecord>& records, bool allowAll, bool asJSON) {
  const std::string trimmed = trimWhitespaceAndNewlines(target);
  if (trimmed.empty()) fail("Target identifier cannot be empty.", asJSON, 2);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < records.size(); ++i) all.push_back(i);
  if (allowAll && equalsIgnoringASCIICase(trimmed, "all")) return all;

  const std::string key = unicodeLowercased(trimmed);
  auto matching = [&](auto&& predicate) {
    std::vector<std::size_t> out;
    for (std::size_t i : all)
      if (predicate(records[i])) out.push_back(i);
    return out;
  };

  auto exact = matching([&](const PersistedTorrentRecord& r) {
    return unicodeLowercased(r.infoHashHex) == key || unicodeLowercased(r.id) == key;
  });
  if (!exact.empty()) return exact;

  if (key.size() >= 6 && isHexKey(key)) {
    auto prefixed =
        matching([&](const PersistedTorrentRecord& r) { return unicodeLowercased(r.infoHashHex).starts_with(key); });
    if (prefixed.size() == 1) return prefixed;
    if (prefixed.size() > 1)
      fail("Ambiguous infoHash prefix '" + target + "' matched " + std::to_string(prefixed.size()) +
               " torrents. Provide more characters.",
           asJSON, 2);
  }

  auto named = matching([&](const PersistedTorrentRecord& r) {
    return unicodeLowercased(r.displayName).find(key) != std::string::npos;
  });
  if (named.empty())
    fail("No torrent matched '" + target + "'. Run 'zarntorrent list' to see active infoHashes.", asJSON, 1);
  if (named.size() > 1)
    fail("Ambiguous torrent name '" + target + "' matched " + std::to_string(named.size()) +
             " torrents. Use infoHash prefix from 'zarntorrent list'.",
         asJSON, 2);
  return named;
}

void ZarnTorrentCLI::runSetState(const Args& args, bool targetPaused) {
  const bool asJSON = wantsJSON(args);
  const std::string action = targetPaused ? "pause" : "resume";
  const auto positional = positionalArgs(args, {});
  if (positional.empty()) fail("Usage: zarntorrent " + action + " <infohash-prefix | all> [--json]", asJSON, 2);

  std::string lastStoreMessage;
  TorrentPersistenceStore store(std::nullopt, [&](const std::string& message) { lastStoreMessage = message; });
  std::size_t matched = 0;
  std::vector<std::string> hashes, names;
  const SaveOutcome outcome = store.updateQueue([&](QueueLoad& queue) {
    failIfQueueDamaged(store, queue.damage, asJSON);
    const auto indices = resolveMatchingRecordIndices(positional.front(), queue.records, true, asJSON);
    matched = indices.size();
    for (std::size_t i : indices) {
      auto& record = queue.records[i];
      const TorrentStatus before = record.status;
      if (targetPaused && before != TorrentStatus::paused && before != TorrentStatus::completed)
        record.status = TorrentStatus::paused;
      else if (!targetPaused && (before == TorrentStatus::paused || before == TorrentStatus::error))
        record.status = TorrentStatus::queued;
      if (record.status == before) continue;
      hashes.push_back(record.infoHashHex);
      names.push_back(record.displayName);
    }
    return !hashes.empty();
  });
  failIfNotSaved(outcome, lastStoreMessage, asJSON);

  std::string summary;
  if (!hashes.empty()) {
    ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp::zarnTorrent);
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown += (i ? ", " : "") + names[i];
    if (names.size() > 3) shown += "\u2026";
    summary = std::string(targetPaused ? "Paused " : "Resumed ") + std::to_string(hashes.size()) +
              " torrent(s): " + shown;
  } else {
    summary = "No torrents needed to be " + std::string(targetPaused ? "paused" : "resumed") + " (matched " +
              std::to_string(matched) + ").";
  }
  if (asJSON) {
    emitJSON(Json{{"action", action},
                  {"matchedCount", matched},
                  {"changedCount", hashes.size()},
                  {"infoHashes", hashes},
                  {"summary", summary}});
  } else {
    printLine(summary);
  }
}

void ZarnTorrentCLI::runRemove(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const bool deleteData = hasFlag("--delete-data", args);
  const auto positional = positionalArgs(args, {});
  if (positional.empty()) fail("Usage: zarntorrent remove <infohash-prefix> [--delete-data] [--json]", asJSON, 2);

  std::string lastStoreMessage;
  TorrentPersistenceStore store(std::nullopt, [&](const std::string& message) { lastStoreMessage = message; });
  PersistedTorrentRecord removed;
  DataDeletion deletion;
  const SaveOutcome outcome = store.updateQueue([&](QueueLoad& queue) {
    failIfQueueDamaged(store, queue.damage, asJSON);
    const auto indices = resolveMatchingRecordIndices(positional.front(), queue.records, false, asJSON);
    const std::size_t index = indices.front();
    removed = queue.records[index];
    queue.records.erase(queue.records.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  });
  // The removal is saved before any data goes: a queue that cannot be saved keeps the
  // torrent and its files, and no record is ever left naming deleted files.
  failIfNotSaved(outcome, lastStoreMessage, asJSON);
  ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp::zarnTorrent);
  try {
    if (deleteData) deletion = deleteDownloadedData(store, removed, asJSON);
  } catch (const Exit&) {
    store.deleteTorrentFile(removed.infoHashHex);
    throw;
  }
  store.deleteTorrentFile(removed.infoHashHex);

  const auto& deletedDataPath = deletion.deletedPath;
  std::string summary = "Removed '" + removed.displayName + "' (" + hex12(removed.infoHashHex) + "\u2026) " +
                        (deletedDataPath ? "and deleted downloaded data." : "from queue.");
  if (!deletion.keptFiles.empty()) {
    summary += " Kept " + std::to_string(deletion.keptFiles.size()) +
               " file(s) at its paths that it holds no downloaded data in: " + deletion.keptFiles.front() +
               (deletion.keptFiles.size() > 1 ? ", \u2026" : "");
  }
  if (asJSON) {
    Json payload{{"removed", true},
                 {"infoHashHex", removed.infoHashHex},
                 {"name", removed.displayName},
                 {"deletedData", deletedDataPath.has_value()},
                 {"summary", summary}};
    if (deletedDataPath) {
      payload["deletedDataPath"] = *deletedDataPath;
      payload["deletedPaths"] = deletion.deletedPaths;
    }
    if (!deletion.keptFiles.empty()) payload["keptFiles"] = deletion.keptFiles;
    emitJSON(payload);
  } else {
    printLine(summary);
  }
}

}  // namespace zarn
