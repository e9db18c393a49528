/*
 * Checks the per-piece flags that PieceRangeChecker returns for a small multi-file torrent on
 * disk. Each case writes the sample into a fresh temporary folder, damages it, then compares the
 * flags from one call over the whole torrent, from calls for single pieces and from a run reaching
 * past the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Pieces of 16384 over a.bin [0, 20000), empty.bin, sub/b.bin [20000, 60000), c.bin [60000, 70000):
// piece 0 in a; 1 across a and b; 2 in b; 3 across b and c; 4 in c.
test::SampleTorrent sample() {
  return test::makeSampleTorrent("T", {{{"a.bin"}, 20000}, {{"empty.bin"}, 0}, {{"sub", "b.bin"}, 40000},
                                       {{"c.bin"}, 10000}},
                                 16384);
}

void flipByte(const fs::path& file, std::int64_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write.
  f.seekp(offset);
  // XOR with a nonzero value changes any byte, so the piece's hash can't still match.
  f.put(static_cast<char>(c ^ 0x5a));
}

TEST(PieceRangeChecker, FlagsEachPieceOfTheRunByItsFilesAndItsHash) {
  const auto t = sample();
  ASSERT_EQ(t.metainfo->pieceCount(), 5);
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> damage;
    std::vector<std::uint8_t> expected;
  };
  // Byte 20000 of b is torrent byte 40000, inside piece 2 [32768, 49152). Cutting c to 9999 loses
  // only torrent byte 69999, so piece 4 fails while piece 3, ending 5536 bytes into c, still
  // passes.
  const std::vector<Case> cases = {
      {"all there", [](const fs::path&) {}, {1, 1, 1, 1, 1}},
      {"a byte changed in b", [](const fs::path& root) { flipByte(root / "sub/b.bin", 20000); }, {1, 1, 0, 1, 1}},
      {"b missing", [](const fs::path& root) { fs::remove(root / "sub/b.bin"); }, {1, 0, 0, 0, 1}},
      {"c short", [](const fs::path& root) { ASSERT_EQ(::truncate((root / "c.bin").c_str(), 9999), 0); },
       {1, 1, 1, 1, 0}},
      {"a is a folder", [](const fs::path& root) {
         fs::remove(root / "a.bin");
         fs::create_directories(root / "a.bin");
       }, {0, 0, 1, 1, 1}},
      {"b is a link", [](const fs::path& root) {
         // The link leads to the unchanged bytes, so the zeros come from the link itself, not from
         // a hash mismatch.
         fs::rename(root / "sub/b.bin", root / "elsewhere.bin");
         fs::create_symlink(root / "elsewhere.bin", root / "sub/b.bin");
       }, {1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::writeSampleFiles(t, dir / "save");
    c.damage(dir / "save/T");
    PieceStorageIO storage(dir / "save");
    EXPECT_EQ(PieceRangeChecker::check(*t.metainfo, storage, PieceIndex(0), 5), c.expected) << c.name;
    // Any run gives the same flags for its pieces.
    std::vector<std::uint8_t> pieceByPiece;
    for (std::int64_t i = 0; i < 5; ++i) {
      pieceByPiece.push_back(PieceRangeChecker::check(*t.metainfo, storage, PieceIndex(i), 1)[0]);
    }
    EXPECT_EQ(pieceByPiece, c.expected) << c.name;
    // Asking for 10 pieces from piece 3 gives two flags, for pieces 3 and 4.
    EXPECT_EQ(PieceRangeChecker::check(*t.metainfo, storage, PieceIndex(3), 10),
              std::vector<std::uint8_t>(c.expected.begin() + 3, c.expected.end()))
        << c.name << ": a run past the last piece stops there";
  }
}

}  // namespace
}  // namespace zarn
