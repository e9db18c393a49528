// Creator hashing throughput beside mktorrent (all cores and one thread) on the same
// file, and parsing of a large .torrent. The file size comes from ZARN_BENCH_CREATOR_BYTES
// (default 2 GiB); the file is written once per run under $TMPDIR and removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace {

namespace fs = std::filesystem;
using namespace zarn;

// Equals mktorrent's -l 20 below (2^20 bytes); change both together, or the two tools hash
// different piece sizes.
constexpr std::int64_t kPieceLength = 1 << 20;

std::int64_t sourceBytes() {
  const char* env = std::getenv("ZARN_BENCH_CREATOR_BYTES");
  // Shifts a 64-bit 2, since 2 << 30 does not fit in a 32-bit int. A set variable must be a
  // number, as stoll throws otherwise.
  return env ? std::stoll(env) : (std::int64_t{2} << 30);
}

struct SourceFile {
  fs::path dir;
  fs::path file;
  SourceFile() {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp ? tmp : "/tmp") / ("zarn-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "source.bin";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    // State of a xorshift generator, which must not start at zero, or it would yield zeros
    // forever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::int64_t written = 0; written < sourceBytes(); written += static_cast<std::int64_t>(block.size())) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      // Cuts the last write to size: for 1,500,000 bytes the writes are 1,048,576 and 451,424,
      // while written still grows by a full block and ends the loop.
      auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), sourceBytes() - written);
      out.write(block.data(), n);
    }
  }
  ~SourceFile() { fs::remove_all(dir); }
};

SourceFile& source() {
  // Built on first use, so a run that filters out the hashing benchmarks writes no file, and
  // destroyed at normal exit, which removes the folder.
  static SourceFile file;
  return file;
}

void BM_CreatorHashing(benchmark::State& state) {
  TorrentCreationOptions options;
  options.sourceURL = source().file;
  options.pieceLengthOverride = kPieceLength;
  for (auto _ : state) benchmark::DoNotOptimize(TorrentCreator::createBlocking(options));
  state.SetBytesProcessed(state.iterations() * sourceBytes());
}

void runMktorrent(benchmark::State& state, unsigned threads) {
  auto out = source().dir / "mk.torrent";
  std::string command = "mktorrent -d -l 20 -t " + std::to_string(threads) + " -a http://127.0.0.1:1/announce -o '" +
                        out.string() + "' '" + source().file.string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    // mktorrent refuses to replace an existing output file, so without this the second iteration
    // would fail.
    fs::remove(out);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mktorrent failed or is not installed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * sourceBytes());
}

void BM_MktorrentAllCores(benchmark::State& state) { runMktorrent(state, std::thread::hardware_concurrency()); }
void BM_MktorrentOneThread(benchmark::State& state) { runMktorrent(state, 1); }

// 100,000 pieces over 10,000 files in three levels of folders.
Bytes largeTorrent() {
  constexpr int kFiles = 10000;
  constexpr std::int64_t kPieces = 100000;
  constexpr std::int64_t kPiece = 16384;
  std::int64_t total = kPieces * kPiece;
  BencodeValue::List files;
  std::int64_t perFile = total / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    // 1,638,400,000 bytes over 10,000 files is 163,840 each, ten whole pieces; the last file takes
    // any remainder should the constants change.
    std::int64_t length = i == kFiles - 1 ? total - perFile * (kFiles - 1) : perFile;
    // File 1234 becomes dir1/sub12/file-1234.bin: 1000 files per dir, 100 per sub.
    BencodeValue::List path{BencodeValue::string("dir" + std::to_string(i / 1000)),
                            BencodeValue::string("sub" + std::to_string(i / 100)),
                            BencodeValue::string("file-" + std::to_string(i) + ".bin")};
    files.push_back(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
        {"length", BencodeValue::integer(length)}, {"path", BencodeValue::list(std::move(path))}}));
  }
  // The digest string must hold 20 bytes for each of the 100,000 pieces that the file lengths add
  // up to, 2,000,000 bytes in all.
  auto info = BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"name", BencodeValue::string("large")},
      {"piece length", BencodeValue::integer(kPiece)},
      {"pieces", BencodeValue(Bytes(static_cast<std::size_t>(kPieces) * 20, 0x5A))},
      {"files", BencodeValue::list(std::move(files))}});
  return BencodeEncoder::encode(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"announce", BencodeValue::string("http://127.0.0.1:1/announce")}, {"info", std::move(info)}}));
}

void BM_ParseLargeTorrent(benchmark::State& state) {
  // Built once, since the library may call this function several times while it looks for a
  // suitable iteration count.
  static const Bytes data = largeTorrent();
  for (auto _ : state) benchmark::DoNotOptimize(TorrentMetainfo::parse(data));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// Wall time for all three hashing runs, because mktorrent works in a child process whose CPU time
// the benchmark's own clock does not see.
BENCHMARK(BM_CreatorHashing)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MktorrentAllCores)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MktorrentOneThread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ParseLargeTorrent)->Unit(benchmark::kMillisecond);

}  // namespace
