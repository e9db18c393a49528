#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"

namespace zarn {

// MARK: - Saving verified pieces as they complete

std::function<void()> TorrentEngine::progressSaveHook() {
  return [weak = weak_from_this(), timer = progressSaveTimer_, executor = ioExecutor_,
          clock = environment_.clock] {
    std::lock_guard guard(timer->lock);
    // One save per delay, whatever the number of pieces verified meanwhile.
    if (timer->pending || timer->stopped) return;
    timer->pending = true;
    timer->task = spawnTask(executor, saveProgressAfterDelay(weak, timer, clock));
  };
}

std::function<void()> TorrentEngine::failureSaveHook() {
  return [weak = weak_from_this(), executor = ioExecutor_] {
    auto save = [](std::weak_ptr<TorrentEngine> engine) -> Task<void> {
      if (auto self = engine.lock()) co_await self->saveProgress();
    };
    spawnTask(executor, save(weak));
  };
}

Task<void> TorrentEngine::saveProgressAfterDelay(std::weak_ptr<TorrentEngine> weak,
                                                 std::shared_ptr<ProgressSaveTimer> timer,
                                                 std::shared_ptr<Clock> clock) {
  bool slept = true;
  try {
    co_await clock->sleepFor(progressSaveDelay);
  } catch (const std::exception&) {
    slept = false;  // cancelled by the shutdown, whose own save covers these pieces
  }
  {
    // Pieces verified from now on schedule the next save.
    std::lock_guard guard(timer->lock);
    timer->pending = false;
  }
  if (!slept) co_return;
  if (auto engine = weak.lock()) co_await engine->saveProgress();
}

// The shutdown's save is the last: a delay still running ends now.
void TorrentEngine::stopProgressSaves() {
  progressSavesStopped_ = true;
  std::lock_guard guard(progressSaveTimer_->lock);
  progressSaveTimer_->stopped = true;
  progressSaveTimer_->task.cancel();
}

Task<void> TorrentEngine::saveProgress() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // After the shutdown's save the sessions pause: their statuses are no progress.
    if (!self->isStarted_ || self->progressSavesStopped_) co_return;
    co_await self->persistQueueOnStrand(false, maxResyncsPerSave);
  });
}

// MARK: - Restart after an unclean stop

Task<void> TorrentEngine::recheckWrittenSinceSave(PersistedTorrentRecord& record,
                                                  std::shared_ptr<const TorrentMetainfo> metainfo,
                                                  std::filesystem::file_time_type since) {
  if (!metainfo) co_return;
  auto check = [metainfo, since, saveDirectory = record.saveDirectoryPath,
                bitfield = record.bitfieldBase64]() -> std::pair<std::int64_t, std::vector<bool>> {
    std::vector<bool> have(static_cast<std::size_t>(metainfo->pieceCount()), false);
    if (bitfield) {
      auto bits = base64Decode(*bitfield);
      if (!bits) return {0, {}};  // an unreadable bitfield is the session's to judge
      have = PieceManager::decodeBitfield(*bits, metainfo->pieceCount());
    }
    const auto checked = PieceRangeChecker::addPiecesWrittenSince(*metainfo, PieceStorageIO(saveDirectory), have, since);
    return {checked, std::move(have)};
  };
  auto [checked, have] = co_await runBlocking(std::move(check));
  if (checked == 0) co_return;
  std::int64_t before = 0;
  if (record.bitfieldBase64) {
    if (auto bits = base64Decode(*record.bitfieldBase64)) {
      for (bool bit : PieceManager::decodeBitfield(*bits, metainfo->pieceCount())) before += bit ? 1 : 0;
    }
  }
  std::int64_t after = 0;
  for (bool bit : have) after += bit ? 1 : 0;
  record.bitfieldBase64 = base64Encode(PieceManager::encodeBitfield(have));
  log(ZarnLogLevel::info, "verify",
      "The last run stopped without saving: checked " + std::to_string(checked) + " piece(s) of '" +
          record.displayName + "' written since its last save, " + std::to_string(after - before) +
          " kept as verified");
}

}  // namespace zarn
