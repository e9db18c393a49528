#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t MiB = 1024 * 1024;

int openDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DiskIOCoordinatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<DiskIOCoordinator> make(std::int64_t cache, std::int64_t fds) {
    return std::make_shared<DiskIOCoordinator>(context.get_executor(), cache, fds);
  }
  template <typename T>
  T run(Task<T> task) {
    return test::runAwaitable(context, std::move(task));
  }
  // Checks and writes the torrent's first `count` pieces.
  void writePieces(DiskIOCoordinator& c, const test::SampleTorrent& t, const PieceStorageIO& io, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i)
      ASSERT_TRUE(run(c.verifyAndWritePiece(t.piece(i), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io)));
  }
  asio::io_context context;
  test::TempDir dir;
};

TEST_F(DiskIOCoordinatorTest, LimitsAreClampedUp) {
  EXPECT_EQ(run(make(1'000'000, 2)->stats()).maxCacheBytes, 4'194'304);
  EXPECT_EQ(run(make(4'194'305, 9)->stats()).maxCacheBytes, 4'194'305);
  auto c = make(64 * MiB, 64);
  run(c->setMaxCacheBytes(1));
  EXPECT_EQ(run(c->stats()).maxCacheBytes, 4'194'304);
  EXPECT_EQ(run(c->stats()).hitRatePercent(), 0.0);
  EXPECT_EQ(DiskCacheStats::empty().maxCacheBytes, 67'108'864);
}

TEST_F(DiskIOCoordinatorTest, VerifiesWritesAndReadsAcrossThreeFiles) {
  auto t = test::makeSampleTorrent("T", {{{"a"}, 20000}, {{"b"}, 9000}, {{"c"}, 40000}}, 32768);
  auto c = make(16 * MiB, 64);
  PieceStorageIO io(dir / "save");
  // A wrong hash writes nothing and counts nothing.
  SHA1Digest wrong{};
  EXPECT_FALSE(run(c->verifyAndWritePiece(t.piece(0), wrong, PieceIndex(0), t.metainfo, io)));
  EXPECT_FALSE(fs::exists(dir / "save/T/a"));
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i)
    EXPECT_TRUE(run(c->verifyAndWritePiece(t.piece(i), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io)));
  // With its files open, a piece that fails the check still writes nothing.
  EXPECT_FALSE(run(c->verifyAndWritePiece(Bytes(32768, 0xFF), t.metainfo->pieceHash(0), PieceIndex(0), t.metainfo, io)));
  std::ifstream written(dir / "save/T/a", std::ios::binary);
  std::string head(100, '\0');
  written.read(head.data(), 100);
  EXPECT_EQ(head, std::string(t.content.begin(), t.content.begin() + 100));
  auto s = run(c->stats());
  EXPECT_EQ(s.totalVerifiedWrites, t.metainfo->pieceCount());
  EXPECT_EQ(s.openFileDescriptors, 3);
  // Served from the cache.
  auto block = run(c->readBlock(PieceIndex(0), 16384, 16384, t.metainfo, io));
  EXPECT_EQ(block, Bytes(t.content.begin() + 16384, t.content.begin() + 32768));
  EXPECT_EQ(run(c->stats()).cacheHits, 1);
  // Past the end of a cached piece: no value, no miss.
  EXPECT_EQ(run(c->readBlock(PieceIndex(2), 0, 16384, t.metainfo, io)), std::nullopt);  // last piece is 3696 bytes
  EXPECT_EQ(run(c->stats()).cacheMisses, 0);
  // After dropping the cache the same block comes from disk.
  run(c->releaseResources(t.metainfo->infoHash.hexString(), std::nullopt));
  EXPECT_EQ(run(c->stats()).cachedBytes, 0);
  EXPECT_EQ(run(c->readBlock(PieceIndex(1), 100, 1000, t.metainfo, io)),
            Bytes(t.content.begin() + 32768 + 100, t.content.begin() + 32768 + 1100));
  s = run(c->stats());
  EXPECT_EQ(s.cacheMisses, 1);
  EXPECT_EQ(s.cacheHits, 1);
  EXPECT_DOUBLE_EQ(s.hitRatePercent(), 50.0);
  EXPECT_EQ(s.totalReadBytes, 16384 + 1000);
  EXPECT_EQ(s.cachedBytes, 32768);  // the whole piece was cached on the miss
}

TEST_F(DiskIOCoordinatorTest, LargePiecesAreWrittenButNotCached) {
  auto t = test::makeSampleTorrent("big", {{{"f"}, 5 * MiB}}, 8 * MiB, false);
  auto c = make(4 * MiB, 64);
  PieceStorageIO io(dir / "save");
  EXPECT_TRUE(run(c->verifyAndWritePiece(t.piece(0), t.metainfo->pieceHash(0), PieceIndex(0), t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).cachedBytes, 0);
  EXPECT_EQ(fs::file_size(dir / "save/big"), static_cast<std::uintmax_t>(5 * MiB));
}

TEST_F(DiskIOCoordinatorTest, MissCachesWholePieceOnlyWhenSmallEnough) {
  auto t = test::makeSampleTorrent("q", {{{"f"}, 8 * MiB}}, 4 * MiB, false);
  PieceStorageIO io(dir / "save");
  io.write(t.content, PieceIndex(0), 0, *t.metainfo);
  for (auto [cache, expectCached] : {std::pair{16 * MiB, true}, std::pair{12 * MiB, false}}) {
    auto c = make(cache, 64);
    auto block = run(c->readBlock(PieceIndex(1), 0, 16384, t.metainfo, io));
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, Bytes(t.content.begin() + 4 * MiB, t.content.begin() + 4 * MiB + 16384));
    EXPECT_EQ(run(c->stats()).cachedBytes, expectCached ? 4 * MiB : 0) << cache;
  }
}

TEST_F(DiskIOCoordinatorTest, CacheEvictsTheLeastRecentlyUsedPiece) {
  auto t = test::makeSampleTorrent("lru", {{{"f"}, 6 * MiB}}, 1 * MiB, false);
  auto c = make(4 * MiB, 64);
  PieceStorageIO io(dir / "save");
  ASSERT_NO_FATAL_FAILURE(writePieces(*c, t, io, 4));
  // Touch piece 0 so piece 1 is now the oldest; adding piece 4 evicts piece 1.
  ASSERT_TRUE(run(c->readBlock(PieceIndex(0), 0, 10, t.metainfo, io)));
  ASSERT_TRUE(run(c->verifyAndWritePiece(t.piece(4), t.metainfo->pieceHash(4), PieceIndex(4), t.metainfo, io)));
  auto before = run(c->stats());
  EXPECT_EQ(before.cachedBytes, 4 * MiB);
  ASSERT_TRUE(run(c->readBlock(PieceIndex(0), 0, 10, t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).cacheMisses, before.cacheMisses);
  ASSERT_TRUE(run(c->readBlock(PieceIndex(1), 0, 10, t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).cacheMisses, before.cacheMisses + 1);
}

TEST_F(DiskIOCoordinatorTest, PiecesBeingDownloadedTakeTheirShareFromTheCache) {
  auto t = test::makeSampleTorrent("open", {{{"f"}, 6 * MiB}}, 1 * MiB, false);
  auto c = make(4 * MiB, 64);
  PieceStorageIO io(dir / "save");
  ASSERT_NO_FATAL_FAILURE(writePieces(*c, t, io, 4));
  EXPECT_EQ(run(c->stats()).cachedBytes, 4 * MiB);
  EXPECT_EQ(c->newPieceRoomBytes(), 4 * MiB);
  c->addOpenPieceBytes(2 * MiB);
  EXPECT_EQ(c->newPieceRoomBytes(), 2 * MiB);
  ASSERT_TRUE(run(c->verifyAndWritePiece(t.piece(4), t.metainfo->pieceHash(4), PieceIndex(4), t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).cachedBytes, 2 * MiB);
  // The oldest pieces went; the newest is served from the cache.
  const auto misses = run(c->stats()).cacheMisses;
  ASSERT_TRUE(run(c->readBlock(PieceIndex(4), 0, 10, t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).cacheMisses, misses);
  c->addOpenPieceBytes(-2 * MiB);
  EXPECT_EQ(c->newPieceRoomBytes(), 4 * MiB);
}

// A new piece takes over the oldest cached piece's buffer only when the budget has no
// room for it; the cache then no longer serves that piece, whatever the new owner writes.
TEST_F(DiskIOCoordinatorTest, NewPiecesTakeOverCachedBuffersOnlyWhenTheBudgetIsFull) {
  auto t = test::makeSampleTorrent("reuse", {{{"f"}, 6 * MiB}}, 1 * MiB, false);
  PieceStorageIO io(dir / "save");
  struct Case {
    std::int64_t cache;
    std::int64_t size;
    std::int64_t cachedAfter;
  };
  for (auto [cache, size, cachedAfter] : {Case{4 * MiB, 1 * MiB, 3 * MiB}, Case{4 * MiB, 1 * MiB - 16384, 3 * MiB},
                                          Case{8 * MiB, 1 * MiB, 4 * MiB},
                                          // Sizes no cached buffer fits: a fresh one, the cache still gives way.
                                          Case{4 * MiB, 1000, 3 * MiB}, Case{4 * MiB, 2 * MiB, 2 * MiB}}) {
    SCOPED_TRACE(std::to_string(cache) + " " + std::to_string(size));
    auto c = make(cache, 64);
    ASSERT_NO_FATAL_FAILURE(writePieces(*c, t, io, 4));
    auto buffer = c->takePieceBuffer(size);
    EXPECT_EQ(static_cast<std::int64_t>(buffer.size()), size);
    EXPECT_EQ(c->newPieceRoomBytes(), cache - size);  // the new piece counts at once
    EXPECT_EQ(run(c->stats()).cachedBytes, cachedAfter);
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    const auto misses = run(c->stats()).cacheMisses;
    EXPECT_EQ(run(c->readBlock(PieceIndex(0), 0, 4096, t.metainfo, io)),
              Bytes(t.content.begin(), t.content.begin() + 4096));
    EXPECT_EQ(run(c->stats()).cacheMisses, misses + (cachedAfter < 4 * MiB ? 1 : 0));
  }
}

TEST_F(DiskIOCoordinatorTest, DescriptorPoolClosesTheLeastRecentlyBorrowed) {
  std::vector<test::FileSpec> files;
  for (int i = 0; i < 10; ++i) files.push_back({{"f" + std::to_string(i)}, 16384});
  auto t = test::makeSampleTorrent("fds", files, 16384);
  auto c = make(16 * MiB, 8);
  PieceStorageIO io(dir / "save");
  int baseline = openDescriptorCount();
  for (std::int64_t i = 0; i < 10; ++i)
    ASSERT_TRUE(run(c->verifyAndWritePiece(t.piece(i), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).openFileDescriptors, 8);
  EXPECT_EQ(openDescriptorCount() - baseline, 8);  // no duplicate leaked
  run(c->releaseResources(t.metainfo->infoHash.hexString(), (dir / "save").string()));
  EXPECT_EQ(run(c->stats()).openFileDescriptors, 0);
  EXPECT_EQ(openDescriptorCount(), baseline);
}

// Opens run off the strand, so many calls race to open the same file: one
// descriptor ends up pooled, the others are closed, and every piece lands.
TEST_F(DiskIOCoordinatorTest, ConcurrentFirstOpensOfOneFilePoolOneDescriptor) {
  auto t = test::makeSampleTorrent("race", {{{"one"}, 64 * 16384}}, 16384);
  auto c = make(16 * MiB, 8);
  PieceStorageIO io(dir / "save");
  int baseline = openDescriptorCount();
  std::vector<Task<bool>> writes;
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i)
    writes.push_back(c->verifyAndWritePiece(t.piece(i), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io));
  for (bool ok : run(whenAll(std::move(writes)))) EXPECT_TRUE(ok);
  EXPECT_EQ(run(c->stats()).openFileDescriptors, 1);
  EXPECT_EQ(openDescriptorCount() - baseline, 1);
  run(c->closeAll());
  std::vector<Task<std::optional<Bytes>>> reads;
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i)
    reads.push_back(c->readBlock(PieceIndex(i), 100, 50, t.metainfo, io));
  auto blocks = run(whenAll(std::move(reads)));
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i) {
    ASSERT_TRUE(blocks[i]);
    const Bytes piece = t.piece(i);
    EXPECT_EQ(*blocks[i], Bytes(piece.begin() + 100, piece.begin() + 150)) << i;
  }
  EXPECT_EQ(openDescriptorCount() - baseline, 1);
}

// The torrent's files are released (as before a move or a delete) while a piece is
// being written to one of them: the write still lands in the file it started on, and
// the file is closed once the write is done, not before.
TEST_F(DiskIOCoordinatorTest, ReleasedDescriptorStaysOpenUntilTheWriteInFlightEnds) {
  auto t = test::makeSampleTorrent("held", {{{"f"}, 2 * 16384}}, 16384, false);
  auto c = make(16 * MiB, 8);
  PieceStorageIO io(dir / "save");
  const int baseline = openDescriptorCount();
  writePieces(*c, t, io, 1);  // the file is pooled for writing
  c->setWriteDelay(std::chrono::milliseconds(300));
  auto write = [](Task<bool> verifyAndWrite, bool& ok) -> Task<void> { ok = co_await std::move(verifyAndWrite); };
  bool written = false;
  std::vector<Task<void>> both;
  both.push_back(
      write(c->verifyAndWritePiece(t.piece(1), t.metainfo->pieceHash(1), PieceIndex(1), t.metainfo, io), written));
  both.push_back(c->releaseResources(t.metainfo->infoHash.hexString(), (dir / "save").string()));
  run(whenAll(std::move(both)));
  EXPECT_TRUE(written);
  EXPECT_EQ(io.read(PieceIndex(1), 0, 16384, *t.metainfo), t.piece(1));
  run(c->closeAll());
  EXPECT_EQ(openDescriptorCount(), baseline);
}

TEST_F(DiskIOCoordinatorTest, ReleaseMatchesWholeFolderNamesOnly) {
  auto a = test::makeSampleTorrent("x", {{{"x"}, 100}}, 16384, false, 1);
  auto b = test::makeSampleTorrent("y", {{{"y"}, 100}}, 16384, false, 2);
  auto c = make(16 * MiB, 64);
  PieceStorageIO ioA(dir / "dl"), ioB(dir / "dl-other");
  ASSERT_TRUE(run(c->verifyAndWritePiece(a.piece(0), a.metainfo->pieceHash(0), PieceIndex(0), a.metainfo, ioA)));
  ASSERT_TRUE(run(c->verifyAndWritePiece(b.piece(0), b.metainfo->pieceHash(0), PieceIndex(0), b.metainfo, ioB)));
  run(c->releaseResources("unknown", (dir / "dl").string()));
  auto s = run(c->stats());
  EXPECT_EQ(s.openFileDescriptors, 1);  // "dl-other" merely starts with the same letters
  EXPECT_EQ(s.cachedBytes, 200);        // no piece of "unknown" was cached
  run(c->closeAll());
  s = run(c->stats());
  EXPECT_EQ(s.openFileDescriptors, 0);
  EXPECT_EQ(s.cachedBytes, 0);
  EXPECT_EQ(s.totalVerifiedWrites, 2);  // counters survive
}

TEST_F(DiskIOCoordinatorTest, ReadOnlyDescriptorIsReopenedForWriting) {
  auto t = test::makeSampleTorrent("rw", {{{"f"}, 32768}}, 16384, false);
  PieceStorageIO io(dir / "save");
  io.write(t.piece(0), PieceIndex(0), 0, *t.metainfo);
  auto c = make(4 * MiB, 8);
  // Reading pools the file read-only; a later verified write must still succeed.
  ASSERT_TRUE(run(c->readBlock(PieceIndex(0), 0, 100, t.metainfo, io)));
  EXPECT_TRUE(run(c->verifyAndWritePiece(t.piece(1), t.metainfo->pieceHash(1), PieceIndex(1), t.metainfo, io)));
  EXPECT_EQ(run(c->stats()).openFileDescriptors, 1);
  EXPECT_TRUE(run(c->flush((dir / "save").string())));
  EXPECT_EQ(io.read(PieceIndex(1), 0, 16384, *t.metainfo), t.piece(1));
}

TEST_F(DiskIOCoordinatorTest, ConcurrentWritersOfManyPieces) {
  auto t = test::makeSampleTorrent("many", {{{"a"}, 300000}, {{"b"}, 300000}}, 16384);
  auto c = make(64 * MiB, 64);
  PieceStorageIO io(dir / "save");
  auto results = run([&]() -> Task<std::vector<bool>> {
    std::vector<Task<bool>> tasks;
    for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i)
      tasks.push_back(c->verifyAndWritePiece(t.piece(i), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io));
    co_return co_await whenAll(std::move(tasks));
  }());
  for (bool r : results) EXPECT_TRUE(r);
  EXPECT_EQ(io.read(PieceIndex(0), 0, t.metainfo->totalLength, *t.metainfo), t.content);
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i)
    ASSERT_EQ(io.read(PieceIndex(i), 0, t.metainfo->pieceSize(i), *t.metainfo), t.piece(i));
}

// While a piece is still being downloaded, finished pieces are checked two at a time,
// and a lone one waits briefly for a partner: each piece of a pair (the short last
// one too) must get its own verdict, and only the good ones reach the file.
TEST_F(DiskIOCoordinatorTest, PiecesCheckedInPairsEachGetTheirOwnVerdict) {
  auto t = test::makeSampleTorrent("pairs", {{{"f"}, 8 * 16384 + 5000}}, 16384, false);
  auto c = make(64 * MiB, 64);
  PieceStorageIO io(dir / "save");
  c->addOpenPieceBytes(16384);
  const bool corrupt[] = {false, true, false, false, true, true, false, true, false};
  ASSERT_EQ(std::size(corrupt), static_cast<std::size_t>(t.metainfo->pieceCount()));
  auto results = run([&]() -> Task<std::vector<bool>> {
    std::vector<Task<bool>> tasks;
    for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i) {
      auto data = t.piece(i);
      if (corrupt[i]) data[data.size() / 2] ^= 1;
      tasks.push_back(c->verifyAndWritePiece(std::move(data), t.metainfo->pieceHash(i), PieceIndex(i), t.metainfo, io));
    }
    co_return co_await whenAll(std::move(tasks));
  }());
  c->addOpenPieceBytes(-16384);
  for (std::int64_t i = 0; i < t.metainfo->pieceCount(); ++i) {
    EXPECT_EQ(results[i], !corrupt[i]) << "piece " << i;
    const auto size = static_cast<std::size_t>(t.metainfo->pieceSize(i));
    EXPECT_EQ(io.read(PieceIndex(i), 0, size, *t.metainfo), corrupt[i] ? Bytes(size, 0) : t.piece(i)) << "piece " << i;
  }
  EXPECT_EQ(run(c->stats()).totalVerifiedWrites, 5);
}

// Set in the process that writes onto the small volume.
constexpr const char* kFullVolumeVariable = "ZARN_TEST_FULL_VOLUME";

// 0 when the write fails as a write error that says the disk is full, and nothing is
// counted or cached; then, the volume made read-only, when a new file fails saying so.
int writeOntoFullVolume(const fs::path& mountPoint) {
  auto t = test::makeSampleTorrent("full", {{{"f"}, 4 * MiB}}, 4 * MiB, false);
  asio::io_context context;
  auto c = std::make_shared<DiskIOCoordinator>(context.get_executor(), 16 * MiB, 8);
  PieceStorageIO io(mountPoint);
  try {
    test::runAwaitable(context,
                       c->verifyAndWritePiece(t.piece(0), t.metainfo->pieceHash(0), PieceIndex(0), t.metainfo, io));
    return 2;  // reported success on a full disk
  } catch (const FileIOError& e) {
    // In words, with the path; the file also travels beside it for the log.
    bool right = e.kind() == TorrentError::Kind::fileIOFailed &&
                 e.detail() == "the disk is full: could not write " + (mountPoint / "full").string() &&
                 e.file().filename() == "full";
    auto s = test::runAwaitable(context, c->stats());
    if (!right) fprintf(stderr, "unexpected error: %s\n", e.what());
    if (!right || s.cachedBytes != 0 || s.totalVerifiedWrites != 0) return 3;
  } catch (const std::exception& e) {
    fprintf(stderr, "unexpected failure: %s\n", e.what());
    return 4;
  }
  // A volume with files open for writing cannot be made read-only.
  test::runAwaitable(context, c->closeAll());
  if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 5;
  auto other = test::makeSampleTorrent("other", {{{"g"}, 16384}}, 16384, false);
  try {
    test::runAwaitable(context, c->verifyAndWritePiece(other.piece(0), other.metainfo->pieceHash(0), PieceIndex(0),
                                                       other.metainfo, io));
    return 6;
  } catch (const FileIOError& e) {
    if (e.detail() == "the disk is read-only: could not open " + (mountPoint / "other").string()) return 0;
    fprintf(stderr, "unexpected error: %s\n", e.what());
    return 7;
  }
}

// A full disk must surface as a write error, never as a failed hash check.
TEST(DiskIOCoordinatorFullDisk, NoSpaceIsAWriteError) {
  if (const char* mountPoint = std::getenv(kFullVolumeVariable)) _exit(writeOntoFullVolume(mountPoint));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  test::TempDir dir;
  auto mountPoint = dir / "small";
  fs::create_directories(mountPoint);
  const int status = test::runSelfOnSmallTmpfs("DiskIOCoordinatorFullDisk.NoSpaceIsAWriteError", kFullVolumeVariable,
                                               mountPoint, "2m");
  if (status == 77) GTEST_SKIP() << "cannot mount tmpfs here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zarn
