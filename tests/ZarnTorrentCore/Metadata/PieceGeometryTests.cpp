// Piece geometry: piece sizes, blocks, and the pieces and file slices a range of
// bytes covers, with the short last piece, the short last block and zero-byte files.

#include "ZarnTorrentCore/Metadata/PieceGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "tests/ZarnTorrentCore/support/IndexLiterals.h"

namespace zarn {
namespace {

using Span = PieceGeometry::PieceSpan;
using Slice = PieceGeometry::FileSlice;
using namespace test;

// Three full pieces take 96 of the 100 bytes, which leaves 4 for the last one.
static_assert(PieceGeometry(100, 32, 4).pieceSize(3_piece) == 4, "usable in constant expressions");

TEST(PieceGeometry, PieceSizesAndPositions) {
  struct Case {
    const char* name;
    std::int64_t total, pieceLength, count;
    std::vector<std::int64_t> sizes;
  };
  const std::vector<Case> cases = {
      {"short last piece", 100, 32, 4, {32, 32, 32, 4}},
      {"exact multiple", 64, 32, 2, {32, 32}},
      {"one short piece", 10, 32, 1, {10}},
      {"no pieces", 0, 32, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PieceGeometry g(c.total, c.pieceLength, c.count);
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(g.pieceSize(PieceIndex(i)), c.sizes[static_cast<std::size_t>(i)]) << i;
      // Each piece must start where the sizes before it add up to, so the pieces leave no gap and
      // do not overlap.
      EXPECT_EQ(g.pieceStart(PieceIndex(i)), sum);
      sum += g.pieceSize(PieceIndex(i));
    }
    EXPECT_EQ(sum, c.total);
    // Indexes just outside either end have size 0 instead of being an error.
    EXPECT_EQ(g.pieceSize(PieceIndex(-1)), 0);
    EXPECT_EQ(g.pieceSize(PieceIndex(c.count)), 0);
  }
  // A piece length below one byte names no piece rather than dividing by zero.
  EXPECT_EQ(PieceGeometry(10, 0, 1).pieceSize(0_piece), 0);
  // The position lookup also has to avoid the division and falls back to the first piece.
  EXPECT_EQ(PieceGeometry(10, 0, 1).pieceAt(5), 0_piece);

  const PieceGeometry g(100, 32, 4);
  // Offsets are clamped into the valid pieces. Byte 31 is the last of piece 0 and 32 the first of
  // piece 1; 100 is already past the end but still gives piece 3, and a negative offset gives
  // piece 0.
  const std::pair<std::int64_t, std::int64_t> at[] = {{0, 0}, {31, 0}, {32, 1}, {99, 3}, {100, 3},
                                                      {std::numeric_limits<std::int64_t>::max(), 3}, {-5, 0}};
  for (auto [offset, piece] : at) EXPECT_EQ(g.pieceAt(offset), PieceIndex(piece)) << offset;
}

TEST(PieceGeometry, FilePiecesSkipZeroByteFiles) {
  const PieceGeometry g(100, 32, 4);
  struct Case {
    const char* name;
    std::int64_t offset, length;
    std::optional<Span> span;
  };
  // Spans include their last piece, so that piece is found from the last byte and not from the end
  // offset. A file at 0 with 32 bytes ends at byte 31 and stays in piece 0, while 4 bytes from
  // offset 30 reach byte 33 and touch pieces 0 and 1. A file without bytes has no last byte, hence
  // no span.
  const std::vector<Case> cases = {
      {"the whole torrent", 0, 100, Span{0_piece, 3_piece}},
      {"ends on a piece boundary", 0, 32, Span{0_piece, 0_piece}},
      {"starts on a piece boundary", 32, 1, Span{1_piece, 1_piece}},
      {"straddles a boundary", 30, 4, Span{0_piece, 1_piece}},
      {"the short last piece", 96, 4, Span{3_piece, 3_piece}},
      {"zero bytes inside", 40, 0, std::nullopt},
      {"zero bytes at the very end", 100, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(g.filePieces(c.offset, c.length), c.span) << c.name;
  // With no pieces there is nothing to cover, even when the requested length is not zero.
  EXPECT_FALSE(PieceGeometry(0, 32, 0).filePieces(0, 1));
}

TEST(PieceGeometry, BlocksOfAPiece) {
  struct Case {
    std::int64_t pieceSize;
    std::vector<std::int64_t> lengths;
  };
  // Blocks are 16384 bytes except for a shorter last one: 40000 minus two full blocks leaves 7232.
  // An exact multiple such as 32768 gets no extra empty block.
  const std::vector<Case> cases = {
      {16384, {16384}},
      {40000, {16384, 16384, 7232}},
      {32768, {16384, 16384}},
      {1, {1}},
      {0, {0}},  // an empty piece still has its one (empty) block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieceSize);
    ASSERT_EQ(PieceGeometry::blockCount(c.pieceSize), static_cast<std::int64_t>(c.lengths.size()));
    for (std::size_t b = 0; b < c.lengths.size(); ++b) {
      EXPECT_EQ(PieceGeometry::blockLength(c.pieceSize, static_cast<std::int64_t>(b)), c.lengths[b]) << b;
    }
    // The block just past the last one has length 0.
    EXPECT_EQ(PieceGeometry::blockLength(c.pieceSize, static_cast<std::int64_t>(c.lengths.size())), 0);
  }
  // One byte beyond two full blocks already needs a third.
  EXPECT_EQ(PieceGeometry(100000, 2 * 16384 + 1, 2).blocksPerPiece(), 3);
  // The ranges exclude their end: 0 to 10 and 5 to 20 share bytes 5 to 9. Ranges that touch or lie
  // apart give 0, not a negative number.
  EXPECT_EQ(PieceGeometry::overlap(0, 10, 5, 20), 5);
  EXPECT_EQ(PieceGeometry::overlap(0, 10, 10, 20), 0);
  EXPECT_EQ(PieceGeometry::overlap(0, 10, 30, 40), 0);
}

TEST(PieceGeometry, FileSlicesOfAByteRange) {
  // a: 10 bytes, an empty file, b: 30 bytes, another empty file at the end.
  auto file = [](std::int64_t id, std::int64_t offset, std::int64_t length) {
    TorrentFileDescriptor f;
    f.id = id;
    f.offset = offset;
    f.length = length;
    return f;
  };
  const std::vector<TorrentFileDescriptor> files = {file(0, 0, 10), file(1, 10, 0), file(2, 10, 30), file(3, 40, 0)};
  struct Case {
    const char* name;
    std::int64_t begin, end;
    std::vector<Slice> slices;
  };
  // A slice holds the file, the offset inside that file and a length. Range 5 to 25 takes the last
  // 5 bytes of the first file, then the first 15 of the third, which starts at 10. The empty file
  // also sits at 10 but yields no slice, so callers are not handed zero-length work. A range
  // beyond the last file gives an empty list.
  const std::vector<Case> cases = {
      {"across a file boundary", 5, 25, {{0_file, 5, 5}, {2_file, 0, 15}}},
      {"everything", 0, 40, {{0_file, 0, 10}, {2_file, 0, 30}}},
      {"from where the empty file sits", 10, 12, {{2_file, 0, 2}}},
      {"inside one file", 12, 20, {{2_file, 2, 8}}},
      {"the last byte", 39, 40, {{2_file, 29, 1}}},
      {"an empty range", 10, 10, {}},
      {"past the end", 40, 50, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PieceGeometry::fileSlices(files, c.begin, c.end), c.slices) << c.name;
}

}  // namespace
}  // namespace zarn
