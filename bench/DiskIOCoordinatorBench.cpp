// Verify-and-write throughput of the disk coordinator with four torrents writing at
// once, beside the SHA-1 speed of one core on the same machine in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"

namespace {

using namespace zarn;
// Together with kPieces this gives each torrent 64 × 256 KiB = 16 MiB, so one iteration over four
// torrents writes 64 MiB.
constexpr std::int64_t kPiece = 256 * 1024;
constexpr std::int64_t kPieces = 64;

void BM_SHA1OneCore(benchmark::State& state) {
  Bytes data(kPiece, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(sha1(data));
  state.SetBytesProcessed(state.iterations() * kPiece);
}
BENCHMARK(BM_SHA1OneCore);

void BM_VerifyAndWriteFourTorrents(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(::getpid()));
  std::vector<test::SampleTorrent> torrents;
  for (std::uint32_t t = 0; t < 4; ++t)
    torrents.push_back(test::makeSampleTorrent("t" + std::to_string(t), {{{"data.bin"}, kPiece * kPieces}}, kPiece,
                                               false, t + 1));
  for (auto _ : state) {
    // A context whose run() has returned stays stopped until restart(), so each iteration builds a
    // new one, with a coordinator bound to it.
    asio::io_context context;
    auto coordinator = std::make_shared<DiskIOCoordinator>(context.get_executor(), 64 << 20, 64);
    std::vector<Task<bool>> writes;
    for (std::size_t t = 0; t < torrents.size(); ++t) {
      // A folder per torrent index: all four name their file data.bin and would otherwise write
      // over each other.
      PieceStorageIO io(dir / std::to_string(t));
      for (std::int64_t i = 0; i < kPieces; ++i)
        writes.push_back(coordinator->verifyAndWritePiece(torrents[t].piece(i), torrents[t].metainfo->pieceHash(i),
                                                          PieceIndex(i), torrents[t].metainfo, io));
    }
    auto all = whenAll(std::move(writes));
    auto future = asio::co_spawn(context, std::move(all), asio::use_future);
    // Runs the handlers on this thread and returns once no work is left, so get() below does not
    // block; it would rethrow an exception from the joined writes.
    context.run();
    for (bool ok : future.get())
      if (!ok) state.SkipWithError("a piece failed to verify");
  }
  state.SetBytesProcessed(state.iterations() * 4 * kPieces * kPiece);
  std::filesystem::remove_all(dir);
}
// Wall time, because the default CPU time of this thread would leave out waits for the disk.
BENCHMARK(BM_VerifyAndWriteFourTorrents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
