#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"
#include "tests/ZarnTorrentCore/support/HybridTorrent.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PieceStorageIO, RootPathEndsInExactlyOneSlash) {
  EXPECT_EQ(PieceStorageIO("/tmp/save").canonicalRootPath(), "/tmp/save/");
  EXPECT_EQ(PieceStorageIO("/tmp/save/").canonicalRootPath(), "/tmp/save/");
  EXPECT_EQ(PieceStorageIO("/tmp/./x/../save").canonicalRootPath(), "/tmp/save/");
}

TEST(PieceStorageIO, ResolvesOnlyInsideTheSaveFolder) {
  PieceStorageIO io("/data/save");
  struct Case {
    std::vector<std::string> components;
    std::optional<std::string> path;   // resolved path, or
    std::optional<std::string> error;  // the unsafe-path detail
  } cases[] = {
      {{"Movie", "a.mkv"}, "/data/save/Movie/a.mkv", {}},
      {{"single.iso"}, "/data/save/single.iso", {}},
      {{"Movie", "\x01name\n"}, "/data/save/Movie/_name_", {}},  // control characters replaced
      {{}, {}, "/data/save"},                                  // the folder itself
      {{"Movie", ".."}, {}, ".."},
      {{"."}, {}, "."},
      {{"Movie", ""}, {}, ""},
      {{"a/b"}, {}, "a/b"},
      {{"/etc/passwd"}, {}, "/etc/passwd"},
      {{"a\\b"}, {}, "a\\b"},
  };
  for (const auto& c : cases) {
    TorrentFileDescriptor file;
    file.pathComponents = c.components;
    if (c.path) {
      EXPECT_EQ(io.resolvedURL(file), fs::path(*c.path));
    } else {
      EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::unsafeFilePath, [&] { (void)io.resolvedURL(file); }),
                *c.error);
    }
  }
}

TEST(PieceStorageIO, CutsSpansIntoFileSlices) {
  auto t = test::makeSampleTorrent(
      "T", {{{"a"}, 640}, {{"empty"}, 0}, {{"b"}, 320}, {{"c"}, 1280}, {{"d"}, 0}}, 1024);  // total 2240
  PieceStorageIO io("/s");
  struct Case {
    std::int64_t piece, begin, length;
    std::vector<FileSpanSlice> expected;
  } cases[] = {
      {0,
       0,
       1024,
       {{FileIndex(0), "/s/T/a", 0, 640, 0}, {FileIndex(2), "/s/T/b", 0, 320, 640}, {FileIndex(3), "/s/T/c", 0, 64, 960}}},
      {0, 512, 256, {{FileIndex(0), "/s/T/a", 512, 128, 0}, {FileIndex(2), "/s/T/b", 0, 128, 128}}},
      {1, 0, 1024, {{FileIndex(3), "/s/T/c", 64, 1024, 0}}},
      {2, 0, 192, {{FileIndex(3), "/s/T/c", 1088, 192, 0}}},  // ends exactly at the total
      {1, 5, 0, {}},
  };
  for (const auto& c : cases) {
    auto slices = io.slices(PieceIndex(c.piece), c.begin, c.length, *t.metainfo);
    EXPECT_EQ(slices, c.expected) << c.piece << "/" << c.begin << "/" << c.length;
    std::int64_t sum = 0;
    for (auto& s : slices) sum += s.length;
    EXPECT_EQ(sum, c.length);
  }
  for (auto [piece, begin, length, text] :
       std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>>{
           {2, 0, 193, "Byte span [2048..<2241] out of bounds (2240)"},
           {0, -1, 1, "Byte span [-1..<0] out of bounds (2240)"},
           {0, 0, -1, "Byte span [0..<-1] out of bounds (2240)"}}) {
    EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::fileIOFailed,
                                       [&] { (void)io.slices(PieceIndex(piece), begin, length, *t.metainfo); }),
              text);
  }
  // A span whose start cannot be represented is out of bounds, not undefined.
  EXPECT_THROW((void)io.slices(PieceIndex(INT64_MAX / 2), 0, 1, *t.metainfo), TorrentError);
}

// Paths are remembered per file position: a table whose file there has another name,
// asked of the same storage or a copy, must still get its own path, and an unsafe one
// must fail every time.
TEST(PieceStorageIO, RememberedPathsFollowTheTableAskedFor) {
  auto first = test::makeSampleTorrent("T", {{{"a"}, 640}, {{"b"}, 384}}, 1024);
  auto second = test::makeSampleTorrent("U", {{{"x"}, 640}, {{"y"}, 384}}, 1024);
  PieceStorageIO io("/s");
  const auto copy = io;
  auto paths = [](const std::vector<FileSpanSlice>& slices) {
    std::vector<std::string> out;
    for (const auto& slice : slices) out.push_back(slice.fileURL.string());
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(paths(io.slices(PieceIndex(0), 0, 1024, *first.metainfo)),
              (std::vector<std::string>{"/s/T/a", "/s/T/b"}));
    EXPECT_EQ(paths(copy.slices(PieceIndex(0), 0, 1024, *second.metainfo)),
              (std::vector<std::string>{"/s/U/x", "/s/U/y"}));
  }
  auto unsafe = *first.metainfo;
  unsafe.files[1].pathComponents = {"T", ".."};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::unsafeFilePath,
                                       [&] { (void)io.slices(PieceIndex(0), 0, 1024, unsafe); }),
              "..");
  }
  EXPECT_EQ(paths(io.slices(PieceIndex(0), 0, 1024, *first.metainfo)), (std::vector<std::string>{"/s/T/a", "/s/T/b"}));
}

// A storage makes its cache of paths at its first copy or lookup; copies taken of a
// fresh one on many threads at once (each disk job takes one) make it once between them, and
// each writes and reads its own piece.
TEST(PieceStorageIO, CopiesOfAFreshStorageTakenOnManyThreadsAtOnceWriteAndRead) {
  test::TempDir dir;
  constexpr int kThreads = 8;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 4 * 16384}, {{"sub", "b"}, 4 * 16384}}, 16384);
  for (int round = 0; round < 3; ++round) {
    const PieceStorageIO io(dir / ("save" + std::to_string(round)));
    std::atomic<int> ready{0};
    std::vector<std::optional<Bytes>> read(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        const auto copy = io;
        copy.write(t.piece(i), PieceIndex(i), 0, *t.metainfo);
        read[static_cast<std::size_t>(i)] = copy.read(PieceIndex(i), 0, 16384, *t.metainfo);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(read[static_cast<std::size_t>(i)], t.piece(i)) << round << " " << i;
    EXPECT_EQ(io.read(PieceIndex(5), 0, 16384, *t.metainfo), t.piece(5));
    EXPECT_EQ(slurp(dir / ("save" + std::to_string(round)) / "T/sub/b"),
              std::string(t.content.begin() + 4 * 16384, t.content.end()));
  }
}

TEST(PieceStorageIO, WritesAndReadsAcrossFiles) {
  test::TempDir dir;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 10000}, {{"sub", "b"}, 30000}, {{"c"}, 25000}}, 16384);
  PieceStorageIO io(dir / "save");
  // Nothing on disk yet: no value, no error.
  EXPECT_EQ(io.read(PieceIndex(0), 0, 100, *t.metainfo), std::nullopt);
  EXPECT_EQ(io.read(PieceIndex(0), 0, 0, *t.metainfo), Bytes{});
  // Write the last piece first: folders and files appear, earlier bytes are a hole.
  auto last = t.metainfo->pieceCount() - 1;
  io.write(t.piece(last), PieceIndex(last), 0, *t.metainfo);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "save/T/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 25000);
  EXPECT_EQ(io.read(PieceIndex(0), 0, 100, *t.metainfo), std::nullopt);  // file "a" does not exist yet
  for (std::int64_t i = 0; i < last; ++i) io.write(t.piece(i), PieceIndex(i), 0, *t.metainfo);
  for (std::int64_t i = 0; i <= last; ++i)
    EXPECT_EQ(io.read(PieceIndex(i), 0, t.metainfo->pieceSize(i), *t.metainfo), t.piece(i));
  EXPECT_EQ(slurp(dir / "save/T/sub/b"), std::string(t.content.begin() + 10000, t.content.begin() + 40000));
  // A file shorter than the span reads as "not there yet".
  ASSERT_EQ(::truncate((dir / "save/T/c").c_str(), 100), 0);
  EXPECT_EQ(io.read(PieceIndex(last), 0, t.metainfo->pieceSize(last), *t.metainfo), std::nullopt);
}

// Padding of a v1+v2 torrent made by python3-libtorrent: its bytes are hashed as
// zeros but never stored, so writes drop them, reads and checks see zeros, and
// nothing at a padding path is looked at, kept or deleted.
TEST(PieceStorageIO, PaddingIsNeverOnDiskYetReadsAsZeros) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  auto hybrid = test::makeHybridTorrent(dir / "source", "H", {{"a.bin", 100001}, {"sub/b.bin", 1697}, {"c.bin", 5000}},
                                        16384);
  ASSERT_TRUE(hybrid);
  const auto& meta = *hybrid->metainfo;
  ASSERT_GT(meta.paddingLength, 0);
  PieceStorageIO io(dir / "save");
  for (std::int64_t i = 0; i < meta.pieceCount(); ++i) io.write(hybrid->piece(i), PieceIndex(i), 0, meta);
  EXPECT_TRUE(hybrid->storedExactlyUnder(dir / "save"));
  EXPECT_FALSE(fs::exists(dir / "save/H/.pad"));
  for (std::int64_t i = 0; i < meta.pieceCount(); ++i) {
    auto read = io.read(PieceIndex(i), 0, meta.pieceSize(i), meta);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(sha1(*read), meta.pieceHash(static_cast<std::size_t>(i))) << i;
  }
  // A span wholly inside padding reads as zeros without any file.
  const auto& firstPad = *std::find_if(meta.files.begin(), meta.files.end(), [](auto& f) { return f.isPadding; });
  EXPECT_EQ(io.read(PieceIndex(firstPad.offset / meta.pieceLength), firstPad.offset % meta.pieceLength, 100, meta),
            Bytes(100, 0));
  EXPECT_EQ(PieceRangeChecker::check(meta, io, PieceIndex(0), meta.pieceCount()),
            std::vector<std::uint8_t>(static_cast<std::size_t>(meta.pieceCount()), 1));
  std::vector<fs::path> shortFiles;
  const std::vector<bool> all(static_cast<std::size_t>(meta.pieceCount()), true);
  EXPECT_EQ(io.piecesMissingFromDisk(meta, all, shortFiles), std::vector<bool>(all.size(), false));
  EXPECT_TRUE(shortFiles.empty());

  // Someone's file at a padding path is none of the torrent's business.
  fs::create_directories(dir / "save/H/.pad");
  std::ofstream(dir / "save/H/.pad" / fs::path(firstPad.relativePath()).filename()) << "someone's";
  const auto report = io.removeDownloadedFiles(meta, PieceStorageIO::filesWithVerifiedData(meta, all));
  EXPECT_EQ(report.removedFiles, 3);
  EXPECT_TRUE(report.keptFiles.empty());
  EXPECT_EQ(report.failure, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "save/H/a.bin"));
  EXPECT_FALSE(fs::exists(dir / "save/H/sub"));
  EXPECT_EQ(slurp(dir / "save/H/.pad" / fs::path(firstPad.relativePath()).filename()), "someone's");
}

TEST(PieceStorageIO, SymlinksInsideTheSaveFolderCannotRedirectData) {
  test::TempDir dir;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 20000}, {{"sub", "b"}, 20000}}, 16384);
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "save/T");
  std::ofstream(dir / "outside/victim") << "precious";
  // A folder of the torrent that is really a link elsewhere, and a file that is a link.
  fs::create_directory_symlink(dir / "outside", dir / "save/T/sub");
  fs::create_symlink(dir / "outside/victim", dir / "save/T/a");
  PieceStorageIO io(dir / "save");
  for (std::int64_t piece : {0, 1, 2}) {
    auto detail = test::torrentErrorDetail(TorrentError::Kind::fileIOFailed,
                                           [&] { io.write(t.piece(piece), PieceIndex(piece), 0, *t.metainfo); });
    // Piece 1 begins in "a", whose link stops the write first.
    const auto file = piece < 2 ? dir / "save/T/a" : dir / "save/T/sub/b";
    EXPECT_EQ(detail, "a link stands where a file or folder should be: could not open " + file.string());
  }
  EXPECT_EQ(slurp(dir / "outside/victim"), "precious");
  EXPECT_FALSE(fs::exists(dir / "outside/b"));
  EXPECT_THROW((void)io.read(PieceIndex(0), 0, 100, *t.metainfo), TorrentError);
}

// Only regular files hold torrent data: a FIFO in a file's place is refused at once
// with the open error, for reads and writes alike, and never waited on.
TEST(PieceStorageIO, NonRegularFilesAreRefusedWithoutBlocking) {
  test::TempDir dir;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 20000}, {{"b"}, 20000}}, 16384);
  PieceStorageIO io(dir / "save");
  test::PlantedFifo fifo(dir / "save/T/a");
  fs::create_directories(dir / "save/T/b");  // a folder where a file belongs
  for (std::int64_t piece : {0, 2}) {
    const std::string name = piece == 0 ? "a" : "b";
    const auto file = (dir / "save/T" / name).string();
    EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::fileIOFailed,
                                       [&] { (void)io.read(PieceIndex(piece), 0, 100, *t.metainfo); }),
              "something other than a plain file stands where a file should be: could not open " + file);
    // Opened for writing, a folder refuses by its own error.
    EXPECT_EQ(test::torrentErrorDetail(TorrentError::Kind::fileIOFailed,
                                       [&] { io.write(t.piece(piece), PieceIndex(piece), 0, *t.metainfo); }),
              (piece == 0 ? "something other than a plain file stands where a file should be"
                          : "a folder stands where a file should be") +
                  std::string(": could not open ") + file);
  }
  EXPECT_FALSE(fifo.blockedAnOpen());
  struct stat st{};
  ASSERT_EQ(::lstat((dir / "save/T/a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A failed positional read or write says what happened and where; the file also
// travels beside it for the log.
TEST(PieceStorageIO, PositionalIOErrorsCarryTheFileApart) {
  test::TempDir dir;
  std::ofstream(dir / "data") << "0123456789";
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int readOnly = ::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_GE(readOnly, 0);
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  struct Case {
    std::string text;
    std::function<void()> io;
  } cases[] = {
      {"a folder stands where a file should be: could not read ",
       [&] { (void)PieceStorageIO::readFully(folder, buffer, 4, 0, dir / "sub/a.bin"); }},
      {"bad file descriptor: could not write ",
       [&] { PieceStorageIO::writeFully(readOnly, buffer, 4, 0, dir / "sub/a.bin"); }},
  };
  for (const auto& c : cases) {
    try {
      c.io();
      ADD_FAILURE() << c.text << ": no error";
    } catch (const FileIOError& e) {
      EXPECT_EQ(e.kind(), TorrentError::Kind::fileIOFailed);
      EXPECT_EQ(e.detail(), c.text + (dir / "sub/a.bin").string());
      EXPECT_EQ(e.file(), dir / "sub/a.bin");
    }
  }
  ::close(folder);
  ::close(readOnly);
}

// Pieces written out of order into one file, each checked for the file's size, its
// bytes, and the disk it uses: a piece past the end makes the file exactly as long as
// it reaches, and what nothing was written to stays a hole. Empty when all is well.
std::string writeOutOfOrder(const fs::path& folder) {
  constexpr std::int64_t kPiece = 256 * 1024;
  // Four whole pieces and a short last one, still long enough to be reserved.
  auto t = test::makeSampleTorrent("f.bin", {{{"f.bin"}, 4 * kPiece + 100 * 1024}}, kPiece, false);
  PieceStorageIO io(folder);
  const auto file = folder / "f.bin";
  std::string failures;
  auto check = [&](const char* step, std::int64_t size, std::int64_t writtenBytes,
                   std::initializer_list<std::int64_t> had) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return failures += std::string(step) + ": no file; ", void();
    if (st.st_size != size) failures += std::string(step) + ": size " + std::to_string(st.st_size) + "; ";
    // A little room for the file system's own bookkeeping, far less than one piece.
    if (st.st_blocks * 512 > writtenBytes + 64 * 1024)
      failures += std::string(step) + ": " + std::to_string(st.st_blocks * 512) + " bytes on disk; ";
    for (auto piece : had) {
      if (io.read(PieceIndex(piece), 0, t.metainfo->pieceSize(piece), *t.metainfo) != t.piece(piece))
        failures += std::string(step) + ": piece " + std::to_string(piece) + " differs; ";
    }
  };
  const auto total = t.metainfo->totalLength;
  io.write(t.piece(2), PieceIndex(2), 0, *t.metainfo);
  check("past the end", 3 * kPiece, kPiece, {2});
  io.write(t.piece(4), PieceIndex(4), 0, *t.metainfo);
  check("the short last piece", total, total - 4 * kPiece + kPiece, {2, 4});
  io.write(t.piece(0), PieceIndex(0), 0, *t.metainfo);
  io.write(t.piece(2), PieceIndex(2), 0, *t.metainfo);  // again, over itself
  check("into the hole", total, total - 4 * kPiece + 2 * kPiece, {0, 2, 4});
  // A small write within a piece not had yet, too small to be reserved.
  Bytes small(1000, 0x5a);
  io.write(small, PieceIndex(3), 7, *t.metainfo);
  check("a small write", total, total - 4 * kPiece + 2 * kPiece + 4096, {0, 2, 4});
  if (io.read(PieceIndex(3), 7, 1000, *t.metainfo) != small) failures += "the small write differs; ";
  if (io.read(PieceIndex(1), 0, kPiece, *t.metainfo) != Bytes(kPiece, 0)) failures += "the hole is not zeros; ";
  return failures;
}

// The kernel answers every fallocate as a file system without it would.
bool refuseFallocate() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Writes reserve their range before they fill it; where the file system refuses (or
// has no such thing), they are written all the same.
TEST(PieceStorageIO, PiecesWrittenOutOfOrderKeepTheFileExactAndSparse) {
  test::TempDir dir;
  struct Case {
    const char* name;
    fs::path folder;
    bool refused;
  };
  std::vector<Case> cases{{"the temporary folder", dir / "plain", false}, {"refused", dir / "refused", true}};
  // tmpfs reserves memory rather than disk blocks.
  char memory[] = "/dev/shm/zarn-writes-XXXXXX";
  const bool inMemory = ::mkdtemp(memory) != nullptr;
  if (inMemory) cases.push_back({"/dev/shm", fs::path(memory) / "shm", false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      EXPECT_EQ(writeOutOfOrder(c.folder), "");
      continue;
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      std::string failures = "the refusal could not be set up";
      if (refuseFallocate()) {
        fs::create_directories(c.folder);
        const int probe = ::open((c.folder / "probe").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        failures = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0 || errno != EOPNOTSUPP
                       ? "fallocate was not refused"
                       : writeOutOfOrder(c.folder);
      }
      (void)!::write(report[1], failures.data(), failures.size());
      _exit(0);
    }
    ::close(report[1]);
    std::string failures;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, "");
  }
  if (inMemory) fs::remove_all(memory);
}

// No piece ever writes a zero-length file: it is made on its own, with its folders,
// and removed with the torrent's other files.
TEST(PieceStorageIO, EmptyFilesAreMadeAndRemovedLikeTheOthers) {
  test::TempDir dir;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 100}, {{"sub", "deep", "empty"}, 0}, {{"kept"}, 0}}, 16384);
  PieceStorageIO io(dir / "save");
  const auto& files = t.metainfo->files;
  io.createEmptyFile(files[1]);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "save/T/sub/deep/empty").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An existing file keeps what it holds.
  std::ofstream(dir / "save/T/kept") << "user bytes";
  io.createEmptyFile(files[2]);
  EXPECT_EQ(slurp(dir / "save/T/kept"), "user bytes");
  // A link in the way is refused, not followed.
  fs::create_directories(dir / "outside");
  fs::remove(dir / "save/T/kept");
  fs::create_symlink(dir / "outside/made", dir / "save/T/kept");
  EXPECT_THROW(io.createEmptyFile(files[2]), TorrentError);
  EXPECT_FALSE(fs::exists(dir / "outside/made"));
  fs::remove(dir / "save/T/kept");

  io.write(t.piece(0), PieceIndex(0), 0, *t.metainfo);
  io.createEmptyFile(files[2]);
  io.removeDownloadedFiles(*t.metainfo, std::vector<bool>(files.size(), true));
  EXPECT_FALSE(fs::exists(dir / "save/T"));
}

TEST(PieceStorageIO, RemovalDeletesOnlyTheTorrentsOwnFiles) {
  test::TempDir dir;
  auto t = test::makeSampleTorrent("T", {{{"a"}, 100}, {{"sub", "deep", "b"}, 100}, {{"sub", "c"}, 100}}, 16384);
  PieceStorageIO io(dir / "save");
  io.write(t.piece(0), PieceIndex(0), 0, *t.metainfo);
  std::ofstream(dir / "save/T/sub/notes.txt") << "mine";  // the user's own file
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere/keep") << "keep";
  fs::create_directory_symlink(dir / "elsewhere", dir / "save/T/link");
  const std::vector<bool> all(3, true);
  auto report = io.removeDownloadedFiles(*t.metainfo, all);
  EXPECT_EQ(report.removedFiles, 3);
  EXPECT_FALSE(report.failure);
  EXPECT_TRUE(report.keptFiles.empty());
  EXPECT_EQ(io.removeDownloadedFiles(*t.metainfo, all).removedFiles, 0);  // nothing left to remove
  EXPECT_FALSE(fs::exists(dir / "save/T/a"));
  EXPECT_FALSE(fs::exists(dir / "save/T/sub/c"));
  EXPECT_FALSE(fs::exists(dir / "save/T/sub/deep"));  // emptied folder removed
  EXPECT_EQ(slurp(dir / "save/T/sub/notes.txt"), "mine");
  EXPECT_EQ(slurp(dir / "elsewhere/keep"), "keep");
  EXPECT_TRUE(fs::exists(dir / "save"));

  // Single-file torrent: only its file goes, never the save folder.
  auto single = test::makeSampleTorrent("one.iso", {{{"one.iso"}, 500}}, 16384, false);
  PieceStorageIO io2(dir / "save2");
  io2.write(single.piece(0), PieceIndex(0), 0, *single.metainfo);
  std::ofstream(dir / "save2/other") << "x";
  io2.removeDownloadedFiles(*single.metainfo, {true});
  EXPECT_FALSE(fs::exists(dir / "save2/one.iso"));
  EXPECT_TRUE(fs::exists(dir / "save2/other"));
}

// A path of the table may hold a file the torrent never wrote (a folder of the user's
// named like the torrent): only files with a verified piece, and empty files of
// empty entries, go; the rest are kept and named.
TEST(PieceStorageIO, RemovalKeepsFilesWithoutVerifiedData) {
  test::TempDir dir;
  // Pieces of 16 KiB: piece 0 covers a and the start of b, piece 2 only c.
  auto t = test::makeSampleTorrent("Documents", {{{"a"}, 10000}, {{"b"}, 20000}, {{"c"}, 10000}, {{"empty"}, 0}}, 16384);
  EXPECT_EQ(PieceStorageIO::filesWithVerifiedData(*t.metainfo, {true, false, false}),
            (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(PieceStorageIO::filesWithVerifiedData(*t.metainfo, {false, false, true}),
            (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(PieceStorageIO::filesWithVerifiedData(*t.metainfo, {}), (std::vector<bool>(4, false)));

  fs::create_directories(dir / "save/Documents");
  for (const char* name : {"a", "b", "c"}) std::ofstream(dir / "save/Documents" / name) << "taxes " << name;
  std::ofstream(dir / "save/Documents/empty") << "not empty";
  PieceStorageIO io(dir / "save");
  auto report = io.removeDownloadedFiles(*t.metainfo, PieceStorageIO::filesWithVerifiedData(*t.metainfo, {}));
  EXPECT_EQ(report.removedFiles, 0);
  EXPECT_EQ(report.keptFiles.size(), 4u);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(slurp(dir / "save/Documents" / name), std::string("taxes ") + name);

  std::ofstream(dir / "save/Documents/empty", std::ios::trunc).close();
  report = io.removeDownloadedFiles(*t.metainfo, PieceStorageIO::filesWithVerifiedData(*t.metainfo, {false, false, true}));
  EXPECT_EQ(report.removedFiles, 2);  // c and the empty file
  EXPECT_EQ(report.keptFiles, (std::vector<fs::path>{dir / "save/Documents/a", dir / "save/Documents/b"}));
  EXPECT_FALSE(fs::exists(dir / "save/Documents/c"));
  EXPECT_FALSE(fs::exists(dir / "save/Documents/empty"));
}

// Files an older run wrote under names that kept control characters take today's names
// once, by a rename inside the save folder; nothing at the new names, nothing through a
// symlink and no file the torrent holds no verified data in is touched.
TEST(PieceStorageIO, FilesUnderEarlierNamesMoveToTodaysNames) {
  // Piece 0 covers a and the start of b; c lies in piece 2 alone.
  auto t = test::makeSampleTorrent("T\x01" "x", {{{"a"}, 10000}, {{"s\tub", "b"}, 20000}, {{"s\tub", "c"}, 10000}}, 16384);
  const std::vector<bool> all(3, true);
  const fs::path earlier[] = {"T\x01x/a", "T\x01x/s\tub/b", "T\x01x/s\tub/c"};
  const fs::path today[] = {"T_x/a", "T_x/s_ub/b", "T_x/s_ub/c"};
  // Writes each file's own bytes (as the older run would have) under its earlier name.
  auto writeEarlier = [&](const fs::path& save) {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& file = t.metainfo->files[i];
      fs::create_directories((save / earlier[i]).parent_path());
      std::ofstream(save / earlier[i], std::ios::binary)
          .write(reinterpret_cast<const char*>(t.content.data() + file.offset), file.length);
    }
  };
  auto contentOf = [&](std::size_t i) {
    const auto& file = t.metainfo->files[i];
    return std::string(reinterpret_cast<const char*>(t.content.data() + file.offset), static_cast<std::size_t>(file.length));
  };
  struct Case {
    const char* what;
    std::vector<bool> owned;
    std::function<void(const fs::path&)> prepare;
    std::int64_t moved;
    std::vector<bool> atToday;  // per file: found under today's name with its bytes afterwards
    std::vector<bool> atEarlier;
  };
  const Case cases[] = {
      {"all owned", all, {}, 3, {true, true, true}, {false, false, false}},
      {"only files with verified data", PieceStorageIO::filesWithVerifiedData(*t.metainfo, {true, false, false}), {}, 2,
       {true, true, false}, {false, false, true}},
      {"a file already at today's name stays, and so does the earlier one", all,
       [](const fs::path& save) {
         fs::create_directories(save / "T_x");
         std::ofstream(save / "T_x/a") << "newer";
       },
       2, {false, true, true}, {true, false, false}},
      {"an earlier name that is a symlink is left alone", all,
       [&](const fs::path& save) {
         fs::remove(save / earlier[0]);
         fs::create_symlink(save / earlier[1], save / earlier[0]);
       },
       2, {false, true, true}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto save = dir / "save";
    writeEarlier(save);
    if (c.prepare) c.prepare(save);
    PieceStorageIO io(save);
    EXPECT_EQ(io.moveFromEarlierNames(*t.metainfo, c.owned), c.moved);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(fs::exists(save / today[i]) && slurp(save / today[i]) == contentOf(i), c.atToday[i]);
      EXPECT_EQ(fs::is_regular_file(fs::symlink_status(save / earlier[i])) && slurp(save / earlier[i]) == contentOf(i),
                c.atEarlier[i]);
    }
    // Folders the moves emptied are gone; one still holding a file stays.
    const bool earlierLeft = std::find(c.atEarlier.begin(), c.atEarlier.end(), true) != c.atEarlier.end();
    if (!earlierLeft && c.moved == 3) {
      EXPECT_FALSE(fs::exists(save / "T\x01x"));
    }
    EXPECT_EQ(io.moveFromEarlierNames(*t.metainfo, c.owned), 0);  // once only
  }
  // Nothing to do for names without control characters.
  auto plain = test::makeSampleTorrent("P", {{{"a"}, 10}, {{"b"}, 10}}, 16384);
  EXPECT_TRUE(plain.metainfo->earlierDiskPaths().empty());
}

TEST(PieceStorageIO, FreeSpaceOfTheNearestExistingFolder) {
  test::TempHome home;
  auto existing = PieceStorageIO::availableDiskSpaceBytes(home.path().string());
  ASSERT_TRUE(existing);
  EXPECT_GT(*existing, 0);
  auto missing = PieceStorageIO::availableDiskSpaceBytes((home.path() / "not/yet/there").string());
  ASSERT_TRUE(missing);
  EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*existing), 64.0 * 1024 * 1024);
  EXPECT_TRUE(PieceStorageIO::availableDiskSpaceBytes("~/Downloads"));
}

}  // namespace
}  // namespace zarn
