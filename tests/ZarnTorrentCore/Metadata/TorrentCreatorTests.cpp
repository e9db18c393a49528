/*
 * Checks the making of torrents from files and folders: which entries are listed and in what
 * order, how piece length is chosen, what the metadata and magnet link carry, and how progress,
 * cancellation and errors come out. Tests write repeatable files into a temporary folder, run the
 * creator and inspect its result, often by decoding the produced bytes again. The last two tests
 * compare the outcome with mktorrent and libtorrent and are skipped where those tools are not
 * installed.
 */
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders and fills the file from a generator started by the seed. The same
// seed and size give the same bytes on each run, while different seeds give different content, so
// files hashed in the wrong order change the result.
void writeFile(const fs::path& p, std::size_t size, unsigned seed = 1) {
  fs::create_directories(p.parent_path());
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  // The unnamed stream is destroyed at the end of the statement, so the file is closed and
  // complete when the function returns.
  std::ofstream(p, std::ios::binary) << data;
}

Bytes readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
  // opened gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TorrentCreationOptions optionsFor(const fs::path& source) {
  TorrentCreationOptions options;
  options.sourceURL = source;
  return options;
}

// Returns the error creation raises, or nothing when it succeeds. Just TorrentError is caught, so
// another exception type, such as a cancellation, escapes and fails the test.
std::optional<TorrentError> creationError(const TorrentCreationOptions& options) {
  try {
    TorrentCreator::createBlocking(options);
  } catch (const TorrentError& e) {
    return e;
  }
  return std::nullopt;
}

std::vector<std::string> relativePaths(const TorrentMetainfo& meta) {
  std::vector<std::string> out;
  for (const auto& f : meta.files) out.push_back(f.relativePath());
  return out;
}

TEST(TorrentCreator, RecommendedPieceLength) {
  // Pairs of total size and expected piece length, placed on both sides of several limits. A limit
  // belongs to the larger piece length: one byte below 16 MiB still gives 16384, and exactly 16
  // MiB gives 65536. Zero and negative totals get the smallest length.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-1, 16384},          {0, 16384},
      {16777215, 16384},    {16777216, 65536},
      {67108864, 262144},   {268435456, 524288},
      {1073741823, 524288}, {1073741824, 1048576},
      {4294967296, 4194304}, {17179869183, 4194304},
      {17179869184, 8388608},
  };
  for (auto [total, length] : cases) EXPECT_EQ(TorrentCreator::recommendedPieceLength(total), length) << total;
}

TEST(TorrentCreator, Failures) {
  test::TempDir dir;
  // The folder's sole entry is one the walk leaves out, so the folder must be reported as holding
  // no files.
  writeFile(dir / "dsstore" / ".DS_Store", 10);
  writeFile(dir / "empties" / "a", 0);
  writeFile(dir / "empties" / "sub" / "b", 0);
  writeFile(dir / "empty.bin", 0);
  fs::create_directories(dir / "nothing" / "sub");
  // A backslash is an ordinary character in a Linux file name but a path separator on Windows, so
  // such a name would not mean the same path everywhere. The error carries the name itself.
  writeFile(dir / "back\\slash" / "x", 10);
  writeFile(dir / "big.bin", 10);

  auto created = [](std::string detail) { return TorrentError::creationFailed(std::move(detail)); };
  auto big = optionsFor(dir / "big.bin");
  // One byte more than 64 MiB. A length this large is refused, unlike one that is too small, which
  // is raised to the minimum.
  big.pieceLengthOverride = 67108864 + 1;
  struct Case {
    TorrentCreationOptions options;
    TorrentError error;
  };
  const Case cases[] = {
      {optionsFor(dir / "missing"), created("Source path does not exist: " + (dir / "missing").string())},
      {optionsFor(dir / "dsstore"), created("Directory contains no regular files")},
      {optionsFor(dir / "nothing"), created("Directory contains no regular files")},
      {optionsFor(dir / "empties"), created("Cannot create a torrent for empty (0-byte) content")},
      {optionsFor(dir / "empty.bin"), created("Cannot create a torrent for empty (0-byte) content")},
      {optionsFor(dir / "back\\slash"), TorrentError::unsafeFilePath("back\\slash")},
      {big, TorrentError::invalidMetainfo("Invalid 'info.piece length'")},
  };
  for (const auto& c : cases) EXPECT_EQ(creationError(c.options), c.error) << c.options.sourceURL;
}

// A file that holds fewer bytes than its size said when the source was listed (a
// kernel attribute file says 4096 and holds a line) fails: hashing what is there would
// describe content that does not match the lengths in the torrent.
TEST(TorrentCreator, FileShorterThanListedFails) {
  const fs::path attribute = "/sys/devices/system/cpu/online";
  std::error_code ec;
  // On failure file_size returns the largest value of its type, not 4096, so a missing path leads
  // to the skip as well.
  if (fs::file_size(attribute, ec) != 4096 || ec) GTEST_SKIP() << "no sysfs attribute file";
  EXPECT_EQ(creationError(optionsFor(attribute)),
            TorrentError::creationFailed("File changed while being read: " + attribute.string()));
}

TEST(TorrentCreator, FolderWalk) {
  test::TempDir dir;
  auto root = dir / "Share";
  writeFile(root / "b.txt", 100, 1);
  writeFile(root / "B.txt", 100, 2);
  writeFile(root / "a" / "z.bin", 100, 3);
  writeFile(root / "a.txt", 100, 4);
  writeFile(root / ".hidden", 100, 5);
  writeFile(root / ".DS_Store", 100, 6);
  writeFile(root / ".Trashes" / "gone", 100, 7);
  writeFile(root / "empty", 0);
  fs::create_directories(root / "emptydir");
  // Neither link is followed: the expected list has no entry for link.txt and nothing from the
  // folder outside the root.
  fs::create_symlink(root / "b.txt", root / "link.txt");
  writeFile(dir / "outside" / "secret", 100, 8);
  fs::create_directory_symlink(dir / "outside", root / "linkdir");

  auto result = TorrentCreator::createBlocking(optionsFor(root));
  EXPECT_TRUE(result.metainfo.isMultiFile);
  EXPECT_EQ(result.metainfo.name, "Share");
  // Paths are sorted as whole strings by byte value, so capitals come before small letters.
  // "a.txt" precedes "a/z.bin" because "." is 0x2E and "/" is 0x2F; sorting folder by folder could
  // give another order and with it another info hash.
  EXPECT_EQ(relativePaths(result.metainfo),
            (std::vector<std::string>{"Share/.hidden", "Share/B.txt", "Share/a.txt", "Share/a/z.bin", "Share/b.txt",
                                      "Share/empty"}));
  EXPECT_EQ(result.metainfo.files.back().length, 0);
  // Five files of 100 bytes are counted, and the empty file is listed but adds nothing. The system
  // entries and the links would have raised the sum.
  EXPECT_EQ(result.metainfo.totalLength, 500);

  // A folder with one file still gives a "files" list; a trailing "/" does not change the name.
  writeFile(dir / "one" / "only.bin", 50);
  auto one = TorrentCreator::createBlocking(optionsFor((dir / "one").string() + "/"));
  EXPECT_TRUE(one.metainfo.isMultiFile);
  EXPECT_EQ(relativePaths(one.metainfo), std::vector<std::string>{"one/only.bin"});
}

TEST(TorrentCreator, PieceLengthOverrideAndProgress) {
  test::TempDir dir;
  writeFile(dir / "f.bin", 40000);
  auto options = optionsFor(dir / "f.bin");
  std::vector<double> progress;
  auto result = TorrentCreator::createBlocking(options, [&](double f) { progress.push_back(f); });
  EXPECT_EQ(result.metainfo.pieceLength, 16384);
  // One report follows each piece: 0.4096, 0.8192, then 1.0 after the short last piece of 7232
  // bytes. The doubles are compared exactly, so each fraction must come from dividing the bytes
  // done by the total.
  EXPECT_EQ(progress, (std::vector<double>{16384.0 / 40000, 32768.0 / 40000, 1.0}));
  EXPECT_FALSE(result.metainfo.isMultiFile);

  // A length below 16384 is raised to that minimum, while 20000 is kept although it is not a power
  // of two.
  options.pieceLengthOverride = 1000;
  EXPECT_EQ(TorrentCreator::createBlocking(options).metainfo.pieceLength, 16384);
  options.pieceLengthOverride = 20000;
  EXPECT_EQ(TorrentCreator::createBlocking(options).metainfo.pieceLength, 20000);
}

// Pieces are hashed on many threads; each digest must still be the one of its own
// bytes, across file boundaries, whatever order the workers finish in.
TEST(TorrentCreator, ParallelHashingKeepsPieceOrder) {
  test::TempDir dir;
  Bytes all;
  // The sizes make pieces straddle files: the first piece holds the single byte of f0 and 16383
  // bytes of f1. Altogether there are 3609846 bytes, which is 220 whole pieces and a last one of
  // 5366 bytes.
  const std::vector<std::size_t> sizes{1, 70001, 16384, 3, 900000, 123457, 2500000};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The buffer is joined in creation order, so it matches the torrent only while that is also
    // the sorted order. With more than ten files, "f10" would sort before "f2" and the comparison
    // would break.
    auto file = dir / "set" / ("f" + std::to_string(i));
    writeFile(file, sizes[i], static_cast<unsigned>(i + 3));
    auto bytes = readAll(file);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  auto options = optionsFor(dir / "set");
  options.pieceLengthOverride = 16384;
  std::vector<double> progress;
  auto result = TorrentCreator::createBlocking(options, [&](double f) { progress.push_back(f); });
  const auto& meta = result.metainfo;
  // Rounds up to 221 pieces. This has to hold before the loop, which uses the count to index into
  // the joined bytes.
  ASSERT_EQ(meta.pieceCount(), static_cast<std::int64_t>((all.size() + 16383) / 16384));
  for (std::int64_t i = 0; i < meta.pieceCount(); ++i) {
    auto begin = static_cast<std::size_t>(i) * 16384;
    auto length = std::min<std::size_t>(16384, all.size() - begin);
    ASSERT_EQ(meta.pieceHash(static_cast<std::size_t>(i)), sha1(ByteView(all.data() + begin, length))) << i;
  }
  // One report per whole piece, rising, then the end.
  ASSERT_EQ(progress.size(), all.size() / 16384 + 1);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
  // The same bytes every time.
  auto again = TorrentCreator::createBlocking(options);
  // Compares the info dictionary alone, since the creation date outside it may differ between the
  // two runs.
  EXPECT_EQ(again.metainfo.rawInfoData, meta.rawInfoData);
}

TEST(TorrentCreator, TrackersCommentPrivateAndDates) {
  test::TempDir dir;
  writeFile(dir / "f.bin", 1000);
  auto options = optionsFor(dir / "f.bin");
  // Entries are trimmed and blank ones dropped, and each remaining tracker becomes a tier of its
  // own. Web seeds are cleaned the same way.
  options.trackers = {" http://a/announce ", "", "  ", "udp://b:80\n"};
  options.webSeeds = {"", " http://seed/ "};
  // Unlike a blank tracker, a comment made of spaces is kept as it is. Just the empty string,
  // tried at the end, leaves the key out.
  options.comment = "   ";
  options.isPrivate = true;
  auto result = TorrentCreator::createBlocking(options);
  const auto& meta = result.metainfo;
  EXPECT_EQ(meta.trackerTiers, (std::vector<std::vector<std::string>>{{"http://a/announce"}, {"udp://b:80"}}));
  EXPECT_EQ(meta.webSeeds, std::vector<std::string>{"http://seed/"});
  EXPECT_EQ(meta.comment, "   ");
  EXPECT_EQ(meta.createdBy, "ZarnTorrent by Halvorn");
  EXPECT_TRUE(meta.isPrivate);

  auto magnet = MagnetURI::parse(result.magnetURI);
  EXPECT_EQ(magnet.infoHash, meta.infoHash);
  EXPECT_EQ(magnet.displayName, "f.bin");
  EXPECT_EQ(magnet.trackers, (std::vector<std::string>{"http://a/announce", "udp://b:80"}));
  EXPECT_EQ(magnet.webSeeds, std::vector<std::string>{"http://seed/"});

  // "private" lives inside the info dictionary only.
  auto root = BencodeDecoder::decode(result.torrentData);
  EXPECT_EQ(root["private"], nullptr);
  // The lookup gives a pointer, null for a missing key, so the nested lookup has to name the
  // operator after an arrow.
  EXPECT_EQ(root["info"]->operator[]("private")->intValue(), 1);

  // The file carries whole seconds; everything else is the same.
  auto reparsed = TorrentMetainfo::parse(result.torrentData);
  auto expected = meta;
  expected.creationDate = std::chrono::time_point_cast<std::chrono::seconds>(*meta.creationDate);
  EXPECT_EQ(reparsed, expected);

  options.comment = "";
  EXPECT_EQ(BencodeDecoder::decode(TorrentCreator::createBlocking(options).torrentData)["comment"], nullptr);
}

TEST(TorrentCreator, CancellationStopsBetweenPiecesOfOneFile) {
  test::TempDir dir;
  writeFile(dir / "big.bin", 64 * 16384);
  auto options = optionsFor(dir / "big.bin");
  options.pieceLengthOverride = 16384;
  std::stop_source stop;
  int reports = 0;
  try {
    TorrentCreator::createBlocking(
        options,
        [&](double) {
          // The first report asks for the stop from inside the callback, while 63 of the 64 pieces
          // are still unreported.
          ++reports;
          stop.request_stop();
        },
        stop.get_token());
    FAIL() << "creation was not cancelled";
  } catch (const asio::system_error& e) {
    // The exception type covers other I/O failures too, so the error is also tested for being a
    // cancellation. The current exception is available just inside this handler.
    EXPECT_TRUE(isCancellation(std::current_exception()));
  }
  // A second report would mean that work went on after the stop was noticed.
  EXPECT_EQ(reports, 1);

  std::stop_source before;
  // A stop requested before the call must also end in an exception, not in a finished torrent.
  before.request_stop();
  EXPECT_THROW(TorrentCreator::createBlocking(options, {}, before.get_token()), asio::system_error);
}

TEST(TorrentCreator, RunsOffTheCallersThread) {
  test::TempDir dir;
  writeFile(dir / "f.bin", 5000);
  auto caller = std::this_thread::get_id();
  std::thread::id worker;
  // The callback notes the thread it runs on, which shows where the hashing happens. The value is
  // read after the awaitable has completed, so the two threads do not touch it at the same time.
  auto result = test::runAwaitable(TorrentCreator::create(optionsFor(dir / "f.bin"), [&](double) {
    worker = std::this_thread::get_id();
  }));
  EXPECT_NE(worker, caller);
  EXPECT_EQ(result.metainfo.totalLength, 5000);
}

// The same content and piece length give the same info hash as an independent tool.
TEST(TorrentCreator, MatchesMktorrent) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent not installed";
  test::TempDir dir;
  writeFile(dir / "single.bin", 1'000'000, 1);
  // The names probe the sort order both tools must agree on: a capital first letter, and the
  // folder "a" beside the file "a.bin". The empty file has to be listed by both.
  writeFile(dir / "multi" / "Zeta.bin", 70000, 2);
  writeFile(dir / "multi" / "a" / "b.bin", 12345, 3);
  writeFile(dir / "multi" / "a.bin", 99999, 4);
  writeFile(dir / "multi" / "a" / "empty", 0);
  writeFile(dir / "multi" / "c" / "d" / "e.bin", 200000, 5);
  // The number is the exponent of the piece length, as mktorrent takes it: 15 means 32768 bytes
  // and 18 means 262144. The private flag varies too because it is part of the info dictionary and
  // changes the hash.
  for (auto [source, exponent, isPrivate] : std::vector<std::tuple<std::string, int, bool>>{
           {"single.bin", 15, false}, {"single.bin", 18, true}, {"multi", 15, false}, {"multi", 17, true}}) {
    SCOPED_TRACE(source + " 2^" + std::to_string(exponent));
    auto out = dir / (source + std::to_string(exponent) + ".torrent");
    // "-d" leaves out the creation date and "-a" sets the tracker; both lie outside the info
    // dictionary and do not affect the hash.
    std::string command = "mktorrent -d " + std::string(isPrivate ? "-p " : "") + "-l " + std::to_string(exponent) +
                          " -a http://127.0.0.1:1/announce -o '" + out.string() + "' '" + (dir / source).string() +
                          "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto theirs = TorrentMetainfo::parse(readAll(out));

    auto options = optionsFor(dir / source);
    options.pieceLengthOverride = std::int64_t{1} << exponent;
    options.isPrivate = isPrivate;
    options.trackers = {"http://127.0.0.1:1/announce"};
    auto ours = TorrentCreator::createBlocking(options);
    EXPECT_EQ(ours.metainfo.infoHash, theirs.infoHash);
    // The hash is computed from these bytes, so comparing them as well tells a difference in
    // content from one in hashing.
    EXPECT_EQ(ours.metainfo.rawInfoData, theirs.rawInfoData);
  }
}

// An independent client accepts our file and finds the source data complete.
TEST(TorrentCreator, LibtorrentRechecksOurTorrentAsComplete) {
  if (std::system("/usr/bin/python3 -c 'import libtorrent' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-libtorrent not installed";
  test::TempDir dir;
  writeFile(dir / "data" / "Share" / "one.bin", 300000, 1);
  writeFile(dir / "data" / "Share" / "sub" / "two.bin", 123457, 2);
  writeFile(dir / "data" / "Share" / "sub" / "zero", 0);
  writeFile(dir / "data" / "solo.bin", 777777, 3);
  for (std::string name : {"Share", "solo.bin"}) {
    SCOPED_TRACE(name);
    // The source is one level below the "data" folder, which the script receives as save path.
    // libtorrent adds the torrent's own name to that path and so finds the original files.
    auto options = optionsFor(dir / "data" / name);
    options.trackers = {"http://127.0.0.1:1/announce"};
    options.webSeeds = {"http://127.0.0.1:2/"};
    auto result = TorrentCreator::createBlocking(options);
    auto torrentPath = dir / (name + ".torrent");
    // Written as raw bytes with an explicit size, since bencoded data holds zero bytes. The
    // temporary stream closes the file before Python reads it.
    std::ofstream(torrentPath, std::ios::binary).write(reinterpret_cast<const char*>(result.torrentData.data()),
                                                        static_cast<std::streamsize>(result.torrentData.size()));
    auto script = dir / "check.py";
    // The script first checks that libtorrent computes the same info hash, then forces a recheck
    // of the files on disk. Listening is limited to the loopback address and peer discovery is
    // off, so the data has to come from disk. It polls for up to 60 seconds and exits with 0 once
    // the state is finished or seeding and progress is 1000000 parts per million.
    std::ofstream(script) << R"PY(import sys, time, libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
assert str(ti.info_hashes().v1) == sys.argv[3], (str(ti.info_hashes().v1), sys.argv[3])
s = lt.session({"listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "alert_mask": 0})
h = s.add_torrent({"ti": ti, "save_path": sys.argv[2], "flags": lt.torrent_flags.paused})
h.force_recheck()
h.resume()
deadline = time.time() + 60
while time.time() < deadline:
    st = h.status()
    if st.state in (lt.torrent_status.seeding, lt.torrent_status.finished) and st.progress_ppm == 1000000:
        print("complete")
        sys.exit(0)
    time.sleep(0.05)
print("incomplete", h.status().progress_ppm)
sys.exit(1)
)PY";
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + torrentPath.string() + "' '" +
                          (dir / "data").string() + "' " + result.metainfo.infoHash.hexString();
    // The exit code carries the verdict: a failed assertion in the script, an incomplete recheck
    // or a timeout all give a nonzero status.
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

}  // namespace
}  // namespace zarn
