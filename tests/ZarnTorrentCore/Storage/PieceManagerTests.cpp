#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t KiB = 1024;
using Kind = BlockIngestionResult::Kind;

std::vector<bool> all(std::int64_t n, bool value = true) { return std::vector<bool>(static_cast<std::size_t>(n), value); }

class PieceManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PieceManager> make(const test::SampleTorrent& t, std::optional<Bytes> bitfield = std::nullopt,
                                     std::map<std::int64_t, FilePriority> priorities = {}, bool sequential = false) {
    return PieceManager::create(context.get_executor(), t.metainfo, dir / "save", disk, std::move(bitfield),
                                priorities, sequential, clock);
  }
  template <typename T>
  T run(Task<T> task) {
    return test::runAwaitable(context, std::move(task));
  }
  // Starts a task and lets it run until it suspends.
  template <typename T>
  std::future<T> start(Task<T> task) {
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    settle();
    return future;
  }
  void settle() {
    for (int i = 0; i < 50; ++i) {
      context.restart();
      context.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  template <typename T>
  static bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Runs the context until the task ends; the generous limit only matters on a loaded machine.
  template <typename T>
  bool finishes(std::future<T>& f) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready(f) && std::chrono::steady_clock::now() < deadline) {
      context.restart();
      context.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready(f);
  }
  // Feeds every block of a piece from the reference content.
  BlockIngestionResult feedPiece(PieceManager& pm, const test::SampleTorrent& t, std::int64_t index,
                                 const std::string& host = "") {
    auto piece = t.piece(index);
    BlockIngestionResult last;
    for (std::size_t b = 0; b < piece.size(); b += 16384) {
      Bytes block(piece.begin() + static_cast<std::ptrdiff_t>(b),
                  piece.begin() + static_cast<std::ptrdiff_t>(std::min(piece.size(), b + 16384)));
      last = run(pm.ingestBlockFast(PieceIndex(index), static_cast<std::int64_t>(b), std::move(block), host));
    }
    return last;
  }
  void completePiece(PieceManager& pm, const test::SampleTorrent& t, std::int64_t index) {
    auto r = run(pm.ingestCompletePiece(PieceIndex(index), t.piece(index)));
    ASSERT_EQ(r.kind, Kind::pieceCompleted) << index;
  }

  asio::io_context context;
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DiskIOCoordinator> disk = std::make_shared<DiskIOCoordinator>(context.get_executor(), 16 << 20, 16);
};

// MARK: - State, priorities and availability

TEST_F(PieceManagerTest, FreshSingleFileTorrentWantsEverythingAtNormalWeight) {
  auto t = test::makeSampleTorrent("one", {{{"one"}, 100 * KiB}}, 32 * KiB, false);
  auto pm = make(t);
  EXPECT_EQ(run(pm->piecePriorityWeights()), std::vector<std::int64_t>(4, 2));
  EXPECT_FALSE(run(pm->isDownloadComplete()));
  EXPECT_TRUE(run(pm->hasNoPieces()));
  EXPECT_FALSE(run(pm->hasAllPieces()));
  auto stats = run(pm->progressStats(240));
  EXPECT_EQ(stats.wantedPiecesCount, 4);
  EXPECT_EQ(stats.wantedBytes, 100 * KiB);
  EXPECT_EQ(run(pm->currentFilePriorities()), (std::map<std::int64_t, FilePriority>{{0, FilePriority::normal}}));
}

TEST_F(PieceManagerTest, BitfieldCodecPutsPieceZeroInTheHighBit) {
  std::vector<bool> ten(10, false);
  ten[0] = ten[9] = true;
  EXPECT_EQ(PieceManager::encodeBitfield(ten), (Bytes{0x80, 0x40}));
  EXPECT_EQ(PieceManager::encodeBitfield({}), Bytes{});
  EXPECT_EQ(PieceManager::decodeBitfield(Bytes{0x80, 0x40}, 10), ten);
  // Short buffers leave the rest false; spare bits and extra bytes are ignored.
  EXPECT_EQ(PieceManager::decodeBitfield(Bytes{0xFF}, 10), (std::vector<bool>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(PieceManager::decodeBitfield(Bytes{0x00, 0xFF, 0xFF}, 9), (std::vector<bool>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(PieceManagerTest, InitialBitfieldSetsTotalsAndFileBytes) {
  // Files of 40, 50 and 30 KiB over 32 KiB pieces: pieces 0..3, the last 24 KiB.
  auto t = test::makeSampleTorrent("m", {{{"a"}, 40 * KiB}, {{"b"}, 50 * KiB}, {{"c"}, 30 * KiB}}, 32 * KiB);
  auto pm = make(t, Bytes{0x90});  // pieces 0 and 3
  auto stats = run(pm->progressStats(240));
  EXPECT_EQ(stats.completedPieces, 2);
  EXPECT_EQ(stats.verifiedBytes, 32 * KiB + 24 * KiB);
  EXPECT_EQ(run(pm->fileCompletedBytes())[0], 32 * KiB);
  EXPECT_EQ(run(pm->fileCompletedBytes())[1], 0);
  EXPECT_EQ(run(pm->fileCompletedBytes())[2], 24 * KiB);
  EXPECT_EQ(run(pm->encodedBitfield()), Bytes{0x90});

  // A bitfield one byte too long: the extra byte is ignored.
  EXPECT_EQ(run(make(t, Bytes{0xF0, 0xFF})->progressStats(240)).completedPieces, 4);
  // Too short (empty): nothing had.
  EXPECT_TRUE(run(make(t, Bytes{})->hasNoPieces()));
}

TEST_F(PieceManagerTest, PriorityChangesRecomputeWantedPiecesAndDropUnwantedActivePieces) {
  // a: 0..40K (pieces 0,1), b: 40K..90K (pieces 1,2), c: 90K..120K (pieces 2,3); a zero-length file at the end.
  auto t = test::makeSampleTorrent(
      "m", {{{"a"}, 40 * KiB}, {{"b"}, 50 * KiB}, {{"c"}, 30 * KiB}, {{"empty"}, 0}}, 32 * KiB);
  auto pm = make(t);
  auto chosen = run(pm->nextBlockRequests(all(4), {}, 8));  // opens pieces 0..3
  EXPECT_EQ(run(pm->activePieceIndices()), (std::vector<std::int64_t>{0, 1, 2, 3}));

  run(pm->setFilePriority(FileIndex(2), FilePriority::skip));  // c: piece 2 shared with b, piece 3 only c
  EXPECT_EQ(run(pm->piecePriorityWeights()), (std::vector<std::int64_t>{2, 2, 2, 0}));
  EXPECT_EQ(run(pm->activePieceIndices()), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(run(pm->progressStats(240)).wantedPiecesCount, 3);

  run(pm->setFilePriority(FileIndex(0), FilePriority::high));
  EXPECT_EQ(run(pm->piecePriorityWeights()), (std::vector<std::int64_t>{3, 3, 2, 0}));
  // Out of range: nothing changes.
  run(pm->setFilePriority(FileIndex(-1), FilePriority::skip));
  run(pm->setFilePriority(FileIndex(4), FilePriority::skip));
  EXPECT_EQ(run(pm->piecePriorityWeights()), (std::vector<std::int64_t>{3, 3, 2, 0}));
  // A zero-length file set to high makes nothing wanted.
  run(pm->setAllFilePriorities(FilePriority::skip));
  run(pm->setFilePriority(FileIndex(3), FilePriority::high));
  EXPECT_EQ(run(pm->piecePriorityWeights()), (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_TRUE(run(pm->activePieceIndices()).empty());
  EXPECT_TRUE(run(pm->isDownloadComplete()));
  EXPECT_FALSE(run(pm->isEndgameActive()));
}

TEST_F(PieceManagerTest, SwarmAvailabilityNeverGoesNegative) {
  auto t = test::makeSampleTorrent("s", {{{"s"}, 8 * KiB}}, 2 * KiB, false);  // 4 pieces
  auto pm = make(t, Bytes{0xC0});                                           // half had
  run(pm->peerReportedBitfield(all(4)));
  run(pm->peerReportedBitfield(all(9)));  // longer than the piece count: read up to 4
  EXPECT_DOUBLE_EQ(run(pm->availabilityCopies()), 2.5);
  run(pm->peerReportedHave(PieceIndex(4)));
  run(pm->peerReportedHave(PieceIndex(-1)));
  EXPECT_DOUBLE_EQ(run(pm->availabilityCopies()), 2.5);
  for (int i = 0; i < 4; ++i) run(pm->peerDisconnected(all(4)));
  EXPECT_DOUBLE_EQ(run(pm->availabilityCopies()), 0.5);
  EXPECT_DOUBLE_EQ(run(pm->progressStats(240)).availabilityCopies, 0.5);
}

TEST_F(PieceManagerTest, InterestAndEndgameFollowRemainingPieces) {
  auto t = test::makeSampleTorrent("e", {{{"e"}, 16 * KiB}}, 2 * KiB, false);  // 8 one-block pieces
  auto pm = make(t);
  std::vector<bool> only0(8, false);
  only0[0] = true;
  EXPECT_TRUE(run(pm->isInterested(only0)));
  EXPECT_FALSE(run(pm->isInterested({})));
  // Piece 0's only block arrives: it is being verified, so no longer interesting.
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 0, t.piece(0), "h")).kind, Kind::readyForVerification);
  EXPECT_FALSE(run(pm->isInterested(only0)));
  EXPECT_TRUE(run(pm->nextBlockRequests(only0, {}, 5)).empty());
  EXPECT_EQ(run(pm->nextMissingPieceIndex()), PieceIndex(1));

  struct Case {
    int had;
    bool endgame;
  };
  for (auto [had, endgame] : {Case{0, false}, Case{3, false}, Case{4, true}, Case{7, true}, Case{8, false}}) {
    Bytes bits = PieceManager::encodeBitfield([&] {
      std::vector<bool> v(8, false);
      for (int i = 0; i < had; ++i) v[static_cast<std::size_t>(i)] = true;
      return v;
    }());
    EXPECT_EQ(run(make(t, bits)->isEndgameActive()), endgame) << had;
  }
}

// MARK: - Block selection

TEST_F(PieceManagerTest, RarestFirstOpensOnlyThePiecesTheSlotsNeed) {
  auto t = test::makeSampleTorrent("r", {{{"r"}, 6 * 256 * KiB}}, 256 * KiB, false);
  auto pm = make(t);
  // Availability 1 on pieces 0 and 1, so 2..5 are rarest.
  std::vector<bool> first2(6, false);
  first2[0] = first2[1] = true;
  run(pm->peerReportedBitfield(first2));
  auto got = run(pm->nextBlockRequests(all(6), {}, 40));
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(run(pm->activePieceIndices()), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_EQ(got[0], (BlockRequest{PieceIndex(2), 0, 16384}));
  EXPECT_EQ(got[16], (BlockRequest{PieceIndex(3), 0, 16384}));
  EXPECT_EQ(got[39], (BlockRequest{PieceIndex(4), 7 * 16384, 16384}));

  // Big pieces and a long pipeline: one candidate fills the result.
  auto big = test::makeSampleTorrent("b", {{{"b"}, 8 * 1024 * KiB}}, 4 * 1024 * KiB, false);
  auto pm2 = make(big);
  EXPECT_EQ(run(pm2->nextBlockRequests(all(2), {}, 250)).size(), 250u);
  EXPECT_EQ(run(pm2->activePieceIndices()), (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(run(pm2->nextBlockRequests(all(2), {}, 0)).empty());
  EXPECT_TRUE(run(pm2->nextBlockRequests(all(2), {}, -3)).empty());
  EXPECT_TRUE(run(pm2->nextBlockRequests({}, {}, 5)).empty());
  // An unbounded pipeline in the endgame (2 pieces left): every missing block, each once.
  auto everything = run(pm2->nextBlockRequests(all(2), {}, std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(BlockRequestSet(everything.begin(), everything.end()).size(), 512u);
  EXPECT_EQ(everything.size(), 512u);
}

TEST_F(PieceManagerTest, StartedPiecesHoldTheirShareOfTheSharedDiskBudget) {
  constexpr std::int64_t MiB = 1024 * KiB;
  auto budget = std::make_shared<DiskIOCoordinator>(context.get_executor(), 4 * MiB, 16);
  auto t = test::makeSampleTorrent("a", {{{"a"}, 12 * MiB}}, MiB, false);
  auto u = test::makeSampleTorrent("b", {{{"b"}, 12 * MiB}}, MiB, false);
  auto first = PieceManager::create(context.get_executor(), t.metainfo, dir / "a", budget, std::nullopt, {}, false, clock);
  auto second = PieceManager::create(context.get_executor(), u.metainfo, dir / "b", budget, std::nullopt, {}, false, clock);
  // The slots would need 16 pieces; the budget holds four.
  EXPECT_EQ(run(first->nextBlockRequests(all(12), {}, 1000)).size(), 4u * 64u);
  EXPECT_EQ(run(first->activePieceIndices()).size(), 4u);
  EXPECT_EQ(budget->newPieceRoomBytes(), 0);
  // A peer offered nothing else still gets one piece, from either torrent.
  EXPECT_EQ(run(first->nextBlockRequests(all(12), {}, 250)).size(), 64u);
  EXPECT_EQ(run(second->nextBlockRequests(all(12), {}, 250)).size(), 64u);
  EXPECT_EQ(budget->newPieceRoomBytes(), -2 * MiB);
  // A finished piece leaves the count when it is handed out for its check.
  EXPECT_EQ(feedPiece(*first, t, 0).kind, Kind::readyForVerification);
  EXPECT_EQ(budget->newPieceRoomBytes(), -MiB);
  run(first->forceRecheck());
  EXPECT_EQ(budget->newPieceRoomBytes(), 3 * MiB);
  second.reset();
  EXPECT_EQ(budget->newPieceRoomBytes(), 4 * MiB);
}

TEST_F(PieceManagerTest, CandidateOrderFollowsWindowPriorityAndMode) {
  // Ten one-block pieces over three files: p0-1 in a, p2-7 in b, p8-9 in c.
  auto t = test::makeSampleTorrent("o", {{{"a"}, 4 * KiB}, {{"b"}, 12 * KiB}, {{"c"}, 4 * KiB}}, 2 * KiB);
  auto order = [&](std::shared_ptr<PieceManager> pm, int count) {
    std::vector<std::int64_t> pieces;
    for (auto& r : run(pm->nextBlockRequests(all(10), {}, count))) pieces.push_back(r.pieceIndex.raw());
    return pieces;
  };
  struct Case {
    const char* name;
    bool sequential;
    std::map<std::int64_t, FilePriority> priorities;
    std::optional<std::int64_t> streamFile;
    std::vector<std::int64_t> expected;
    // The mode changed before the first pick, while nothing was started yet.
    std::optional<bool> sequentialLater = std::nullopt;
  };
  std::vector<Case> cases = {
      {"sequential pulls the last piece forward", true, {}, std::nullopt, {0, 9, 1, 2, 3}},
      {"rarest first, equal availability by index", false, {}, std::nullopt, {0, 1, 2, 3}},
      {"high file before normal", false, {{2, FilePriority::high}}, std::nullopt, {8, 9, 0, 1}},
      {"skipped file never chosen", false, {{0, FilePriority::skip}}, std::nullopt, {2, 3, 4, 5}},
      {"low after normal", false, {{0, FilePriority::low}}, std::nullopt, {2, 3, 4, 5}},
      {"stream window before priority", false, {{0, FilePriority::high}}, 2, {8, 9, 0, 1}},
      {"sequential set while idle", false, {}, std::nullopt, {0, 9, 1, 2, 3}, true},
      {"sequential cleared while idle", true, {}, std::nullopt, {0, 1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    auto pm = make(t, std::nullopt, c.priorities, c.sequential);
    if (c.sequentialLater) run(pm->setSequentialMode(*c.sequentialLater));
    if (c.streamFile) run(pm->prioritizeStreamWindow(FileIndex(*c.streamFile), 0, 10));
    EXPECT_EQ(order(pm, static_cast<int>(c.expected.size())), c.expected) << c.name;
  }
  // Rarest first: a piece fewer peers have comes first.
  auto pm = make(t);
  std::vector<bool> most(10, true);
  most[7] = false;
  run(pm->peerReportedBitfield(most));
  EXPECT_EQ(order(pm, 2), (std::vector<std::int64_t>{7, 0}));
}

TEST_F(PieceManagerTest, RequestedBlocksAreReofferedOnlyAfterTimeoutOrRelease) {
  auto t = test::makeSampleTorrent("t", {{{"t"}, 20 * 64 * KiB}}, 64 * KiB, false);  // 20 pieces, 4 blocks
  auto pm = make(t);
  auto a = run(pm->nextBlockRequests(all(20), {}, 4));
  ASSERT_EQ(a.size(), 4u);
  clock->advance(std::chrono::seconds(5));
  auto b = run(pm->nextBlockRequests(all(20), {}, 4));
  EXPECT_EQ(b[0].pieceIndex, PieceIndex(1));  // piece 0's blocks were asked for 5 s ago
  clock->advance(std::chrono::seconds(7));
  auto c = run(pm->nextBlockRequests(all(20), b, 4));
  EXPECT_EQ(c, a);  // 12 s old: offered again, never a block the peer already has in flight
  // A released block is offered again at once; releasing an arrived or inactive block changes nothing.
  run(pm->releaseInFlightBlocks(
      {b[1], BlockRequest{PieceIndex(19), 0, 16384}, BlockRequest{PieceIndex(1), 999 * 16384, 16384}}));
  EXPECT_EQ(run(pm->nextBlockRequests(all(20), {}, 1)), (std::vector<BlockRequest>{b[1]}));
}

TEST_F(PieceManagerTest, EndgameAsksEveryPeerForEveryMissingBlockOnce) {
  auto t = test::makeSampleTorrent("g", {{{"g"}, 4 * 64 * KiB}}, 64 * KiB, false);  // 4 pieces of 4 blocks
  auto pm = make(t, Bytes{0x80});  // 3 wanted pieces left: endgame
  ASSERT_TRUE(run(pm->isEndgameActive()));
  // Peer A takes all 12 blocks; blocks 0 and 1 of each arrive.
  auto a = run(pm->nextBlockRequests(all(4), {}, 100));
  ASSERT_EQ(a.size(), 12u);
  for (std::int64_t p = 1; p <= 3; ++p) {
    for (std::int64_t b = 0; b < 2; ++b) {
      auto piece = t.piece(p);
      Bytes block(piece.begin() + b * 16384, piece.begin() + (b + 1) * 16384);
      run(pm->ingestBlockFast(PieceIndex(p), b * 16384, block, "a"));
    }
  }
  clock->advance(std::chrono::seconds(1));
  auto fresh = run(pm->nextBlockRequests(all(4), {}, 100));
  EXPECT_EQ(fresh.size(), 6u);
  BlockRequestSet unique(fresh.begin(), fresh.end());
  EXPECT_EQ(unique.size(), 6u);
  // The peer's own in-flight blocks are never handed back to it.
  std::vector<BlockRequest> mine(fresh.begin(), fresh.begin() + 2);
  auto again = run(pm->nextBlockRequests(all(4), mine, 100));
  EXPECT_EQ(again.size(), 4u);
  for (auto& r : again) EXPECT_EQ(std::count(mine.begin(), mine.end(), r), 0);
  // Outside the endgame the same blocks are not given twice within 12 s.
  auto six = test::makeSampleTorrent("six", {{{"six"}, 6 * 64 * KiB}}, 64 * KiB, false);
  auto pm2 = make(six);
  EXPECT_FALSE(run(pm2->isEndgameActive()));
  EXPECT_EQ(run(pm2->nextBlockRequests(all(6), {}, 24)).size(), 24u);
  EXPECT_TRUE(run(pm2->nextBlockRequests(all(6), {}, 24)).empty());
}

TEST_F(PieceManagerTest, EndgameStartsAndEndsWithTheWantedPiecesLeft) {
  // a: pieces 0-2, b: pieces 3-8; 4 blocks per piece.
  auto t = test::makeSampleTorrent("x", {{{"a"}, 3 * 64 * KiB}, {{"b"}, 6 * 64 * KiB}}, 64 * KiB);
  auto pm = make(t, std::nullopt, {{1, FilePriority::skip}});
  struct Step {
    const char* name;
    std::optional<FilePriority> bPriority;  // applied before the step
    bool endgame;
    std::size_t secondPeerGets;  // blocks a second peer gets once the first has asked for everything it could
  };
  const std::vector<Step> steps = {
      {"3 pieces left: every block again", std::nullopt, true, 12},
      {"9 pieces left: only blocks nobody was asked for", FilePriority::normal, false, 24},
      {"3 pieces left again", FilePriority::skip, true, 12},
  };
  for (const auto& step : steps) {
    if (step.bPriority) run(pm->setFilePriority(FileIndex(1), *step.bPriority));
    EXPECT_EQ(run(pm->isEndgameActive()), step.endgame) << step.name;
    // A first peer takes what is free; a second then asks for everything it may have.
    run(pm->nextBlockRequests(all(9), {}, 12));
    auto second = run(pm->nextBlockRequests(all(9), {}, 1000));
    EXPECT_EQ(second.size(), step.secondPeerGets) << step.name;
    EXPECT_EQ(BlockRequestSet(second.begin(), second.end()).size(), second.size()) << step.name;
    run(pm->releaseInFlightBlocks(BlockRequestSet(second.begin(), second.end())));
    for (std::int64_t p = 0; p < 9; ++p) {
      for (std::int64_t b = 0; b < 4; ++b)
        run(pm->releaseInFlightBlocks({BlockRequest{PieceIndex(p), b * 16384, 16384}}));
    }
  }
  // The block that arrives tells whether the endgame was on when it came.
  auto piece = t.piece(0);
  auto r = run(pm->ingestBlockAndCheckEndgame(PieceIndex(0), 0, Bytes(piece.begin(), piece.begin() + 16384), "a"));
  EXPECT_EQ(r.result.kind, Kind::blockAccepted);
  EXPECT_TRUE(r.isEndgame);
}

TEST_F(PieceManagerTest, StreamWindowRaisesSkippedFileAndKeepsItsLastPiece) {
  auto t = test::makeSampleTorrent("w", {{{"a"}, 4 * KiB}, {{"v"}, 60 * KiB}}, 2 * KiB);  // v: pieces 2..31
  auto pm = make(t, std::nullopt, {{1, FilePriority::skip}});
  EXPECT_EQ(run(pm->progressStats(240)).wantedPiecesCount, 2);
  run(pm->prioritizeStreamWindow(FileIndex(1), 4 * KiB, 3));
  EXPECT_EQ(run(pm->currentFilePriorities())[1], FilePriority::high);
  EXPECT_EQ(run(pm->streamPriorityPieceIndices()), (std::vector<std::int64_t>{4, 5, 6, 7, 31}));
  run(pm->prioritizeStreamWindow(FileIndex(1), 60 * KiB, 10));
  EXPECT_EQ(run(pm->streamPriorityPieceIndices()), (std::vector<std::int64_t>{31}));
  run(pm->prioritizeStreamWindow(FileIndex(1), std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(run(pm->streamPriorityPieceIndices()), (std::vector<std::int64_t>{31}));
  run(pm->prioritizeStreamWindow(FileIndex(7), 0, 10));  // no such file
  EXPECT_EQ(run(pm->streamPriorityPieceIndices()), (std::vector<std::int64_t>{31}));
}

// MARK: - Ingestion

TEST_F(PieceManagerTest, OnlyBlocksOfExactGeometryAreTaken) {
  auto t = test::makeSampleTorrent("x", {{{"x"}, 40 * KiB}}, 40 * KiB, false);  // one piece: 16K, 16K, 8K
  auto pm = make(t);
  auto piece = t.piece(0);
  auto slice = [&](std::int64_t from, std::int64_t len) {
    return Bytes(piece.begin() + from, piece.begin() + from + len);
  };
  struct Case {
    const char* name;
    std::int64_t index, begin;
    Bytes data;
  };
  std::vector<Case> rejected = {
      {"short block at a block start", 0, 16384, slice(16384, 100)},
      {"offset inside a block", 0, 100, slice(100, 16384)},
      {"longer than a block", 0, 0, slice(0, 16385)},
      {"last block too short", 0, 32768, slice(32768, 8191)},
      {"beyond the piece", 0, 32768, Bytes(8193, 0)},
      {"negative offset", 0, -16384, slice(0, 16384)},
      {"empty", 0, 0, Bytes{}},
      {"piece out of range", 1, 0, slice(0, 16384)},
      {"negative piece", -1, 0, slice(0, 16384)},
  };
  for (auto& c : rejected) {
    EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(c.index), c.begin, c.data, "evil")).kind, Kind::duplicateOrStale)
        << c.name;
  }
  EXPECT_TRUE(run(pm->activePieceIndices()).empty());
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 16384, slice(16384, 16384), "a")).kind, Kind::blockAccepted);
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 16384, slice(16384, 16384), "b")).kind, Kind::duplicateOrStale);
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 32768, slice(32768, 8192), "c")).kind, Kind::blockAccepted);
  auto r = run(pm->ingestBlockFast(PieceIndex(0), 0, slice(0, 16384), "d"));
  ASSERT_EQ(r.kind, Kind::readyForVerification);
  EXPECT_EQ(r.pieceData, piece);
  EXPECT_EQ(r.expectedHash, t.metainfo->pieceHash(0));
  std::sort(r.contributorHosts.begin(), r.contributorHosts.end());
  EXPECT_EQ(r.contributorHosts, (std::vector<std::string>{"a", "c", "d"}));
  // Being verified: everything for it is stale, and a whole piece too.
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 0, slice(0, 16384), "d")).kind, Kind::duplicateOrStale);
  EXPECT_EQ(run(pm->ingestCompletePiece(PieceIndex(0), piece)).kind, Kind::duplicateOrStale);
  EXPECT_EQ(run(pm->commitVerificationResult(PieceIndex(0), true)),
            BlockIngestionResult::pieceCompleted(PieceIndex(0), 40 * KiB));
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(0), 0, slice(0, 16384), "d")).kind, Kind::duplicateOrStale);
}

// Blocks are copied out of the receive buffer wherever their frames lie, and a last
// block may have any length.
TEST_F(PieceManagerTest, BlocksArriveIntactWhateverTheirLengthOrPlaceInTheReceiveBuffer) {
  for (const std::int64_t lastBlock : {std::int64_t{100}, std::int64_t{1000}, 16 * KiB}) {
    auto t = test::makeSampleTorrent("x", {{{"x"}, 32 * KiB + lastBlock}}, 48 * KiB, false);
    auto pm = make(t);
    const auto piece = t.piece(0);
    Bytes received(piece.size() + 64, 0);
    std::copy(piece.begin(), piece.end(), received.begin() + 13);
    std::vector<PieceManager::ReceivedBlock> blocks;
    for (std::size_t b = 0; b < piece.size(); b += 16384) {
      const auto n = std::min<std::size_t>(16384, piece.size() - b);
      blocks.push_back({PieceIndex(0), static_cast<std::int64_t>(b), ByteView(received.data() + 13 + b, n)});
    }
    auto results = run(pm->ingestBlocks(std::move(blocks), "a"));
    ASSERT_EQ(results.size(), 3u) << lastBlock;
    ASSERT_EQ(results.back().result.kind, Kind::readyForVerification) << lastBlock;
    EXPECT_EQ(results.back().result.pieceData, piece) << lastBlock;
  }
}

// A receive stores its blocks and chooses the link's next requests in one call: the
// choice never asks again for a block that just arrived, one still in flight, or one of
// a piece now being verified.
TEST_F(PieceManagerTest, BlocksStoredAndTopUpChosenInOneCallAskForNothingAlreadyHere) {
  auto t = test::makeSampleTorrent("u", {{{"u"}, 96 * KiB}}, 48 * KiB, false);  // 2 pieces of 3 blocks
  auto pm = make(t);
  const auto piece0 = t.piece(0);
  auto block = [&](std::int64_t b) {
    return PieceManager::ReceivedBlock{PieceIndex(0), b * 16 * KiB, ByteView(piece0.data() + b * 16 * KiB, 16 * KiB)};
  };
  auto asked = run(pm->nextBlockRequests(all(2), {}, 3));
  ASSERT_EQ(asked.size(), 3u);
  ASSERT_TRUE(std::all_of(asked.begin(), asked.end(), [](auto& r) { return r.pieceIndex == PieceIndex(0); }));
  const BlockRequest stillDue{PieceIndex(0), 32 * KiB, 16 * KiB};

  auto first = run(pm->ingestBlocksAndTopUp({block(0), block(1)}, "a",
                                            PieceManager::RequestTopUp{all(2), {stillDue}, 10}));
  ASSERT_EQ(first.ingestions.size(), 2u);
  for (const auto& i : first.ingestions) EXPECT_EQ(i.result.kind, Kind::blockAccepted);
  std::vector<BlockRequest> piece1;
  for (std::int64_t b = 0; b < 3; ++b) piece1.push_back({PieceIndex(1), b * 16 * KiB, 16 * KiB});
  auto chosen = first.requests;
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  EXPECT_EQ(chosen, piece1);

  // The last block completes piece 0; without a top-up nothing is chosen.
  auto last = run(pm->ingestBlocksAndTopUp({block(2)}, "b", std::nullopt));
  ASSERT_EQ(last.ingestions.size(), 1u);
  ASSERT_EQ(last.ingestions[0].result.kind, Kind::readyForVerification);
  EXPECT_EQ(last.ingestions[0].result.pieceData, piece0);
  EXPECT_TRUE(last.requests.empty());
  // Piece 0 is being verified and piece 1 is asked for: nothing is left to choose.
  EXPECT_TRUE(run(pm->ingestBlocksAndTopUp({}, "c", PieceManager::RequestTopUp{all(2), piece1, 10})).requests.empty());
}

TEST_F(PieceManagerTest, CommitOutcomesAndWholePieces) {
  auto t = test::makeSampleTorrent("c", {{{"c"}, 6 * KiB}}, 2 * KiB, false);  // 3 one-block pieces
  auto pm = make(t);
  EXPECT_EQ(run(pm->commitVerificationResult(PieceIndex(-1), true)).kind, Kind::duplicateOrStale);
  // A passed commit for a piece already had does not count it twice.
  completePiece(*pm, t, 0);
  EXPECT_EQ(run(pm->commitVerificationResult(PieceIndex(0), true)).kind, Kind::pieceCompleted);
  EXPECT_EQ(run(pm->progressStats(240)).completedPieces, 1);
  // Failed check: counted, piece missing again and selectable.
  EXPECT_EQ(run(pm->ingestBlockFast(PieceIndex(1), 0, Bytes(2048, 7), "bad")).kind, Kind::readyForVerification);
  EXPECT_EQ(run(pm->commitVerificationResult(PieceIndex(1), false)),
            BlockIngestionResult::pieceHashFailed(PieceIndex(1)));
  EXPECT_EQ(run(pm->progressStats(240)).failedHashPieces, 1);
  EXPECT_EQ(run(pm->nextMissingPieceIndex()), PieceIndex(1));
  // Whole piece one byte short: failed, but not counted.
  auto shortPiece = t.piece(2);
  shortPiece.pop_back();
  EXPECT_EQ(run(pm->ingestCompletePiece(PieceIndex(2), shortPiece)).kind, Kind::pieceHashFailed);
  EXPECT_EQ(run(pm->progressStats(240)).failedHashPieces, 1);
  // Whole piece with bad bytes through the async path: counted.
  EXPECT_EQ(run(pm->ingestCompletePiece(PieceIndex(2), Bytes(2048, 1))).kind, Kind::pieceHashFailed);
  EXPECT_EQ(run(pm->progressStats(240)).failedHashPieces, 2);
  EXPECT_EQ(run(pm->ingestBlock(PieceIndex(2), 0, t.piece(2))).kind, Kind::pieceCompleted);
  EXPECT_EQ(run(pm->ingestBlock(PieceIndex(2), 0, t.piece(2))).kind, Kind::duplicateOrStale);
  EXPECT_EQ(run(pm->ingestBlock(PieceIndex(1), 0, t.piece(1))),
            BlockIngestionResult::pieceCompleted(PieceIndex(1), 2048));
  EXPECT_TRUE(run(pm->hasAllPieces()));
}

TEST_F(PieceManagerTest, WriteErrorIsNotAFailedCheck) {
  auto t = test::makeSampleTorrent("w", {{{"w"}, 6 * KiB}}, 2 * KiB, false);
  // The save folder is a plain file: every write fails.
  { std::ofstream(dir / "save") << "not a folder"; }
  auto pm = make(t);
  EXPECT_ANY_THROW(run(pm->ingestCompletePiece(PieceIndex(0), t.piece(0))));
  EXPECT_ANY_THROW(run(pm->ingestBlock(PieceIndex(1), 0, t.piece(1))));
  auto stats = run(pm->progressStats(240));
  EXPECT_EQ(stats.failedHashPieces, 0);
  EXPECT_EQ(stats.completedPieces, 0);
  // Both pieces are missing again, neither verifying nor active.
  EXPECT_EQ(run(pm->nextMissingPieceIndex()), PieceIndex(0));
  EXPECT_TRUE(run(pm->isInterested(all(3))));
  EXPECT_EQ(run(pm->nextBlockRequests(all(3), {}, 3)).size(), 3u);
}

TEST_F(PieceManagerTest, SeedingReadsStayInsideHadPieces) {
  auto t = test::makeSampleTorrent("s", {{{"s"}, 256 * KiB}}, 256 * KiB, false);
  auto pm = make(t);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), 0, 16384)), std::nullopt);  // not had
  completePiece(*pm, t, 0);
  auto piece = t.piece(0);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), 0, 131072)), Bytes(piece.begin(), piece.begin() + 131072));
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), 0, 131073)), std::nullopt);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), 0, 0)), std::nullopt);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), -1, 10)), std::nullopt);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(0), 256 * KiB - 10, 11)), std::nullopt);
  EXPECT_EQ(run(pm->readBlockForSeeding(PieceIndex(1), 0, 10)), std::nullopt);
  run(pm->removeDataFromDisk());
  EXPECT_FALSE(fs::exists(dir / "save" / "s"));
}

// MARK: - Waiters and streaming reads

TEST_F(PieceManagerTest, WaitersWakeTimeOutAndCancel) {
  auto t = test::makeSampleTorrent("w", {{{"w"}, 8 * KiB}}, 2 * KiB, false);  // 4 pieces
  auto pm = make(t, Bytes{0x80});
  EXPECT_TRUE(run(pm->waitForPiece(PieceIndex(0), 25)));
  EXPECT_FALSE(run(pm->waitForPiece(PieceIndex(-1), 25)));
  EXPECT_FALSE(run(pm->waitForPiece(PieceIndex(4), 25)));

  // Two readers of one piece are both woken by one commit; a failed check wakes nobody.
  auto r1 = start(pm->waitForPiece(PieceIndex(1), 25));
  auto r2 = start(pm->waitForPiece(PieceIndex(1), 25));
  EXPECT_EQ(run(pm->waiterCount()), 2);
  run(pm->ingestBlockFast(PieceIndex(1), 0, Bytes(2048, 0), ""));
  run(pm->commitVerificationResult(PieceIndex(1), false));
  clock->advance(std::chrono::seconds(1));
  settle();
  EXPECT_FALSE(ready(r1));
  run(pm->ingestCompletePiece(PieceIndex(1), t.piece(1)));
  settle();
  ASSERT_TRUE(finishes(r1) && finishes(r2));
  EXPECT_TRUE(r1.get());
  EXPECT_TRUE(r2.get());
  EXPECT_EQ(clock->sleeperCount(), 0u);  // the timers were cancelled

  // Time runs out: false, and the waiter is gone.
  auto late = start(pm->waitForPiece(PieceIndex(2), 25));
  clock->advance(std::chrono::milliseconds(24'900));
  settle();
  EXPECT_FALSE(ready(late));
  clock->advance(std::chrono::milliseconds(200));
  settle();
  ASSERT_TRUE(finishes(late));
  EXPECT_FALSE(late.get());
  EXPECT_EQ(run(pm->waiterCount()), 0);

  // cancelAllWaiters releases three readers of two pieces at once.
  std::vector<std::future<bool>> readers;
  readers.push_back(start(pm->waitForPiece(PieceIndex(2), 25)));
  readers.push_back(start(pm->waitForPiece(PieceIndex(2), 25)));
  readers.push_back(start(pm->waitForPiece(PieceIndex(3), 25)));
  EXPECT_EQ(run(pm->waiterCount()), 3);
  run(pm->cancelAllWaiters());
  settle();
  for (auto& r : readers) {
    ASSERT_TRUE(finishes(r));
    EXPECT_FALSE(r.get());
  }
  EXPECT_EQ(run(pm->waiterCount()), 0);
}

TEST_F(PieceManagerTest, WaitEndsWithTheCommitOrTheCancellationOfItsTask) {
  auto t = test::makeSampleTorrent("w", {{{"w"}, 8 * KiB}}, 2 * KiB, false);  // 4 pieces
  auto pm = make(t);

  // The piece passes 1 s into a 25 s wait: true at once, and the timer is gone.
  auto waiting = start(pm->waitForPiece(PieceIndex(1), 25));
  EXPECT_EQ(clock->sleeperCount(), 1u);
  clock->advance(std::chrono::seconds(1));
  settle();
  EXPECT_FALSE(ready(waiting));
  completePiece(*pm, t, 1);
  settle();
  ASSERT_TRUE(finishes(waiting));
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(clock->sleeperCount(), 0u);

  // The reader's task is cancelled: the wait ends, its waiter and its timer are gone,
  // and a later commit of the piece finds nobody to wake.
  std::optional<bool> answer;
  bool ended = false;
  auto reader = [](std::shared_ptr<PieceManager> manager, std::optional<bool>& out, bool& done) -> Task<void> {
    struct MarkDone {
      bool& flag;
      ~MarkDone() { flag = true; }
    } mark{done};
    out = co_await manager->waitForPiece(PieceIndex(2), 25);
  };
  auto handle = spawnTask(context.get_executor(), reader(pm, answer, ended));
  settle();
  EXPECT_EQ(run(pm->waiterCount()), 1);
  handle.cancel();
  settle();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(handle.finished());
  EXPECT_NE(answer, std::optional<bool>(true));
  EXPECT_EQ(run(pm->waiterCount()), 0);
  EXPECT_EQ(clock->sleeperCount(), 0u);
  completePiece(*pm, t, 2);
  EXPECT_TRUE(run(pm->waitForPiece(PieceIndex(2), 0)));

  // A zero limit on a missing piece answers false without leaving a waiter.
  EXPECT_FALSE(run(pm->waitForPiece(PieceIndex(3), 0)));
  EXPECT_EQ(run(pm->waiterCount()), 0);
}

TEST_F(PieceManagerTest, StreamReadsWaitPerPieceAndReturnWhatArrived) {
  // a: 3000 bytes, v: 9000 bytes; 2 KiB pieces; v covers pieces 1..5.
  auto t = test::makeSampleTorrent("r", {{{"a"}, 3000}, {{"v"}, 9000}}, 2 * KiB);
  auto pm = make(t);
  for (auto [offset, length] : {std::pair<std::int64_t, std::int64_t>{9000, 10}, {-1, 10}, {0, 0}}) {
    EXPECT_EQ(run(pm->readStreamRange(FileIndex(1), offset, length)), std::nullopt);
  }
  EXPECT_EQ(run(pm->readStreamRange(FileIndex(5), 0, 10)), std::nullopt);
  auto content = [&](std::int64_t from, std::int64_t len) {
    return Bytes(t.content.begin() + from, t.content.begin() + from + len);
  };
  completePiece(*pm, t, 1);
  completePiece(*pm, t, 5);
  // Inside one had piece; fewer bytes when the file ends first.
  EXPECT_EQ(run(pm->readStreamRange(FileIndex(1), 100, 500)), content(3100, 500));
  EXPECT_EQ(run(pm->readStreamRange(FileIndex(1), 8990, 500)), content(11990, 10));

  // Pieces 1 (had) and 2 (never arrives): piece 1's part after 25 s.
  auto partial = start(pm->readStreamRange(FileIndex(1), 0, 2000));
  clock->advance(std::chrono::seconds(25));
  settle();
  ASSERT_TRUE(finishes(partial));
  EXPECT_EQ(partial.get(), content(3000, 1096));

  // Piece 2 missing first: nothing after 25 s, and the window starts at piece 2.
  auto none = start(pm->readStreamRange(FileIndex(1), 1200, 3000));
  EXPECT_EQ(run(pm->streamPriorityPieceIndices()), (std::vector<std::int64_t>{2, 3, 4, 5}));
  clock->advance(std::chrono::seconds(25));
  settle();
  ASSERT_TRUE(finishes(none));
  EXPECT_EQ(none.get(), std::nullopt);

  // A read across missing pieces finishes once they arrive.
  auto full = start(pm->readStreamRange(FileIndex(1), 1000, 6000));
  completePiece(*pm, t, 2);
  completePiece(*pm, t, 3);
  settle();
  EXPECT_FALSE(ready(full));
  completePiece(*pm, t, 4);
  settle();
  ASSERT_TRUE(finishes(full));
  EXPECT_EQ(full.get(), content(4000, 6000));
}

// MARK: - Recheck, statistics and the piece map

TEST_F(PieceManagerTest, FileStatesFollowPrioritiesCommitsAndRechecks) {
  // a: 0..3000 (pieces 0-1), b: 3000..12000 (pieces 1-5), empty, c: 12000..12500 (pieces 5-6); 2 KiB pieces.
  auto t = test::makeSampleTorrent("fs", {{{"a"}, 3000}, {{"d", "b"}, 9000}, {{"e"}, 0}, {{"c"}, 500}}, 2 * KiB);
  auto pm = make(t, std::nullopt, {{3, FilePriority::high}, {1, FilePriority::low}});
  auto file = [&](std::int64_t id, std::vector<std::string> path, std::int64_t length, std::int64_t offset,
                  FilePriority priority, std::int64_t completed) {
    return TorrentFileState{id, std::move(path), length, offset, priority, completed};
  };
  auto states = run(pm->progressStats(240)).fileStates;
  EXPECT_EQ(states, (std::vector<TorrentFileState>{
                        file(0, {"fs", "a"}, 3000, 0, FilePriority::normal, 0),
                        file(1, {"fs", "d", "b"}, 9000, 3000, FilePriority::low, 0),
                        file(2, {"fs", "e"}, 0, 12000, FilePriority::normal, 0),
                        file(3, {"fs", "c"}, 500, 12000, FilePriority::high, 0),
                    }));

  // Piece 1 (2048..4096) covers the end of a and the start of b.
  completePiece(*pm, t, 1);
  states = run(pm->progressStats(240)).fileStates;
  EXPECT_EQ(states[0].completedBytes, 3000 - 2048);
  EXPECT_EQ(states[1].completedBytes, 4096 - 3000);
  EXPECT_EQ(states[2].completedBytes, 0);
  // Piece 5 (10240..12288) ends b and starts c; the last piece (12288..12500) ends c.
  completePiece(*pm, t, 5);
  states = run(pm->progressStats(240)).fileStates;
  EXPECT_EQ(states[1].completedBytes, 4096 - 3000 + 12000 - 10240);
  EXPECT_EQ(states[3].completedBytes, 12288 - 12000);
  completePiece(*pm, t, 6);
  states = run(pm->progressStats(240)).fileStates;
  EXPECT_EQ(states[3].completedBytes, 500);

  // Unchanged state gives the same list; a priority change shows at once.
  EXPECT_EQ(run(pm->progressStats(240)).fileStates, states);
  run(pm->setFilePriority(FileIndex(0), FilePriority::skip));
  EXPECT_EQ(run(pm->progressStats(240)).fileStates[0].priority, FilePriority::skip);
  run(pm->setAllFilePriorities(FilePriority::high));
  for (const auto& f : run(pm->progressStats(240)).fileStates) EXPECT_EQ(f.priority, FilePriority::high) << f.id;

  // A recheck of files that were never written leaves no completed bytes.
  run(disk->releaseResources(t.metainfo->infoHash.hexString(), std::nullopt));
  fs::remove_all(dir / "save");
  EXPECT_EQ(run(pm->forceRecheck()), 0);
  for (const auto& f : run(pm->progressStats(240)).fileStates) EXPECT_EQ(f.completedBytes, 0) << f.id;
}

TEST_F(PieceManagerTest, RecheckFindsExactlyTheDamagedPieces) {
  auto t = test::makeSampleTorrent("k", {{{"a"}, 30 * KiB}, {{"b"}, 34 * KiB + 5}}, 2 * KiB);  // 33 pieces
  auto pm = make(t);
  for (std::int64_t i = 0; i < 33; ++i) completePiece(*pm, t, i);
  run(disk->closeAll());

  std::vector<double> progress;
  EXPECT_EQ(run(pm->forceRecheck([&](double f) { progress.push_back(f); })), 33);
  EXPECT_EQ(progress, (std::vector<double>{8 / 33.0, 16 / 33.0, 24 / 33.0, 32 / 33.0, 1.0}));
  EXPECT_TRUE(run(pm->isDownloadComplete()));
  EXPECT_FALSE(run(pm->isInterested(all(33))));

  // One flipped byte in piece 3.
  {
    std::fstream f(dir / "save/k/a", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3 * 2048 + 17);
    char c = static_cast<char>(t.content[3 * 2048 + 17] ^ 0x01);
    f.write(&c, 1);
  }
  EXPECT_EQ(run(pm->forceRecheck()), 32);
  EXPECT_FALSE(run(pm->hasPiece(PieceIndex(3))));
  // Had pieces lost to a recheck are missing again for the interest and the next missing piece.
  EXPECT_TRUE(run(pm->isInterested(all(33))));
  EXPECT_EQ(run(pm->nextMissingPieceIndex()), PieceIndex(3));
  EXPECT_TRUE(run(pm->hasPiece(PieceIndex(2))));
  auto stats = run(pm->progressStats(240));
  EXPECT_EQ(run(pm->fileCompletedBytes())[0], 30 * KiB - 2048);
  EXPECT_EQ(stats.pieceMapCells[3], PieceCellState::missing);

  fs::remove_all(dir / "save/k");
  progress.clear();
  EXPECT_EQ(run(pm->forceRecheck([&](double f) { progress.push_back(f); })), 0);
  EXPECT_EQ(progress.back(), 1.0);
  stats = run(pm->progressStats(240));
  EXPECT_EQ(run(pm->fileCompletedBytes())[0], 0);
  EXPECT_EQ(run(pm->fileCompletedBytes())[1], 0);
  EXPECT_TRUE(run(pm->hasNoPieces()));

  auto five = test::makeSampleTorrent("f", {{{"f"}, 10 * KiB}}, 2 * KiB, false);
  progress.clear();
  EXPECT_EQ(run(make(five)->forceRecheck([&](double f) { progress.push_back(f); })), 0);
  EXPECT_EQ(progress, std::vector<double>{1.0});
}

// A FIFO planted where a finished file was: the recheck goes on past it and a
// seeding read fails with the storage error; neither waits for a writer.
TEST_F(PieceManagerTest, PlantedFifoNeitherBlocksRecheckNorSeeding) {
  auto t = test::makeSampleTorrent("k", {{{"a"}, 8 * KiB}, {{"b"}, 8 * KiB}}, 2 * KiB);  // 8 pieces
  auto pm = make(t);
  for (std::int64_t i = 0; i < 8; ++i) completePiece(*pm, t, i);
  run(disk->closeAll());
  test::PlantedFifo fifo(dir / "save/k/b");
  try {
    (void)run(pm->readBlockForSeeding(PieceIndex(5), 0, 1024));
    ADD_FAILURE() << "a FIFO was read as torrent data";
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), TorrentError::Kind::fileIOFailed);
    EXPECT_EQ(e.detail(), "something other than a plain file stands where a file should be: could not open " +
                              (dir / "save/k/b").string());
  }
  EXPECT_EQ(run(pm->forceRecheck()), 4);
  EXPECT_TRUE(run(pm->hasPiece(PieceIndex(3))));
  EXPECT_FALSE(run(pm->hasPiece(PieceIndex(4))));
  EXPECT_FALSE(fifo.blockedAnOpen());
}

TEST_F(PieceManagerTest, CreatesTheEmptyFilesThatAreNotSkipped) {
  auto t = test::makeSampleTorrent("e", {{{"a"}, 4 * KiB}, {{"x", "empty"}, 0}, {{"skipped"}, 0}}, 2 * KiB);
  auto pm = make(t, std::nullopt, {{2, FilePriority::skip}});
  run(pm->createEmptyFiles());
  EXPECT_TRUE(fs::is_regular_file(dir / "save/e/x/empty"));
  EXPECT_EQ(fs::file_size(dir / "save/e/x/empty"), 0u);
  EXPECT_FALSE(fs::exists(dir / "save/e/skipped"));
  EXPECT_FALSE(fs::exists(dir / "save/e/a"));  // data files come with their pieces
  run(pm->setFilePriority(FileIndex(2), FilePriority::normal));
  run(pm->createEmptyFiles());
  EXPECT_TRUE(fs::is_regular_file(dir / "save/e/skipped"));
}

TEST_F(PieceManagerTest, CancelledRecheckAppliesWhatItReached) {
  auto t = test::makeSampleTorrent("k", {{{"k"}, 800 * KiB}}, KiB, false);  // 800 pieces
  auto pm = make(t);
  for (std::int64_t i = 0; i < 800; ++i) completePiece(*pm, t, i);
  run(disk->closeAll());
  // The data went bad since: every piece the check reaches fails it.
  {
    std::ofstream out(dir / "save/k", std::ios::binary | std::ios::trunc);
    out << std::string(800 * KiB, '\0');
  }

  std::optional<std::int64_t> found;
  TaskHandle handle;
  // The caller's task is cancelled from the first progress report on.
  auto recheck = [](std::shared_ptr<PieceManager> manager, std::optional<std::int64_t>& out,
                    TaskHandle& self) -> Task<void> {
    out = co_await manager->forceRecheck([&self](double) { self.cancel(); });
  };
  handle = spawnTask(context.get_executor(), recheck(pm, found, handle));
  for (int i = 0; i < 2000 && !handle.finished(); ++i) settle();
  ASSERT_TRUE(handle.finished());
  // The pieces it reached are missing now; those it did not reach keep what was known
  // of them (a cut-short check used to drop them all), and every total follows both.
  auto stats = run(pm->progressStats(800));
  EXPECT_GT(stats.completedPieces, 0);
  EXPECT_LT(stats.completedPieces, 800);
  if (found) {
    EXPECT_EQ(*found, 0);
  }
  std::int64_t had = 0;
  for (auto cell : stats.pieceMapCells) had += cell == PieceCellState::verified ? 1 : 0;
  EXPECT_EQ(had, stats.completedPieces);
  EXPECT_EQ(stats.verifiedBytes, stats.completedPieces * KiB);
  EXPECT_EQ(run(pm->fileCompletedBytes())[0], stats.completedPieces * KiB);
}

TEST_F(PieceManagerTest, PieceMapCellsCoverEveryPiece) {
  struct Case {
    std::int64_t pieces, limit, expectedCells;
  };
  for (auto c : {Case{100, 240, 100}, Case{1000, 240, 240}, Case{245, 240, 240}, Case{1000, 0, 0}}) {
    auto t = test::makeSampleTorrent("p", {{{"p"}, c.pieces * KiB}}, KiB, false);
    // Every piece had but the last: the last cell must include it and so show missing.
    std::vector<bool> bits(static_cast<std::size_t>(c.pieces), true);
    bits.back() = false;
    auto stats = run(make(t, PieceManager::encodeBitfield(bits))->progressStats(c.limit));
    ASSERT_EQ(static_cast<std::int64_t>(stats.pieceMapCells.size()), c.expectedCells) << c.pieces;
    if (c.expectedCells > 0) {
      EXPECT_EQ(stats.pieceMapCells.back(), PieceCellState::missing) << c.pieces;
      EXPECT_EQ(stats.pieceMapCells.front(), PieceCellState::verified) << c.pieces;
    }
  }
  // 1000 pieces in 240 cells: cell 0 covers 0-3, cell 1 4-7, the last 995-999.
  auto t = test::makeSampleTorrent("p", {{{"p"}, 1000 * KiB}}, KiB, false);
  std::vector<bool> bits(1000, false);
  for (int i = 995; i < 1000; ++i) bits[static_cast<std::size_t>(i)] = true;
  for (int i = 0; i < 4; ++i) bits[static_cast<std::size_t>(i)] = true;
  auto pm = make(t, PieceManager::encodeBitfield(bits));
  auto cells = run(pm->progressStats(240)).pieceMapCells;
  EXPECT_EQ(cells[0], PieceCellState::verified);
  EXPECT_EQ(cells[1], PieceCellState::missing);
  EXPECT_EQ(cells[239], PieceCellState::verified);
  // A cell with had and missing pieces shows missing, active once one of them is opened.
  bits.assign(1000, false);
  bits[4] = bits[5] = true;
  pm = make(t, PieceManager::encodeBitfield(bits));
  EXPECT_EQ(run(pm->progressStats(240)).pieceMapCells[1], PieceCellState::missing);
  std::vector<bool> only6(1000, false);
  only6[6] = true;
  run(pm->nextBlockRequests(only6, {}, 1));
  EXPECT_EQ(run(pm->progressStats(240)).pieceMapCells[1], PieceCellState::active);
}

// A map with a cell per piece is built at each ask; one that folds pieces into cells is
// kept between asks. Both follow every change made between two asks, and a map asked
// for with another number of cells.
TEST_F(PieceManagerTest, PieceMapFollowsChangesBetweenAsksFoldedOrNot) {
  using C = PieceCellState;
  // 8 pieces of 1 KiB; file a holds pieces 0-3, file b pieces 4-7.
  auto t = test::makeSampleTorrent("m", {{{"a"}, 4 * KiB}, {{"b"}, 4 * KiB}}, KiB);
  struct Case {
    std::int64_t cells;
    std::vector<C> atStart, afterPieces, afterSkip;
  };
  const std::vector<Case> cases = {
      {240,
       std::vector<C>(8, C::missing),
       {C::verified, C::verified, C::missing, C::missing, C::missing, C::missing, C::missing, C::missing},
       {C::verified, C::verified, C::missing, C::missing, C::skipped, C::skipped, C::skipped, C::skipped}},
      {4,
       std::vector<C>(4, C::missing),
       {C::verified, C::missing, C::missing, C::missing},
       {C::verified, C::missing, C::skipped, C::skipped}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    auto pm = make(t);
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.atStart);
    completePiece(*pm, t, 0);
    completePiece(*pm, t, 1);
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.afterPieces);
    run(pm->setFilePriority(FileIndex(1), FilePriority::skip));
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.afterSkip);
    // Asked again unchanged, and with the other number of cells and back.
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.afterSkip);
    const auto other = c.cells == 4 ? 240 : 4;
    EXPECT_EQ(run(pm->progressStats(other)).pieceMapCells.size(), static_cast<std::size_t>(other == 4 ? 4 : 8));
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.afterSkip);
    run(pm->setAllFilePriorities(FilePriority::normal));
    EXPECT_EQ(run(pm->progressStats(c.cells)).pieceMapCells, c.afterPieces);
  }
}

TEST_F(PieceManagerTest, PieceMapStatesWithSkippedFilesAndCaching) {
  // Files of 4, 6 and 6 pieces, b skipped; 16 pieces shown in 4 cells of 4.
  auto t = test::makeSampleTorrent("q", {{{"a"}, 4 * KiB}, {{"b"}, 6 * KiB}, {{"c"}, 6 * KiB}}, KiB);
  auto pm = make(t, PieceManager::encodeBitfield({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}),
                 {{1, FilePriority::skip}});
  auto cells = run(pm->progressStats(4)).pieceMapCells;
  // Cell 2 mixes skipped pieces with had ones: neither all had nor all unwanted.
  EXPECT_EQ(cells, (std::vector<PieceCellState>{PieceCellState::verified, PieceCellState::skipped,
                                                PieceCellState::missing, PieceCellState::missing}));
  EXPECT_EQ(run(pm->progressStats(16)).pieceMapCells.size(), 16u);  // a new limit rebuilds
  EXPECT_EQ(run(pm->progressStats(16)), run(pm->progressStats(16)));
  // A commit marks the map dirty: the next call shows the piece.
  run(pm->commitVerificationResult(PieceIndex(8), true));
  EXPECT_EQ(run(pm->progressStats(16)).pieceMapCells[8], PieceCellState::verified);
  EXPECT_EQ(run(pm->fileCompletedBytes())[1], KiB);
  EXPECT_EQ(run(pm->fileCompletedBytes())[2], 2 * KiB);
}

}  // namespace
}  // namespace zarn
