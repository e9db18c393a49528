#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ZarnTorrentCore/Storage/BlockPicker.h"
#include "tests/ZarnTorrentCore/support/IndexLiterals.h"

namespace zarn {
namespace {

using namespace test;

constexpr std::int64_t kBlock = PieceGeometry::blockSize;

// The owner's side of a choice: per-piece states the test sets by hand.
struct Pieces {
  explicit Pieces(std::int64_t n)
      : have(static_cast<std::size_t>(n), 0),
        wanted(static_cast<std::size_t>(n), 1),
        verifying(static_cast<std::size_t>(n), 0),
        weight(static_cast<std::size_t>(n), 2) {}
  [[nodiscard]] BlockPicker::PieceStates states() const {
    std::int64_t left = 0;
    for (std::size_t i = 0; i < have.size(); ++i) left += wanted[i] && !have[i] ? 1 : 0;
    return {have, wanted, verifying, weight, left};
  }
  std::vector<std::uint8_t> have, wanted, verifying;
  std::vector<std::int64_t> weight;
};

std::vector<bool> allTrue(std::int64_t n) {
  return std::vector<bool>(static_cast<std::size_t>(n), true);
}

std::vector<std::int64_t> piecesOf(const std::vector<BlockRequest>& requests) {
  std::vector<std::int64_t> out;
  for (const auto& r : requests) {
    if (out.empty() || out.back() != r.pieceIndex.raw()) out.push_back(r.pieceIndex.raw());
  }
  return out;
}

const MonoTime t0{std::chrono::hours(1)};

// Ten pieces of two blocks, the last one a single short block.
const PieceGeometry tenPieces(9 * 2 * kBlock + 1000, 2 * kBlock, 10);

TEST(BlockPicker, OrderOfNewPiecesFollowsWindowThenWeightThenModeOrRarity) {
  struct Case {
    const char* name;
    bool sequential;
    std::vector<std::int64_t> rarity;  // peers having each piece
    std::vector<std::int64_t> weights;
    std::int64_t streamOffset;  // -1: no window
    std::vector<std::int64_t> expected;
  };
  const std::vector<std::int64_t> flat(10, 1), even(10, 2);
  const std::vector<Case> cases = {
      {"rarest first, ties by index", false, {3, 3, 1, 2, 2, 1, 3, 3, 3, 3}, even, -1, {2, 5, 3, 4}},
      {"sequential: first, last, then in order", true, {3, 3, 1, 2, 2, 1, 3, 3, 3, 3}, even, -1, {0, 9, 1, 2}},
      {"higher weight before rarity", false, flat, {2, 2, 2, 2, 2, 2, 7, 2, 7, 2}, -1, {6, 8, 0, 1}},
      // The window holds pieces 4 and 5 (lookahead 1) and the file's last piece.
      {"stream window before weight", false, flat, {2, 7, 2, 2, 2, 2, 2, 2, 2, 2}, 4 * 2 * kBlock, {4, 5, 9, 1}},
  };
  for (const auto& c : cases) {
    BlockPicker picker(tenPieces);
    picker.setSequential(c.sequential);
    for (std::int64_t i = 0; i < 10; ++i) {
      for (std::int64_t k = 0; k < c.rarity[static_cast<std::size_t>(i)]; ++k) picker.addHave(PieceIndex(i));
    }
    Pieces pieces(10);
    pieces.weight = c.weights;
    if (c.streamOffset >= 0) picker.setStreamWindow(0, tenPieces.totalLength(), c.streamOffset, 1);
    // Seven blocks need four pieces of two blocks each.
    auto got = picker.pick(pieces.states(), allTrue(10), {}, 7, t0);
    EXPECT_EQ(got.size(), 7u) << c.name;
    EXPECT_EQ(piecesOf(got), c.expected) << c.name;
  }
}

TEST(BlockPicker, SkipsPiecesThePeerLacksOrThatAreHadUnwantedOrBeingVerified) {
  BlockPicker picker(tenPieces);
  Pieces pieces(10);
  pieces.have[0] = 1;
  pieces.wanted[1] = 0;
  pieces.verifying[2] = 1;
  auto peer = allTrue(10);
  peer[3] = false;
  auto got = picker.pick(pieces.states(), peer, {}, 4, t0);
  EXPECT_EQ(piecesOf(got), (std::vector<std::int64_t>{4, 5}));
  // A peer with a shorter bitfield than the torrent is asked only for what it names.
  BlockPicker other(tenPieces);
  EXPECT_EQ(piecesOf(other.pick(pieces.states(), std::vector<bool>{true, true, true, true}, {}, 4, t0)),
            (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(other.pick(pieces.states(), {}, {}, 4, t0).empty());
}

TEST(BlockPicker, NewPiecesAreFoundBetweenRunsOfHadPieces) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> have;
    std::vector<std::int64_t> expected;  // the new pieces of a pick of up to 19 blocks
  };
  const std::vector<Case> cases = {
      {"had prefix", {1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, {6, 7, 8, 9}},
      {"runs between gaps", {1, 1, 0, 1, 1, 1, 0, 1, 0, 1}, {2, 6, 8}},
      {"only the last missing", {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {9}},
      {"only the first missing", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0}},
      {"all had", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}},
  };
  for (const auto& c : cases) {
    BlockPicker picker(tenPieces);
    Pieces pieces(10);
    pieces.have = c.have;
    EXPECT_EQ(piecesOf(picker.pick(pieces.states(), allTrue(10), {}, 19, t0)), c.expected) << c.name;
  }
}

TEST(BlockPicker, StartedPiecesAreFinishedFirstAndTheShortLastBlockHasItsOwnLength) {
  BlockPicker picker(tenPieces);
  Pieces pieces(10);
  auto first = picker.pick(pieces.states(), allTrue(10), {}, 1, t0);
  ASSERT_EQ(first, (std::vector<BlockRequest>{{0_piece, 0, kBlock}}));
  EXPECT_TRUE(picker.isActive(0_piece));
  // Piece 0 is started, so its second block comes before any rarer piece.
  picker.addHave(0_piece);
  picker.addHave(0_piece);
  auto next = picker.pick(pieces.states(), allTrue(10), {}, 1, t0);
  EXPECT_EQ(next, (std::vector<BlockRequest>{{0_piece, kBlock, kBlock}}));

  BlockPicker last(tenPieces);
  auto only9 = std::vector<bool>(10, false);
  only9[9] = true;
  EXPECT_EQ(last.pick(pieces.states(), only9, {}, 5, t0), (std::vector<BlockRequest>{{9_piece, 0, 1000}}));
}

TEST(BlockPicker, RequestedBlocksComeBackAfterTheTimeoutOrARelease) {
  BlockPicker picker(tenPieces);
  Pieces pieces(10);
  auto peer = std::vector<bool>(10, false);
  peer[0] = peer[1] = true;
  auto asked = picker.pick(pieces.states(), peer, {}, 4, t0);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_TRUE(
      picker.pick(pieces.states(), peer, {}, 4, t0 + BlockPicker::requestTimeout - std::chrono::seconds(1)).empty());

  picker.release({asked[1]});
  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 4, t0 + std::chrono::seconds(1)),
            (std::vector<BlockRequest>{asked[1]}));

  // After the time-out every block is offered again, except those the peer already has in flight.
  auto later = t0 + std::chrono::seconds(1) + BlockPicker::requestTimeout;
  auto again = picker.pick(pieces.states(), peer, {asked[0]}, 4, later);
  EXPECT_EQ(again, (std::vector<BlockRequest>{asked[1], asked[2], asked[3]}));

  // A release for a piece or block that is not started changes nothing (asked[0], in flight
  // above, was not marked again and is past its time-out).
  picker.release({{7_piece, 0, kBlock}, {0_piece, 99 * kBlock, kBlock}});
  EXPECT_TRUE(picker.pick(pieces.states(), peer, {asked[0]}, 4, later).empty());
}

// A started piece remembers how far its blocks are all taken; requests that time out, a
// release and a block this peer still has in flight must each still be found.
TEST(BlockPicker, BlocksTakenEarlierInAPieceComeBackAfterLaterOnesWereAsked) {
  // Eight pieces of eight blocks (not yet the endgame); the peer has only piece 0.
  const PieceGeometry eightPieces(64 * kBlock, 8 * kBlock, 8);
  BlockPicker picker(eightPieces);
  Pieces pieces(8);
  auto peer = std::vector<bool>(8, false);
  peer[0] = true;
  auto block = [](std::int64_t b) { return BlockRequest{0_piece, b * kBlock, kBlock}; };
  using Blocks = std::vector<BlockRequest>;
  const auto timeout = BlockPicker::requestTimeout;
  const auto t5 = t0 + std::chrono::seconds(5);

  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 3, t0), (Blocks{block(0), block(1), block(2)}));
  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 3, t5), (Blocks{block(3), block(4), block(5)}));
  // Blocks 0 to 2 timed out; this peer still has block 0 in flight.
  EXPECT_EQ(picker.pick(pieces.states(), peer, {block(0)}, 8, t0 + timeout),
            (Blocks{block(1), block(2), block(6), block(7)}));
  // Another peer gets block 0, which nobody was asked for again.
  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 8, t0 + timeout), (Blocks{block(0)}));
  picker.release({block(4)});
  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 8, t0 + timeout), (Blocks{block(4)}));
  // Blocks 3 and 5 time out next.
  EXPECT_TRUE(picker.pick(pieces.states(), peer, {}, 8, t5 + timeout - std::chrono::seconds(1)).empty());
  EXPECT_EQ(picker.pick(pieces.states(), peer, {}, 8, t5 + timeout), (Blocks{block(3), block(5)}));
}

TEST(BlockPicker, StartedPiecesGoByWindowThenWeightThenMostReceived) {
  // Ten pieces of four blocks; pieces 1 to 5 started with these blocks already in.
  const PieceGeometry fourBlocks(10 * 4 * kBlock, 4 * kBlock, 10);
  struct Case {
    const char* name;
    bool sequential;
    std::vector<std::int64_t> received;  // for pieces 1..5
    std::vector<std::int64_t> weights;   // for pieces 1..5, the rest 2
    std::int64_t streamPiece;            // -1: no window
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"most received first, ties by index", false, {1, 3, 0, 3, 2}, {2, 2, 2, 2, 2}, -1, {2, 4, 5, 1, 3}},
      {"none received: by index", false, {0, 0, 0, 0, 0}, {2, 2, 2, 2, 2}, -1, {1, 2, 3, 4, 5}},
      {"higher weight before progress", false, {3, 2, 1, 0, 0}, {2, 2, 2, 7, 2}, -1, {4, 1, 2, 3, 5}},
      {"sequential: by index", true, {1, 3, 0, 3, 2}, {2, 2, 2, 2, 2}, -1, {1, 2, 3, 4, 5}},
      // The window holds piece 3, the next one and the last piece (9, not started).
      {"stream window before weight", false, {3, 3, 0, 0, 1}, {2, 7, 2, 2, 2}, 3, {3, 4, 2, 1, 5}},
  };
  for (const auto& c : cases) {
    BlockPicker picker(fourBlocks);
    Pieces pieces(10);
    picker.setSequential(c.sequential);
    if (c.streamPiece >= 0) picker.setStreamWindow(0, fourBlocks.totalLength(), c.streamPiece * 4 * kBlock, 1);
    std::int64_t missing = 0;
    for (std::int64_t i = 0; i < 5; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      BlockPicker::ActivePiece piece(PieceIndex(i + 1), 4 * kBlock);
      for (std::int64_t b = 0; b < c.received[slot]; ++b) piece.receivedBlocks[static_cast<std::size_t>(b)] = true;
      piece.receivedCount = c.received[slot];
      picker.setActive(std::move(piece));
      pieces.weight[slot + 1] = c.weights[slot];
      missing += 4 - c.received[slot];
    }
    EXPECT_EQ(piecesOf(picker.pick(pieces.states(), allTrue(10), {}, missing, t0)), c.expected) << c.name;
  }
}

TEST(BlockPicker, EndgameOffersEveryMissingBlockOnceToEachPeer) {
  BlockPicker picker(tenPieces);
  Pieces pieces(10);
  for (std::int64_t i = 0; i < 8; ++i) pieces.have[static_cast<std::size_t>(i)] = 1;
  // Two pieces left: three blocks in all, all asked of the first peer.
  auto first = picker.pick(pieces.states(), allTrue(10), {}, 10, t0);
  ASSERT_EQ(first.size(), 3u);
  // A second peer gets the same blocks although their time-out has not passed.
  auto second = picker.pick(pieces.states(), allTrue(10), {}, 10, t0);
  EXPECT_EQ(BlockRequestSet(second.begin(), second.end()), BlockRequestSet(first.begin(), first.end()));
  // Never a block the asking peer already has in flight.
  auto third = picker.pick(pieces.states(), allTrue(10), first, 10, t0);
  EXPECT_TRUE(third.empty());

  // Outside the endgame the same state offers nothing twice.
  Pieces many(10);
  BlockPicker normal(tenPieces);
  EXPECT_EQ(normal.pick(many.states(), allTrue(10), {}, 20, t0).size(), 19u);
  EXPECT_TRUE(normal.pick(many.states(), allTrue(10), {}, 20, t0).empty());
}

TEST(BlockPicker, NewPiecesStartOnlyInTheRoomGivenButAnIdlePeerAlwaysGetsOne) {
  const auto pl = tenPieces.pieceLength();
  struct Case {
    const char* name;
    std::int64_t room;
    std::int64_t started;  // pieces already started (and fully asked for) before the pick
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"room for all four", 4 * pl, 0, {0, 1, 2, 3}},
      {"room for two", 2 * pl + 1, 0, {0, 1}},
      {"no room: still one for a peer offered nothing", 0, 0, {0}},
      {"over the budget: still one", -10 * pl, 0, {0}},
      {"no room, other pieces under way: still one", 0, 2, {2}},
  };
  for (const auto& c : cases) {
    BlockPicker picker(tenPieces);
    Pieces pieces(10);
    std::vector<BlockRequest> inFlight;
    if (c.started > 0) inFlight = picker.pick(pieces.states(), allTrue(10), {}, 2 * c.started, t0);
    auto states = pieces.states();
    states.newPieceBytes = c.room;
    EXPECT_EQ(piecesOf(picker.pick(states, allTrue(10), inFlight, 8, t0)), c.expected) << c.name;
    EXPECT_EQ(picker.activeBytes(), (c.started + static_cast<std::int64_t>(c.expected.size())) * pl) << c.name;
  }

  // Started pieces are counted at their full size until they end, whichever way.
  BlockPicker picker(tenPieces);
  Pieces pieces(10);
  picker.pick(pieces.states(), allTrue(10), {}, 20, t0);
  EXPECT_EQ(picker.activeBytes(), tenPieces.totalLength());
  picker.eraseActive(0_piece);
  picker.eraseActive(0_piece);
  EXPECT_EQ(picker.activeBytes(), tenPieces.totalLength() - pl);
  picker.setActive(BlockPicker::ActivePiece(1_piece, pl));  // replaces the started piece 1
  EXPECT_EQ(picker.activeBytes(), tenPieces.totalLength() - pl);
  pieces.wanted[9] = 0;
  picker.dropUnwanted(pieces.wanted);
  EXPECT_EQ(picker.activeBytes(), 8 * pl);
  picker.clearActive();
  EXPECT_EQ(picker.activeBytes(), 0);
}

TEST(BlockPicker, AvailabilityNeverGoesBelowZero) {
  BlockPicker picker(tenPieces);
  auto bits = allTrue(10);
  picker.addPeer(bits);
  picker.addHave(3_piece);
  picker.addHave(PieceIndex(-1));
  picker.addHave(10_piece);
  EXPECT_EQ(picker.availabilitySum(), 11);
  picker.removePeer(bits);
  EXPECT_EQ(picker.availabilitySum(), 1);
  picker.removePeer(bits);
  picker.removePeer(bits);
  EXPECT_EQ(picker.availabilitySum(), 0);
  // A longer bitfield than the torrent counts only the torrent's pieces.
  picker.addPeer(std::vector<bool>(40, true));
  EXPECT_EQ(picker.availabilitySum(), 10);
}

TEST(BlockPicker, StreamWindowCoversLookaheadAndTheFilesLastPiece) {
  struct Case {
    std::int64_t fileOffset, fileLength, byteOffset, lookahead;
    std::vector<std::int64_t> expected;
  };
  const auto pl = tenPieces.pieceLength();
  const std::vector<Case> cases = {
      {0, tenPieces.totalLength(), 0, 2, {0, 1, 2, 9}},
      {0, tenPieces.totalLength(), 8 * pl, 5, {8, 9}},
      {pl + 10, 3 * pl, 0, 0, {1, 2, 4}},  // lookahead at least 1
      {pl + 10, 3 * pl, 50 * pl, 3, {4}},  // past the file's end: its last piece only
      {5 * pl, 0, 0, 3, {5}},              // empty file: treated as one byte
  };
  for (const auto& c : cases) {
    BlockPicker picker(tenPieces);
    picker.setStreamWindow(0, tenPieces.totalLength(), 0, 9);  // replaced by the next window
    picker.setStreamWindow(c.fileOffset, c.fileLength, c.byteOffset, c.lookahead);
    std::vector<std::int64_t> window;
    for (auto piece : picker.streamWindow()) window.push_back(piece.raw());
    EXPECT_EQ(window, c.expected) << c.fileOffset << " " << c.byteOffset;
  }
}

}  // namespace
}  // namespace zarn
