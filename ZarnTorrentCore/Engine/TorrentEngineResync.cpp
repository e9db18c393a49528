#include <algorithm>
#include <iterator>
#include <set>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TrackerTiers.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {
namespace resync {

bool isWantedActive(TorrentStatus status) {
  return status == TorrentStatus::queued || status == TorrentStatus::checking ||
         status == TorrentStatus::fetchingMetadata || status == TorrentStatus::downloading ||
         status == TorrentStatus::seeding;
}

// The statuses a new record is started in; `queued` is left to the queue limits.
bool startsAtOnce(TorrentStatus status) { return isWantedActive(status) && status != TorrentStatus::queued; }

// The key a record's session has: its hash in lower case, as the restore keys it.
// A record whose hash is no valid hash keeps its spelling and so matches no session.
std::string recordKey(const std::string& infoHashHex) {
  const auto infoHash = TorrentEngine::recordInfoHash(infoHashHex);
  return infoHash ? infoHash->hexString() : infoHashHex;
}

}  // namespace resync

// MARK: - Sessions from stored records

namespace {

// The stored .torrent of a record (by its key, else as the record spells it) when it
// parses and is this torrent's; else what is wrong with it. A missing file is a problem
// only for a record with verified pieces: a magnet link's metadata may never have come.
struct StoredMetainfoRead {
  std::shared_ptr<const TorrentMetainfo> metainfo;
  std::optional<std::string> problem;
};

StoredMetainfoRead readStoredMetainfo(const TorrentPersistenceStore& store, const PersistedTorrentRecord& record,
                                      const std::string& key, const InfoHash& infoHash) {
  const auto& spelled = record.infoHashHex;
  StoredMetainfoRead stored;
  auto data = store.loadTorrentFile(key);
  if (!data && spelled != key) data = store.loadTorrentFile(spelled);
  const auto name = "torrents/" + store.torrentFileURL(key).filename().string();
  if (!data) {
    std::error_code error;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(store.torrentFileURL(key), error));
    if (there) stored.problem = name + " could not be read";
    else if (record.bitfieldBase64) stored.problem = name + " is missing";
    return stored;
  }
  try {
    auto metainfo = std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(*data));
    if (metainfo->infoHash == infoHash) stored.metainfo = std::move(metainfo);
    else stored.problem = name + " holds another torrent";
  } catch (const std::exception& e) {
    stored.problem = name + " is damaged (" + e.what() + ")";
  }
  return stored;
}

}  // namespace

Task<TorrentEngine::StoredMetainfo> TorrentEngine::loadStoredMetainfo(PersistedTorrentRecord record, std::string key,
                                                                      InfoHash infoHash) {
  auto load = [store = store_, record = std::move(record), key, infoHash] {
    auto read = readStoredMetainfo(*store, record, key, infoHash);
    return StoredMetainfo{std::move(read.metainfo), std::move(read.problem)};
  };
  co_return co_await runBlocking(std::move(load));
}

std::optional<std::string> TorrentEngine::metainfoProblemShown(const PersistedTorrentRecord& record,
                                                               const std::optional<std::string>& problem) const {
  if (!problem) return std::nullopt;
  const auto who = "'" + record.displayName + "': ";
  if (!record.bitfieldBase64) {
    log(ZarnLogLevel::warn, "storage", who + *problem + "; its metadata is fetched from peers");
    return std::nullopt;
  }
  // The session logs it as it shows it.
  return "The torrent's metadata file " + *problem +
         ": put it back and restart, or resume to fetch the metadata from peers. The pieces verified so far are kept";
}

std::function<std::vector<TorrentEngine::PreparedRecord>()> TorrentEngine::prepareRestoreBatch(
    std::shared_ptr<TorrentPersistenceStore> store, const std::vector<PersistedTorrentRecord>& records,
    std::size_t first, std::size_t end) {
  std::vector<PersistedTorrentRecord> batch(records.begin() + static_cast<std::ptrdiff_t>(first),
                                            records.begin() + static_cast<std::ptrdiff_t>(end));
  return [store = std::move(store), batch = std::move(batch)] {
    std::vector<PreparedRecord> prepared(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& record = batch[i];
      const auto infoHash = recordInfoHash(record.infoHashHex);
      if (!infoHash) continue;
      auto& ready = prepared[i];
      auto stored = readStoredMetainfo(*store, record, infoHash->hexString(), *infoHash);
      ready.metainfo = std::move(stored.metainfo);
      ready.metainfoProblem = std::move(stored.problem);
      if (!ready.metainfo || !record.bitfieldBase64) continue;
      // A look at the sizes of the files the verified pieces are in, no reading.
      const auto& metainfo = *ready.metainfo;
      auto bits = base64Decode(*record.bitfieldBase64);
      if (!bits) continue;
      auto have = PieceManager::decodeBitfield(*bits, metainfo.pieceCount());
      const PieceStorageIO storage(record.saveDirectoryPath);
      // An older run kept control characters in file names; its files take today's names first.
      storage.moveFromEarlierNames(metainfo, PieceStorageIO::filesWithVerifiedData(metainfo, have));
      std::vector<std::filesystem::path> files;
      const auto missing = storage.piecesMissingFromDisk(metainfo, have, files);
      if (files.empty()) continue;
      for (std::size_t piece = 0; piece < have.size(); ++piece) have[piece] = have[piece] && !missing[piece];
      ready.bitfieldFound = base64Encode(PieceManager::encodeBitfield(have));
      ready.missingData = std::to_string(files.size()) + " file(s) missing or shorter than when last saved (" +
                          files.front().string() + (files.size() > 1 ? ", \u2026" : "") +
                          "): recheck, or resume to download what is missing";
    }
    return prepared;
  };
}

std::vector<std::vector<std::string>> TorrentEngine::recordTrackerTiers(const TorrentMetainfo* metainfo,
                                                                        const PersistedTorrentRecord& record) {
  std::vector<std::vector<std::string>> tiers;
  if (metainfo) tiers = metainfo->trackerTiers;
  appendUnlistedTrackers(tiers, record.extraTrackers);
  return tiers;
}

std::shared_ptr<TorrentSwarmSession> TorrentEngine::makeRecordSession(const PersistedTorrentRecord& record,
                                                                      InfoHash infoHash,
                                                                      std::shared_ptr<const TorrentMetainfo> metainfo,
                                                                      std::vector<std::string> boosters,
                                                                      std::optional<ActiveProxyConfig> proxy) {
  auto a = sessionArguments(std::move(proxy));
  a.id = record.id;
  a.infoHash = infoHash;
  a.displayName = record.displayName;
  a.initialTrackers = recordTrackerTiers(metainfo.get(), record);
  a.dynamicBoosterTrackers = std::move(boosters);
  if (metainfo) a.webSeeds = metainfo->webSeeds;
  a.metainfo = std::move(metainfo);
  // Peers the link names, however the record came here (the command-line tool, a restore).
  if (!record.magnetURI.empty()) {
    try {
      a.initialDirectPeers = MagnetURI::parse(record.magnetURI).directPeers;
    } catch (const TorrentError&) {
    }
  }
  a.saveDirectory = std::filesystem::path(record.saveDirectoryPath);
  a.category = record.category;
  a.initialStatus = record.status;
  if (record.bitfieldBase64) a.initialBitfield = base64Decode(*record.bitfieldBase64);
  a.filePriorities = record.filePriorities;
  a.isSequential = record.isSequential;
  a.totalDownloadedBytes = record.totalDownloadedBytes;
  a.totalUploadedBytes = record.totalUploadedBytes;
  a.addedAt = record.addedAt;
  a.completedAt = record.completedAt;
  a.lastError = record.lastError;
  a.initialDownloadLimitBytesPerSec = record.downloadLimitBytesPerSec;
  a.initialUploadLimitBytesPerSec = record.uploadLimitBytesPerSec;
  return TorrentSwarmSession::create(ioExecutor_, std::move(a));
}

// MARK: - Saving the queue

void TorrentEngine::noteQueueBase(const std::vector<PersistedTorrentRecord>& records) {
  std::map<std::string, TorrentStatus> base;
  // The first record of a key is the one the engine takes, as the restore does.
  for (const auto& record : records) base.emplace(resync::recordKey(record.infoHashHex), record.status);
  queueBase_ = std::move(base);
}

void TorrentEngine::closeQueueWriter() {
  std::lock_guard guard(queueWriter_->lock);
  queueWriter_->closed = true;
}

std::vector<PersistedTorrentRecord> TorrentEngine::unrestoredRecords() const {
  std::vector<PersistedTorrentRecord> left;
  if (!restoreBacklog_) return left;
  const auto& records = restoreBacklog_->records;
  for (auto i = restoreBacklog_->next; i < records.size(); ++i) {
    if (restoreBacklog_->removed[i]) continue;
    if (!sessions_.contains(resync::recordKey(records[i].infoHashHex))) left.push_back(records[i]);
  }
  return left;
}

void TorrentEngine::followQueueInBacklog(const std::vector<PersistedTorrentRecord>& records,
                                         const std::map<std::string, TorrentStatus>& base) {
  if (!restoreBacklog_) return;
  auto& backlog = *restoreBacklog_;
  // The first record of a key is the one the restore would take.
  std::map<std::string, const PersistedTorrentRecord*> named;
  for (const auto& record : records) named.emplace(resync::recordKey(record.infoHashHex), &record);
  for (auto i = backlog.next; i < backlog.records.size(); ++i) {
    if (backlog.removed[i]) continue;
    const auto key = resync::recordKey(backlog.records[i].infoHashHex);
    if (sessions_.contains(key)) continue;
    auto found = named.find(key);
    if (found == named.end()) {
      // Gone from a file that named it: the other program removed it.
      if (base.contains(key)) backlog.removed[i] = true;
      continue;
    }
    // Nothing here has changed the record since it was read: the file's is the one to
    // restore, whatever the other program changed in it.
    backlog.records[i] = *found->second;
  }
}

Task<void> TorrentEngine::persistQueueOnStrand(bool force, int resyncsLeft) {
  {
    std::lock_guard guard(queueWriter_->lock);
    if (queueWriter_->closed) co_return;
  }
  // The start is still reading the queue: what it reads is part of what is saved.
  if (restoreReadLock_.isLocked()) {
    auto read = co_await restoreReadLock_.lock();
    read.release();
  }
  // A re-read still taking in what it read comes first; its records are then in these.
  auto fileTurn = co_await queueFileLock_.lock();
  // No session changed and the order stands since the records last saved: the same again.
  const auto changes = sessionChanges_->load(std::memory_order_acquire);
  if (!force && savedAtChanges_ == changes && sessions_.size() == savedSessionCount_ &&
      sessionOrderChanges_ == savedOrderChanges_) {
    co_return;
  }
  const auto number = ++queueWriter_->begun;
  // Every piece verified before this moment is in the records below.
  const auto savedAsOf = std::filesystem::file_time_type::clock::now();
  const auto order = sessionOrder_;
  const auto orderChanges = sessionOrderChanges_;
  const auto sessionCount = sessions_.size();
  // Taken with the order: a record the restore makes a session meanwhile is in one of both.
  auto unrestored = unrestoredRecords();
  // Records still to be checked keep the mark's time, the last save before the unclean stop.
  const auto marker = !unrestored.empty() && restoreLeavesUnchecked() ? nullptr : stopMarker_;
  auto noteSavedState = [this, changes, orderChanges, sessionCount] {
    savedAtChanges_ = changes;
    savedOrderChanges_ = orderChanges;
    savedSessionCount_ = sessionCount;
  };
  std::shared_ptr<const std::vector<PersistedTorrentRecord>> records;
  {
    auto turn = co_await keptRecordsLock_.lock();
    co_await refreshKeptRecordsOnStrand(order);
    records = keptRecords_.shared();
  }
  if (!unrestored.empty()) {
    // The records the restore has not reached yet follow, as they were read.
    auto all = std::make_shared<std::vector<PersistedTorrentRecord>>(*records);
    std::move(unrestored.begin(), unrestored.end(), std::back_inserter(*all));
    records = std::move(all);
  }
  // Records patched where nothing changed are the ones saved; others are compared.
  if (!force && lastPersistedRecords_ && (lastPersistedRecords_ == records || *lastPersistedRecords_ == *records)) {
    lastPersistedRecords_ = records;
    noteSavedState();
    co_return;
  }
  auto save = [store = store_, records, marker, savedAsOf, writer = queueWriter_,
               number]() -> std::optional<GuardedQueueSave> {
    std::lock_guard guard(writer->lock);
    if (writer->closed || number < writer->written) return std::nullopt;
    auto result = store->saveRecordsUnlessChangedElsewhere(*records);
    if (!result.changedElsewhere && result.outcome != SaveOutcome::failed) {
      writer->written = number;
      if (marker) marker->noteSaved(savedAsOf);
    }
    return result;
  };
  const auto saved = co_await runBlocking(std::move(save));
  fileTurn.release();
  // A later save has written, or the shutdown's was the last: these records are older.
  if (!saved) co_return;
  const auto& result = *saved;
  if (result.changedElsewhere) {
    // Kept as it was: with no re-read left, the next call tries again.
    if (resyncsLeft <= 0) co_return;
    // The other program's change is taken in first; a re-read that changed something
    // has saved the queue itself.
    auto changes = co_await resyncQueueOnStrand(resyncsLeft - 1);
    if (changes == ExternalQueueChanges{}) co_await persistQueueOnStrand(true, resyncsLeft - 1);
    co_return;
  }
  queueSaveFailed_ = result.outcome == SaveOutcome::failed;
  if (queueSaveFailed_) {
    // Kept as it was, so the next call tries again even when nothing changes.
    log(ZarnLogLevel::warn, "storage", "Could not save the torrent queue to " + store_->queueFileURL().string());
    co_return;
  }
  noteQueueBase(*records);
  // Saves may end out of turn: the latest one's records are the file's.
  if (number > lastPersistedNumber_) {
    lastPersistedRecords_ = std::move(records);
    lastPersistedNumber_ = number;
  }
  noteSavedState();
}

Task<void> TorrentEngine::refreshKeptRecordsOnStrand(const std::vector<std::string>& order) {
  // While the listed sessions are those kept, slot by slot, the records are patched; else
  // new records take each kept one from its old slot, moved when no save holds them.
  auto pass = keptRecords_.pass(order, [this](const std::string& key) { return sessions_.contains(key); });
  struct Fresh {
    std::size_t slot;
    std::string key;
    std::shared_ptr<TorrentSwarmSession> session;
  };
  std::vector<Fresh> fresh;
  for (const auto& key : order) {
    auto found = sessions_.find(key);
    if (found == sessions_.end()) continue;
    const auto& session = found->second;
    // A still session's record is the one read last.
    auto* reading = unchangedReading(session);
    const bool kept = pass.next(key, reading && reading->recordKept && session->isStill());
    if (!kept && reading && !pass.aligned()) reading->recordKept = false;
    if (!kept) fresh.push_back({pass.slot(), key, session});
  }
  pass.finish();
  // One at a time; the lock keeps the records as they are meanwhile, but for these patches.
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const auto& [freshSlot, key, session] = fresh[i];
    const auto changeCount = session->changeCount();
    auto record = co_await session->persistedRecord();
    // A save in flight holds the records: this change goes to a copy.
    if (!(record == keptRecords_.entries()[freshSlot])) keptRecords_.patch(freshSlot) = std::move(record);
    readingFor(session, changeCount).recordKept = true;
  }
}

// MARK: - Re-reading the queue

Task<TorrentEngine::ExternalQueueChanges> TorrentEngine::syncExternalQueueChangesFromDisk() {
  return onStrand([self = shared_from_this()]() -> Task<ExternalQueueChanges> {
    // The shutdown's own save still merges what the file gained; nothing re-reads it later.
    if (self->ignoredAfterShutdown("re-read the queue")) co_return ExternalQueueChanges{};
    co_return co_await self->resyncQueueOnStrand(maxResyncsPerSave);
  });
}

Task<void> TorrentEngine::stateFilesChanged(std::weak_ptr<TorrentEngine> weak, std::set<std::string> names) {
  auto engine = weak.lock();
  if (!engine) co_return;
  // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
  auto sync = [engine, names = std::move(names)] { return engine->syncStateFilesOnStrand(names); };
  co_await engine->onStrand(std::move(sync));
}

Task<void> TorrentEngine::syncStateFilesOnStrand(std::set<std::string> names) {
  if (shutDown_) co_return;
  // The restore's reading of the queue comes first: a re-read before it has nothing to
  // compare with.
  if (restoreReadLock_.isLocked()) {
    auto read = co_await restoreReadLock_.lock();
    read.release();
  }
  if (shutDown_) co_return;
  // Before its first read or write the engine has no base to tell the other program's
  // changes from its own; that read takes the file in.
  // Taken in even when a quit comes meanwhile: once read, the file counts as seen, and the
  // quit's save would otherwise write over the edit.
  if (names.contains(store_->queueFileURL().filename().string()) && queueBase_)
    co_await resyncQueueOnStrand(maxResyncsPerSave, QueueRead::ifChangedElsewhere);
  if (names.contains(store_->settingsFileURL().filename().string()) && !shutDown_) co_await reloadSettingsOnStrand();
}

Task<std::int64_t> TorrentEngine::syncNewRecordsFromDisk() {
  auto changes = co_await syncExternalQueueChangesFromDisk();
  co_return changes.added;
}

Task<TorrentEngine::ExternalQueueChanges> TorrentEngine::resyncQueueOnStrand(int resyncsLeft, QueueRead how) {
  auto fileTurn = co_await queueFileLock_.lock();
  auto load = [store = store_, how]() -> std::optional<QueueLoad> {
    if (how == QueueRead::ifChangedElsewhere) return store->loadQueueIfChangedElsewhere();
    return store->loadQueue();
  };
  auto read = co_await runBlocking(std::move(load));
  if (!read) co_return ExternalQueueChanges{};
  const auto queue = std::move(*read);
  // Without a whole list the file says nothing about which torrents exist: dropping
  // every session it fails to name would lose them.
  if (queue.missing || queue.damage) {
    const std::string why = queue.missing ? "missing or empty" : *queue.damage;
    log(ZarnLogLevel::warn, "queue", "External queue change ignored: " + store_->queueFileURL().filename().string() +
                                         " is " + why);
    co_return ExternalQueueChanges{};
  }
  const auto& records = queue.records;
  std::set<std::string> named;
  for (const auto& record : records) named.insert(resync::recordKey(record.infoHashHex));

  // Three-way: a key the base named and the file no longer does was removed by the
  // other program; one the base never named was added here since. A key the base named
  // that the engine no longer holds was removed here; one neither named is new there.
  const auto base = queueBase_.value_or(std::map<std::string, TorrentStatus>{});
  noteQueueBase(records);
  // Before any await: the restore must not reach a record the file no longer holds as read.
  followQueueInBacklog(records, base);

  ExternalQueueChanges changes;
  const auto proxy = co_await pluginManager_->activeProxyConfig();

  std::vector<std::string> gone;
  for (const auto& [key, session] : sessions_) {
    if (!named.count(key) && base.count(key)) gone.push_back(key);
  }
  for (const auto& key : gone) {
    vpnSuspendedHashes_.erase(key);
    forceStartedHashes_.erase(key);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) continue;
    auto session = found->second;
    sessions_.erase(found);
    std::erase(editSessionOrder(), key);
    co_await session->stopAndCleanup(false);
    ++changes.removed;
  }

  for (const auto& record : records) {
    const auto key = resync::recordKey(record.infoHashHex);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) continue;
    // A status the other program did not change is no command: the engine's own
    // pause or resume since stands.
    if (auto before = base.find(key); before != base.end() && before->second == record.status) continue;
    auto session = found->second;
    const auto status = co_await session->currentStatus();
    if (record.status == TorrentStatus::paused) {
      // One held for the bound interface shows paused but would start when it is back.
      const bool held = vpnSuspendedHashes_.count(key) != 0;
      if ((status == TorrentStatus::paused && !held) || status == TorrentStatus::completed) continue;
      vpnSuspendedHashes_.erase(key);
      forceStartedHashes_.erase(key);
      co_await session->pause(vpnInterfaceOnline_);
      ++changes.updated;
    } else if (resync::isWantedActive(record.status) &&
               (status == TorrentStatus::paused || status == TorrentStatus::error)) {
      if (vpnInterfaceOnline_) {
        co_await session->markQueued(false);
      } else {
        vpnSuspendedHashes_.insert(key);
        co_await session->holdForInterface();
      }
      ++changes.updated;
    }
  }

  for (const auto& record : records) {
    const auto infoHash = TorrentEngine::recordInfoHash(record.infoHashHex);
    if (!infoHash) continue;
    const std::string key = infoHash->hexString();
    if (sessions_.count(key) || base.count(key)) continue;
    auto stored = co_await loadStoredMetainfo(record, key, *infoHash);
    auto metainfo = std::move(stored.metainfo);
    const auto problem = metainfoProblemShown(record, stored.problem);
    std::vector<std::string> boosters;
    if (recordTrackerTiers(metainfo.get(), record).empty() && !(metainfo && metainfo->isPrivate) &&
        settings_.autoBoostPublicTrackers) {
      boosters = (co_await searchEngine_->discoverCatalogState()).publicTrackers;
    }
    // Another operation may have added the torrent during those reads.
    if (sessions_.count(key)) continue;
    auto made = record;
    if (problem) {
      made.status = TorrentStatus::error;
      made.lastError = problem;
    }
    auto session = makeRecordSession(made, *infoHash, std::move(metainfo), std::move(boosters), proxy);
    sessions_[key] = session;
    auto& order = editSessionOrder();
    order.insert(order.begin(), key);
    ++changes.added;
    co_await holdIfOverlapping(key, session, std::nullopt);
    if (problem) {
      co_await session->showStoppedError(*problem);
    } else if (resync::startsAtOnce(record.status) && !shutDown_) {
      // A quit meanwhile: it keeps the record's status for the next start rather than
      // start only to stop.
      if (vpnInterfaceOnline_) co_await session->start();
      else vpnSuspendedHashes_.insert(key);
    }
  }

  // Taken in: a save from here on holds these changes.
  fileTurn.release();
  if (changes == ExternalQueueChanges{}) co_return changes;
  ++queueResyncs_;
  co_await reconcileQueueLimits();
  co_await persistQueueOnStrand(true, resyncsLeft);
  log(ZarnLogLevel::info, "queue",
      "Synced external zarntorrent-cli queue changes (+" + std::to_string(changes.added) + " added, ~" +
          std::to_string(changes.updated) + " updated, -" + std::to_string(changes.removed) + " removed)");
  co_return changes;
}

}  // namespace zarn
