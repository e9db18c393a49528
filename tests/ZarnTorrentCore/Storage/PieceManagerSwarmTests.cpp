// A whole download through the piece manager: simulated peers answer its requests
// from a reference copy, one of them corrupts what it sends. The result is checked
// with cmp and with an independent client's recheck.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Kind = BlockIngestionResult::Kind;

// True when a python3 is found and /usr/bin/python3, the interpreter the recheck also uses, can
// import the module; the import's exit status decides.
bool haveLibtorrent() {
  return test::haveProgram("python3") && std::system("/usr/bin/python3 -c 'import libtorrent' 2>/dev/null") == 0;
}

// Returns what the command wrote to stdout and drops its exit status, so a failed command or a
// failed popen shows up as short or empty output.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The pieces an independent client finds correct when it checks the files, as "0"/"1" per piece.
std::string libtorrentRecheck(const fs::path& torrentFile, const fs::path& saveDir) {
  // Listens on loopback with peer discovery off, so the answer rests on the files in the save
  // folder. After 60 seconds it prints whatever state it has, and a stuck check then fails the
  // comparison instead of hanging.
  static const char* script = R"PY(
import libtorrent as lt, sys, time
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(sys.argv[1])
p.save_path = sys.argv[2]
# A torrent added without resume data is checked against the files on disk.
h = s.add_torrent(p)
done = (lt.torrent_status.seeding, lt.torrent_status.downloading, lt.torrent_status.finished)
deadline = time.time() + 60
while time.time() < deadline and h.status().state not in done:
    time.sleep(0.05)
print(''.join('1' if x else '0' for x in h.status().pieces))
)PY";
  auto scriptPath = saveDir.parent_path() / "recheck.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before python opens it.
  std::ofstream(scriptPath) << script;
  auto out = runCommand("/usr/bin/python3 " + scriptPath.string() + " " + torrentFile.string() + " " +
                        saveDir.string() + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(PieceManagerSwarm, FiveSimulatedPeersWithOneCorruptingCompleteAMultiFileDownload) {
  test::TempDir dir;
  // 1,000,014 bytes make 16 pieces: 15 of 65,536 bytes and a last one of 16,974. Piece 10 (655,360
  // to 720,896) touches all three files.
  auto t = test::makeSampleTorrent("swarm", {{{"video", "a.mkv"}, 700'000}, {{"b.txt"}, 13}, {{"c.bin"}, 300'001}},
                                   64 * 1024);
  asio::io_context context;
  auto disk = std::make_shared<DiskIOCoordinator>(context.get_executor(), 16 << 20, 16);
  auto save = dir / "save";
  auto pm = PieceManager::create(context.get_executor(), t.metainfo, save, disk, std::nullopt, {}, false,
                                 std::make_shared<ManualClock>());
  const auto n = t.metainfo->pieceCount();
  const std::vector<std::string> hosts = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"};
  const std::string bad = hosts[2];

  std::map<std::string, int> strikes;
  std::set<std::int64_t> failedPieces;
  std::set<std::int64_t> completed;
  // The coroutine uses the locals through the closure's references, so the closure has to stay
  // alive in a named variable until the run below ends.
  auto swarm = [&]() -> Task<void> {
    std::vector<bool> everything(static_cast<std::size_t>(n), true);
    std::set<std::string> connected(hosts.begin(), hosts.end());
    for (std::size_t i = 0; i < hosts.size(); ++i) co_await pm->peerReportedBitfield(everything);
    // The cap on rounds turns a download that stalls into failed expectations rather than an
    // endless loop.
    for (int round = 0; round < 10'000 && !co_await pm->isDownloadComplete(); ++round) {
      for (const auto& host : hosts) {
        if (!connected.contains(host)) continue;
        // Four 16 KiB blocks are up to one whole piece. The in-flight list is empty because each
        // batch is answered before the next is asked for.
        auto requests = co_await pm->nextBlockRequests(everything, {}, 4);
        for (const auto& r : requests) {
          // Offset in the whole content: piece 2, begin 16,384 starts at 2 * 65,536 + 16,384 =
          // 147,456.
          Bytes data(t.content.begin() + r.pieceIndex.raw() * t.metainfo->pieceLength + r.begin,
                     t.content.begin() + r.pieceIndex.raw() * t.metainfo->pieceLength + r.begin + r.length);
          // Flipping a byte keeps the block's length, so it is accepted like any other and the
          // damage first shows in the piece's hash.
          if (host == bad) data[data.size() / 2] ^= 0xFF;
          auto outcome = co_await pm->ingestBlockAndCheckEndgame(r.pieceIndex, r.begin, std::move(data), host);
          if (outcome.result.kind != Kind::readyForVerification) continue;
          auto& ready = outcome.result;
          // Moves out the piece data alone; the index and contributor list are still needed below.
          bool passed = co_await disk->verifyAndWritePiece(std::move(ready.pieceData), ready.expectedHash,
                                                           ready.pieceIndex, t.metainfo, pm->storage());
          // Commit failures too: that makes the piece missing again, so a later round can request
          // it.
          auto committed = co_await pm->commitVerificationResult(ready.pieceIndex, passed);
          if (committed.kind == Kind::pieceCompleted) completed.insert(committed.pieceIndex.raw());
          if (committed.kind == Kind::pieceHashFailed) {
            failedPieces.insert(committed.pieceIndex.raw());
            // The hash covers the whole piece and can't tell which block was bad, so each
            // contributor gets a strike.
            for (const auto& h : ready.contributorHosts) ++strikes[h];
          }
        }
        // The third strike bans a host: its copy of the pieces leaves the swarm.
        for (const auto& [h, count] : strikes) {
          // The count stays at three or more after a ban; erase returns 1 just the first time, so
          // the host's bitfield is subtracted once.
          if (count >= 3 && connected.erase(h)) co_await pm->peerDisconnected(everything);
        }
      }
    }
  };
  test::runAwaitable(context, swarm(), std::chrono::seconds(120));

  auto stats = test::runAwaitable(context, pm->progressStats(240));
  EXPECT_TRUE(stats.isDownloadComplete);
  EXPECT_EQ(stats.completedPieces, n);
  EXPECT_EQ(static_cast<std::int64_t>(completed.size()), n);
  // Without a failed piece the corrupting peer would have tested nothing.
  ASSERT_FALSE(failedPieces.empty());
  EXPECT_EQ(stats.failedHashPieces, static_cast<std::int64_t>(failedPieces.size()));
  // Only the corrupting peer is banned; honest peers that shared a bad piece keep fewer strikes.
  EXPECT_GE(strikes[bad], 3);
  for (const auto& h : hosts) {
    if (h != bad) {
      EXPECT_LT(strikes[h], strikes[bad]) << h;
    }
  }
  test::runAwaitable(context, disk->closeAll());

  // Byte-for-byte identical to the source files.
  auto reference = dir / "reference";
  for (const auto& file : t.metainfo->files) {
    fs::path rel;
    for (const auto& c : file.pathComponents) rel /= c;
    fs::create_directories((reference / rel).parent_path());
    std::ofstream out(reference / rel, std::ios::binary);
    out.write(reinterpret_cast<const char*>(t.content.data()) + file.offset, static_cast<std::streamsize>(file.length));
    // Flushes the file before cmp, a separate process, reads it.
    out.close();
    if (test::haveProgram("cmp")) {
      EXPECT_EQ(std::system(("cmp -s " + (reference / rel).string() + " " + (save / rel).string()).c_str()), 0)
          << rel;
    }
  }

  // Our recheck and an independent client's agree: all good, then exactly the piece with a flipped byte.
  EXPECT_EQ(test::runAwaitable(context, pm->forceRecheck()), n);
  auto torrentFile = dir / "swarm.torrent";
  {
    auto bytes = t.metainfo->serializedTorrentData();
    std::ofstream(torrentFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }
  const bool independent = haveLibtorrent();
  if (independent) {
    EXPECT_EQ(libtorrentRecheck(torrentFile, save), std::string(static_cast<std::size_t>(n), '1'));
  }

  {
    // Opening for both in and out keeps the existing contents; out alone would truncate the file.
    std::fstream f(save / "swarm/c.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200'000);
    // c.bin starts at 700,013 in the content, so this is byte 900,013, and 900,013 / 65,536 gives
    // piece 13.
    char c = static_cast<char>(t.content[700'013 + 200'000] ^ 0x20);
    f.write(&c, 1);
  }
  EXPECT_EQ(test::runAwaitable(context, pm->forceRecheck()), n - 1);
  std::string ours;
  for (std::int64_t i = 0; i < n; ++i) ours += test::runAwaitable(context, pm->hasPiece(PieceIndex(i))) ? '1' : '0';
  EXPECT_EQ(ours[(700'013 + 200'000) / (64 * 1024)], '0');
  if (independent) {
    EXPECT_EQ(libtorrentRecheck(torrentFile, save), ours);
  } else {
    // Skipping this late still lets the checks that need no outside client run first.
    GTEST_SKIP() << "python3-libtorrent is not installed";
  }
}

}  // namespace
}  // namespace zarn
