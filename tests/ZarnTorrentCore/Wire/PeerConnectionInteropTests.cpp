// One peer connection and a piece manager move a multi-file torrent to and from
// independent clients on loopback: python3-libtorrent and aria2 seeding to us, and a
// python3-libtorrent leecher fetching from us. The files must come out identical.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Wire/PeerConnection.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {


// Polls until the file exists, then parses it once; returns nullopt at the time limit. Existence
// alone ends the wait, so a status file has to appear with its full content. It sleeps on the
// calling thread, so use it outside coroutines, which should await test::eventually instead.
std::optional<Json> waitForJSON(const std::filesystem::path& file, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return parseJSON(text.str());
}

// Eight prefix bytes plus the letters a to l make the 20 bytes that BitTorrent requires of a peer
// id.
Bytes ourPeerID() {
  Bytes id{'-', 'Z', 'N', '1', '1', '0', '0', '-'};
  for (int i = 0; i < 12; ++i) id.push_back(static_cast<std::uint8_t>('a' + i));
  return id;
}

// Holds what both directions share: one sample torrent, its .torrent file, disk and bandwidth
// objects, and a delegate that records events. Tests start an outside client, run one connection
// against it, then compare the recorded events and the files on disk.
class PeerConnectionInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The .torrent the outside clients load holds exactly the info dictionary we parsed.
    Bytes torrent;
    // Bencoding by hand: "d" opens a dictionary, "4:info" is its only key, the raw info bytes are
    // the value and "e" closes it. Copying those bytes untouched keeps the info hash equal on both
    // sides. There is no tracker entry, so the peers meet only through the port a test passes on.
    auto head = asBytes("d4:info");
    torrent.insert(torrent.end(), head.begin(), head.end());
    torrent.insert(torrent.end(), sample.metainfo->rawInfoData.begin(), sample.metainfo->rawInfoData.end());
    torrent.push_back('e');
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before a client opens it.
    std::ofstream(torrentFile, std::ios::binary).write(reinterpret_cast<const char*>(torrent.data()),
                                                        static_cast<std::streamsize>(torrent.size()));
    std::filesystem::create_directories(statusDir);
  }

  std::shared_ptr<PieceManager> makeManager(const std::filesystem::path& saveDirectory, bool complete) {
    std::optional<Bytes> bitfield;
    // One set bit per piece declares everything present, so the files must already be in the save
    // directory. Without it the manager gets no bitfield.
    if (complete) bitfield = PieceManager::encodeBitfield(std::vector<bool>(pieceCount(), true));
    return PieceManager::create(ex, sample.metainfo, saveDirectory, diskIO, bitfield, {}, false);
  }

  // Only builds the connection; the caller still has to await startOutbound. The flag after the
  // port is false here and true in the upload test, where the peer dials us.
  std::shared_ptr<PeerConnection> dial(std::uint16_t port, std::shared_ptr<PieceManager> manager) {
    return PeerConnection::create(ex, "interop", "127.0.0.1", port, false, sample.metainfo->infoHash, ourPeerID(),
                                  0, false, std::nullopt, std::move(manager), diskIO, down, up, delegate);
  }

  [[nodiscard]] std::size_t pieceCount() const { return static_cast<std::size_t>(sample.metainfo->pieceCount()); }

  // Downloads the whole torrent over one connection to a seed listening on `port`.
  void downloadFrom(std::uint16_t port) {
    auto manager = makeManager(dir / "ours", false);
    auto connection = dial(port, manager);
    // The lambda captures by reference and is called at once. Its closure lives until this whole
    // statement ends, which covers the coroutine's run. The outer 180 s exceeds the inner 150 s
    // wait, so a stall is reported with its piece count first.
    test::runAwaitable(
        [&]() -> Task<void> {
          co_await connection->startOutbound(static_cast<std::int64_t>(sample.metainfo->rawInfoData.size()));
          bool complete = co_await test::eventually(
              [&] { return delegate->events().completedPieces.size() == pieceCount(); }, 150s);
          // EXPECT rather than ASSERT, since ASSERT expands to a plain return, which a coroutine
          // does not allow. After a failure the code below still disconnects.
          EXPECT_TRUE(complete) << delegate->events().completedPieces.size() << " of " << pieceCount() << " pieces";
          auto snapshot = co_await connection->snapshot();
          // Exact equality, so a block counted twice would fail as surely as a missing one.
          EXPECT_EQ(snapshot.downloadedBytes, static_cast<std::int64_t>(sample.content.size()));
          co_await connection->disconnect();
          // Polled, because the delegate may hear of the disconnect after the call above has
          // returned.
          EXPECT_TRUE(co_await test::eventually([&] { return delegate->events().disconnects == 1; }));
        }(),
        180s);
    EXPECT_TRUE(delegate->events().failedPieces.empty());
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir / "ours"), std::optional<Bytes>(sample.content));
  }

  // Members initialise in declaration order: ex and dir must stay above the members built from
  // them.
  Executor ex = test::sharedTestContext().get_executor();
  test::TempHome home;
  test::TempDir dir;
  std::filesystem::path torrentFile = dir / "interop.torrent";
  std::filesystem::path statusDir = dir / "status";
  // 5 MiB in three files, two of them in folders; 256 KiB pieces, some spanning files.
  test::SampleTorrent sample = test::makeSampleTorrent(
      "interop", {{{"docs", "a.bin"}, 2'097'155}, {{"b.bin"}, 1'572'864}, {{"media", "c", "d.bin"}, 1'572'861}},
      262'144);
  std::shared_ptr<DiskIOCoordinator> diskIO = std::make_shared<DiskIOCoordinator>(ex, 32 << 20, 16);
  std::shared_ptr<BandwidthThrottle> down = std::make_shared<BandwidthThrottle>(ex, std::nullopt);
  std::shared_ptr<BandwidthThrottle> up = std::make_shared<BandwidthThrottle>(ex, std::nullopt);
  std::shared_ptr<test::RecordingSessionDelegate> delegate = std::make_shared<test::RecordingSessionDelegate>();
};

TEST_F(PeerConnectionInterop, DownloadsFromALibtorrentSeed) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::writeSampleFiles(sample, dir / "seed");
  test::ServerProcess seed({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                            "seed", torrentFile.string(), (dir / "seed").string(), statusDir.string()});
  // The seed reports its port in this file, so nothing is dialled before it is there.
  auto ready = waitForJSON(statusDir / "ready.json", 60s);
  ASSERT_TRUE(ready) << "the libtorrent seed did not start";
  downloadFrom((*ready)["port"].get<std::uint16_t>());
}

TEST_F(PeerConnectionInterop, DownloadsFromAnAria2Seed) {
  if (!test::haveProgram("aria2c")) GTEST_SKIP() << "aria2 is not installed";
  test::writeSampleFiles(sample, dir / "seed");
  auto port = test::freeLoopbackPort();
  // Peer discovery is switched off and user configuration ignored, so our connection is the only
  // expected one. The two check options make aria2 hash the existing files and then go on seeding,
  // and a ratio of 0.0 removes the sharing limit that would end it.
  test::ServerProcess seed({"aria2c", "--no-conf", "--quiet", "--enable-dht=false", "--enable-dht6=false",
                            "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--listen-port=" + std::to_string(port),
                            "--seed-ratio=0.0", "--check-integrity=true", "--bt-hash-check-seed=true",
                            "--dir=" + (dir / "seed").string(), torrentFile.string()});
  ASSERT_TRUE(test::waitForPort(port, 30s)) << "aria2 did not listen";
  downloadFrom(port);
}

// The leecher dials us; we take the link as the listener would and serve it.
TEST_F(PeerConnectionInterop, UploadsToALibtorrentLeecher) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::writeSampleFiles(sample, dir / "ours");
  std::filesystem::create_directories(dir / "leech");
  // Port 0 lets the system pick a free port. The acceptor is already listening before the leecher
  // starts, so its first dial finds an open port.
  asio::ip::tcp::acceptor acceptor{ex, {asio::ip::make_address("127.0.0.1"), 0}};
  test::ServerProcess leech({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                             "leech", torrentFile.string(), (dir / "leech").string(), statusDir.string(),
                             std::to_string(acceptor.local_endpoint().port())});
  std::shared_ptr<PeerConnection> connection;
  test::runAwaitable(
      [&]() -> Task<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable_t<Executor>{});
        auto transport = NWPeerTransport::accepted(std::move(socket));
        // The handshake is taken off the socket here, so startInbound must receive the decoded
        // copy; those bytes cannot be read again.
        Bytes hello = co_await transport->readExactly(PeerHandshake::byteLength, 10s);
        auto theirs = PeerHandshake::decode(hello);
        EXPECT_EQ(theirs.infoHash, sample.metainfo->infoHash);
        connection = PeerConnection::create(ex, "leecher", transport->remoteHost(), transport->remotePort(), true,
                                            sample.metainfo->infoHash, ourPeerID(), 0, false, std::nullopt,
                                            makeManager(dir / "ours", true), diskIO, down, up, delegate);
        co_await connection->startInbound(transport, theirs, std::nullopt);
        auto doneFile = statusDir / "done.json";
        bool done = co_await test::eventually([&] { return std::filesystem::exists(doneFile); }, 150s);
        EXPECT_TRUE(done) << "the leecher did not finish";
        // The leecher may hold the last block before our write's completion is counted.
        const auto size = static_cast<std::int64_t>(sample.content.size());
        auto snapshot = co_await connection->snapshot();
        // The 30 s bound turns a count that never arrives into a failed expectation below instead
        // of an endless loop.
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             snapshot.uploadedBytes < size && std::chrono::steady_clock::now() < deadline;) {
          co_await test::pauseFor(10ms);
          snapshot = co_await connection->snapshot();
        }
        // rfind with position 0 can match only at the start, so this is a prefix test that
        // tolerates a version suffix.
        EXPECT_EQ(snapshot.clientName.rfind("libtorrent", 0), 0u) << snapshot.clientName;
        // At least, not exactly: the leecher decides what it requests, and a repeated block would
        // raise the total.
        EXPECT_GE(snapshot.uploadedBytes, size);
        co_await connection->disconnect();
        EXPECT_TRUE(co_await test::eventually([&] { return delegate->events().disconnects == 1; }));
      }(),
      180s);
  EXPECT_GE(delegate->events().uploadedBytes, static_cast<std::int64_t>(sample.content.size()));
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir / "leech"), std::optional<Bytes>(sample.content));
}

}  // namespace
}  // namespace zarn
