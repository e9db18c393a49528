// A v1+v2 torrent with padding, end to end against python3-libtorrent on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "tests/ZarnTorrentCore/support/HybridTorrent.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace swarmtest;
using test::runAwaitable;
namespace fs = std::filesystem;

// Fetched from a libtorrent seed with nothing written for the padding, served back to a
// libtorrent leecher (padding read as zeros), rechecked, listed and sized without
// padding, moved, and removed with its data.
TEST_F(SwarmSessionTest, HybridPaddingIsNeverStoredListedOrCounted) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // None of the non-empty sizes is a multiple of 32768: 300001 is 9 * 32768 + 5089, so a.bin ends
  // partway through a block of that size. The empty file has no bytes to fetch but still counts as
  // a file in the checks below.
  auto hybrid = test::makeHybridTorrent(
      dir_ / "lt-seed", "H", {{"a.bin", 300001}, {"sub/b.bin", 70001}, {"c.bin", 5000}, {"empty.txt", 0}}, 32768);
  ASSERT_TRUE(hybrid) << "python3-libtorrent made no torrent";
  const auto& meta = *hybrid->metainfo;
  // Without padding in the metainfo the later checks would pass while proving nothing.
  ASSERT_GT(meta.paddingLength, 0);
  auto seed = startLibtorrentSeed(hybrid->torrentPath, dir_ / "lt-seed", dir_ / "lt.json");
  auto seedPort = waitForStatusPort(dir_ / "lt.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";

  auto a = arguments();
  a.infoHash = meta.infoHash;
  a.metainfo = hybrid->metainfo;
  a.saveDirectory = dir_ / "download";
  a.clock = systemClock();
  // The leecher below takes a full copy, which alone brings the upload ratio near 1; with no ratio
  // limit set, that cannot end seeding early.
  a.settings.stopSeedingAtRatio.reset();
  a.initialDirectPeers = {{"127.0.0.1", *seedPort}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return counter_.completed->load() > 0; }, 120s))
      << "downloaded " << runAwaitable(session->snapshot(0)).totalDownloadedBytes;
  EXPECT_TRUE(hybrid->storedExactlyUnder(dir_ / "download"));
  EXPECT_FALSE(fs::exists(dir_ / "download" / "H" / ".pad"));

  auto snap = runAwaitable(session->snapshot(0));
  // Both sizes should come to 300001 + 70001 + 5000 + 0 = 375002.
  EXPECT_EQ(snap.totalSizeBytes, meta.contentLength());
  EXPECT_EQ(snap.wantedSizeBytes, meta.contentLength());
  std::vector<std::int64_t> listed, expected;
  for (const auto& file : snap.files) {
    listed.push_back(file.id);
    EXPECT_EQ(file.completedBytes, file.length) << file.id;
  }
  // Listed files keep their metainfo ids and order, so a skipped padding entry leaves a gap and
  // the rest are not renumbered.
  for (const auto& file : meta.files)
    if (!file.isPadding) expected.push_back(file.id);
  EXPECT_EQ(listed, expected);
  // A padding entry has an id too, but asking to stream it must give nothing.
  for (const auto& file : meta.files)
    EXPECT_EQ(runAwaitable(session->streamMetadata(file.id)).has_value(), !file.isPadding) << file.id;

  // A libtorrent leecher gets every piece from us alone: padding is read as zeros.
  seed.stop();
  const auto [listener, port] = listenFor(session, blocklist_);
  fs::create_directories(dir_ / "leech");
  fs::create_directories(dir_ / "leech-status");
  {
    test::ServerProcess leecher({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"), "leech",
                                 hybrid->torrentPath.string(), (dir_ / "leech").string(),
                                 (dir_ / "leech-status").string(), std::to_string(port)});
    // A failure here does not end the test, so the listener is still stopped and the session
    // cleaned up.
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(dir_ / "leech-status" / "done.json"); }, 90s))
        << "the leecher did not finish";
  }
  runAwaitable(listener->stop());

  // The padding is not on disk, so a piece that spans it matches its hash only if the recheck
  // fills the gap with zeros.
  const auto recheck = runAwaitable(session->forceRecheck());
  EXPECT_EQ(recheck.verifiedPieces, meta.pieceCount());
  EXPECT_TRUE(recheck.isComplete);

  const auto moved = runAwaitable(session->moveStorage(dir_ / "moved"));
  // The four are the three files with data and empty.txt, which adds nothing to the moved bytes.
  EXPECT_EQ(moved.movedFilesCount, 4);
  EXPECT_EQ(moved.movedBytes, meta.contentLength());
  EXPECT_TRUE(hybrid->storedExactlyUnder(dir_ / "moved"));
  EXPECT_EQ(runAwaitable(session->filePaths()).size(), 4u);

  runAwaitable(session->stopAndCleanup(true));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "H"));
  runAwaitable(diskIO_->closeAll());
}

}  // namespace
}  // namespace zarn
