// Block selection at swarm scale (µs per call of nextBlockRequests while the
// download progresses) and the throughput of the block path into verified pieces.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"

namespace {

using namespace zarn;
namespace fs = std::filesystem;

// Metadata only: piece digests are arbitrary, since selection never reads data.
std::shared_ptr<const TorrentMetainfo> largeMetainfo(std::int64_t pieces, std::int64_t pieceLength) {
  // A SHA-1 digest is 20 bytes, so 100,000 pieces need 2,000,000 bytes here.
  Bytes hashes(static_cast<std::size_t>(pieces) * 20, 0xAB);
  BencodeValue::List files;
  const std::int64_t fileCount = 50;
  // The last piece comes out 1000 bytes short: with 256 KiB pieces it holds 261,144 bytes, that is
  // 15 full blocks of 16,384 and one of 15,384, so selection also meets an odd length.
  std::int64_t total = pieces * pieceLength - 1000, left = total;
  for (std::int64_t f = 0; f < fileCount; ++f) {
    auto len = f == fileCount - 1 ? left : total / fileCount;
    left -= len;
    files.push_back(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
        {"length", BencodeValue::integer(len)},
        {"path", BencodeValue::list({BencodeValue::string("f" + std::to_string(f))})}}));
  }
  std::map<std::string, BencodeValue> info{{"name", BencodeValue::string("bench")},
                                           {"piece length", BencodeValue::integer(pieceLength)},
                                           {"pieces", BencodeValue::bytes(hashes)},
                                           {"files", BencodeValue::list(files)}};
  auto torrent = BencodeValue::dictionary(std::map<std::string, BencodeValue>{{"info", BencodeValue::dictionary(info)}});
  return std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(BencodeEncoder::encode(torrent)));
}

void BM_NextBlockRequests(benchmark::State& state) {
  const auto pieces = state.range(0);
  const auto peers = state.range(1);
  const bool sequential = state.range(2) != 0;
  auto metainfo = largeMetainfo(pieces, 256 * 1024);
  asio::io_context io;
  auto disk = std::make_shared<DiskIOCoordinator>(io.get_executor(), 16 << 20, 16);
  auto pm = PieceManager::create(io.get_executor(), metainfo, fs::temp_directory_path() / "zarn-bench-unused", disk,
                                 std::nullopt, {}, sequential);
  // The fixed seed gives the same bitfields on each run, so timings can be compared.
  std::mt19937 rng(7);
  std::vector<std::vector<bool>> bitfields;
  for (std::int64_t p = 0; p < peers; ++p) {
    std::vector<bool> bits(static_cast<std::size_t>(pieces));
    for (auto&& b : bits) b = rng() % 10 != 0;  // each peer has about 90 %
    bitfields.push_back(bits);
  }
  Bytes block(16384, 0);
  // The timing loop itself sits in the coroutine, since each call has to be awaited; io.run()
  // below drives it on this thread until it is done.
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        for (auto& bits : bitfields) co_await pm->peerReportedBitfield(bits);
        std::size_t peer = 0;
        std::int64_t blocks = 0;
        for (auto _ : state) {
          auto requests = co_await pm->nextBlockRequests(bitfields[peer], {}, 16);
          blocks += static_cast<std::int64_t>(requests.size());
          // Storing the answers is kept off the clock; only the selection call is measured.
          state.PauseTiming();
          // Answer every request so the download moves on as in a real swarm.
          for (const auto& r : requests) {
            auto result = co_await pm->ingestBlockFast(r.pieceIndex, r.begin, Bytes(block.begin(), block.begin() + r.length), "h");
            // The zero-filled blocks cannot match the 0xAB digests, so the result is given as true
            // without hashing; otherwise no piece could ever be completed.
            if (result.kind == BlockIngestionResult::Kind::readyForVerification)
              co_await pm->commitVerificationResult(r.pieceIndex, true);
          }
          state.ResumeTiming();
          peer = (peer + 1) % bitfields.size();
        }
        // Average blocks handed out per call; a value near 0 would show that the timing mostly
        // covers calls that found nothing to request.
        state.counters["blocksPerCall"] = benchmark::Counter(static_cast<double>(blocks) / static_cast<double>(state.iterations()));
      },
      asio::detached);
  io.run();
}
BENCHMARK(BM_NextBlockRequests)->Args({100'000, 65, 0})->Args({100'000, 65, 1})->Unit(benchmark::kMicrosecond);

void BM_IngestBlocksIntoVerifiedPieces(benchmark::State& state) {
  // 24 + 8 MiB make 128 pieces of 256 KiB, each exactly 16 blocks of 16,384 bytes, which lets the
  // loop below cut blocks without a check for a short last one.
  auto t = test::makeSampleTorrent("ingest", {{{"a"}, 24 << 20}, {{"b"}, 8 << 20}}, 256 * 1024);
  auto dir = fs::temp_directory_path() / ("zarn-ingest-bench-" + std::to_string(::getpid()));
  asio::io_context io;
  auto disk = std::make_shared<DiskIOCoordinator>(io.get_executor(), 64 << 20, 16);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty folder and a new manager, so no piece is already
    // present; this runs off the clock.
    fs::remove_all(dir);
    auto pm = PieceManager::create(io.get_executor(), t.metainfo, dir, disk, std::nullopt, {}, false);
    state.ResumeTiming();
    asio::co_spawn(
        io,
        [&, pm]() -> Task<void> {
          for (std::int64_t p = 0; p < t.metainfo->pieceCount(); ++p) {
            auto piece = t.piece(p);
            for (std::size_t b = 0; b < piece.size(); b += 16384) {
              Bytes data(piece.begin() + static_cast<std::ptrdiff_t>(b), piece.begin() + static_cast<std::ptrdiff_t>(b + 16384));
              co_await pm->ingestBlock(PieceIndex(p), static_cast<std::int64_t>(b), std::move(data));
            }
          }
          // The coordinator outlives the iteration while the folder is deleted before the next, so
          // the torrent's resources are released here, within the measured time.
          co_await disk->releaseResources(t.metainfo->infoHash.hexString(), std::nullopt);
        },
        asio::detached);
    // Needed from the second iteration on: after run() has run out of work the context stays
    // stopped, and another run() would return at once without starting the coroutine.
    io.restart();
    io.run();
    bytes += static_cast<std::int64_t>(t.content.size());
  }
  state.SetBytesProcessed(bytes);
  fs::remove_all(dir);
}
BENCHMARK(BM_IngestBlocksIntoVerifiedPieces)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
