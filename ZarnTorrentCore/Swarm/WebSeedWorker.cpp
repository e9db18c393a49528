#include "ZarnTorrentCore/Swarm/WebSeedWorker.h"

#include <algorithm>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

std::int64_t WebSeedWorker::backoffSeconds(std::int64_t failures, std::int64_t seedCount) {
  if (seedCount < 1 || failures < seedCount) return 0;
  return std::min<std::int64_t>(2 * (failures / seedCount), maxBackoffSeconds);
}

Task<void> WebSeedWorker::run(Arguments a) {
  auto state = co_await asio::this_coro::cancellation_state;
  auto cancelled = [&state] { return state.cancelled() != asio::cancellation_type::none; };
  const auto executor = co_await asio::this_coro::executor;
  const auto& pieces = a.pieces;
  const auto metainfo = pieces->metainfo();
  const auto seedCount = static_cast<std::int64_t>(a.seeds.size());
  std::int64_t seedCursor = 0;
  std::int64_t seedFailures = 0;
  while (!cancelled()) {
    const auto next = co_await pieces->nextMissingPieceIndex();
    if (!next) {
      // What peers are fetching or what is being checked may still fail and come
      // back: look again shortly, so a stalled peer cannot stall the download for good.
      if (co_await pieces->isDownloadComplete()) co_return;
      try {
        co_await a.clock->sleepFor(std::chrono::seconds(1));
      } catch (...) {
        co_return;
      }
      continue;
    }
    bool failed = false;
    try {
      auto data = co_await a.client.fetchPiece(*next, *metainfo,
                                               a.seeds[static_cast<std::size_t>(seedCursor % seedCount)], a.throttle,
                                               a.proxy);
      // A stopped worker stores nothing more: the files may be on their way to
      // deletion or to another folder.
      if (cancelled()) co_return;
      auto result = co_await pieces->ingestCompletePiece(*next, std::move(data));
      if (result.kind == BlockIngestionResult::Kind::pieceCompleted && a.onPieceCompleted) {
        spawnTask(executor, a.onPieceCompleted(result.pieceIndex, result.pieceSize));
      }
      // A seed serving bytes that fail the check counts as failing, so the worker
      // moves on to the next seed and backs off rather than fetching the same bad
      // piece from it again at full speed for ever.
      failed = result.kind == BlockIngestionResult::Kind::pieceHashFailed;
    } catch (...) {
      failed = true;
    }
    if (!failed) {
      seedFailures = 0;
      continue;
    }
    seedFailures += 1;
    seedCursor = (seedCursor + 1) % seedCount;
    const auto wait = backoffSeconds(seedFailures, seedCount);
    if (wait == 0) continue;
    try {
      co_await a.clock->sleepFor(std::chrono::seconds(wait));
    } catch (...) {
      co_return;
    }
  }
}

}  // namespace zarn
