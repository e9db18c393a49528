// Web seeds, streaming reads, and settings and proxy updates of the swarm session.

#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Swarm/WebSeedWorker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/ZarnTorrentCore/support/LimitedSeed.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {

struct TorrentSwarmSessionStreamingProbe {
  template <typename F>
  static auto on(TorrentSwarmSession& s, F body) {
    return test::runAwaitable(s.onStrand([&s, body = std::move(body)]() { return body(s); }));
  }
  static TaskHandle startWorker(TorrentSwarmSession& s) {
    return on(s, [](TorrentSwarmSession& t) -> Task<TaskHandle> {
      t.startWebSeedWorkerIfNeeded();
      co_return t.runningSoFar().webSeedTask;
    });
  }
  static TaskHandle worker(TorrentSwarmSession& s) {
    return on(s, [](TorrentSwarmSession& t) -> Task<TaskHandle> { co_return t.runningSoFar().webSeedTask; });
  }
  struct StreamState {
    bool isSequential = false;
    std::optional<MonoTime> refreshedAt;
    std::int64_t refreshedPiece = -1;
  };
  static StreamState stream(TorrentSwarmSession& s) {
    return on(s, [](TorrentSwarmSession& t) -> Task<StreamState> {
      co_return StreamState{t.isSequential_, t.runningSoFar().lastStreamPipelineRefreshAt,
                            t.runningSoFar().lastStreamRefreshPiece.raw()};
    });
  }
  static std::vector<std::string> activePeerKeys(TorrentSwarmSession& s) {
    return on(s, [](TorrentSwarmSession& t) -> Task<std::vector<std::string>> {
      std::vector<std::string> keys;
      for (const auto& entry : t.activePeers()) keys.push_back(entry.first);
      co_return keys;
    });
  }
  static std::shared_ptr<PeerConnection> activePeer(TorrentSwarmSession& s, std::string key) {
    return on(s, [key](TorrentSwarmSession& t) -> Task<std::shared_ptr<PeerConnection>> {
      auto it = t.activePeers().find(key);
      co_return it == t.activePeers().end() ? nullptr : it->second;
    });
  }
  static bool coolingDown(TorrentSwarmSession& s, std::string key) {
    return on(s, [key](TorrentSwarmSession& t) -> Task<bool> { co_return t.links().cooldownUntil.contains(key); });
  }
  struct Config {
    std::int64_t maxPeersPerTorrent = 0;
    std::uint16_t listenPort = 0;
    std::optional<ActiveProxyConfig> proxy;
  };
  static Config config(TorrentSwarmSession& s) {
    return on(s, [](TorrentSwarmSession& t) -> Task<Config> {
      co_return Config{t.settings_.maxPeersPerTorrent, t.listenPort_, t.activeProxy()};
    });
  }
};

namespace {

using namespace swarmtest;
using StreamProbe = TorrentSwarmSessionStreamingProbe;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// nginx with an access log.
struct LoggedNginx {
  explicit LoggedNginx(std::filesystem::path root, const std::string& extra = {})
      : log(logDir.path() / "access.log"), server(std::move(root), "access_log " + log.string() + ";\n" + extra) {}
  // Requests so far, as "<status> <request target>".
  [[nodiscard]] std::vector<std::string> requests() const {
    static const std::regex line(R"re("GET (\S+) [^"]*" (\d{3}) )re");
    std::vector<std::string> out;
    const auto text = readText(log);
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      out.push_back((*it)[2].str() + " " + (*it)[1].str());
    }
    return out;
  }
  test::TempDir logDir;
  std::filesystem::path log;
  test::NginxServer server;
};

std::string closedPortURL() { return "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/"; }

class SwarmStreamingTest : public SwarmSessionTest {
 protected:
  // A session on the manual clock whose worker can be started by hand (no swarm loop).
  std::shared_ptr<TorrentSwarmSession> downloading(const test::SampleTorrent& sample, std::vector<std::string> seeds) {
    auto a = arguments();
    a.infoHash = sample.metainfo->infoHash;
    a.metainfo = sample.metainfo;
    a.saveDirectory = dir_ / "download";
    a.webSeeds = std::move(seeds);
    auto session = make(std::move(a));
    Probe::setStatus(*session, TorrentStatus::downloading);
    return session;
  }
  // Waits until the worker sleeps in its back-off: nothing else here sleeps on the clock.
  bool workerSleeping() {
    return pumpUntil([&] { return clock_->sleeperCount() == 1; }, 20s);
  }
  // nginx writes a request's log line after its answer: a download can end before it.
  bool requestsReach(const LoggedNginx& nginx, std::size_t count) {
    return pumpUntil([&] { return nginx.requests().size() >= count; }, 20s);
  }
};

// MARK: - Web seeds

TEST(SwarmStreamingRules, WebSeedBackoffWaitsOnlyAfterEverySeedFailed) {
  struct Case {
    std::int64_t failures, seeds, seconds;
  };
  const Case cases[] = {
      {1, 1, 2},  {2, 1, 4},  {7, 1, 14}, {8, 1, 15}, {40, 1, 15},                 // one seed
      {1, 2, 0},  {2, 2, 2},  {3, 2, 2},  {4, 2, 4},  {5, 2, 4},                   // two seeds
      {1, 3, 0},  {2, 3, 0},  {3, 3, 2},  {5, 3, 2},  {6, 3, 4},  {30, 3, 15},     // three seeds
      {0, 1, 0},  {5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebSeedWorker::backoffSeconds(c.failures, c.seeds), c.seconds) << c.failures << " failures, " << c.seeds << " seeds";
  }
}

// A worker that finds every missing piece taken by peers keeps looking: when a
// peer's piece fails its check it is missing again, and the web seed brings it.
TEST_F(SwarmStreamingTest, WebSeedWorkerTakesBackAPieceAPeerFailed) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("back", {{{"a.bin"}, 16384}, {{"b.bin"}, 100}}, 16384, true, 9);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path());
  LoggedNginx nginx(root.path());
  auto session = downloading(sample, {nginx.server.baseURL() + "/"});
  auto pieces = Probe::pieceManager(*session);
  // A peer is fetching piece 0.
  ASSERT_EQ(runAwaitable(pieces->nextBlockRequests({true, false}, {}, 1)).size(), 1u);
  StreamProbe::startWorker(*session);
  ASSERT_TRUE(workerSleeping()) << "the worker should wait, with piece 1 fetched and piece 0 taken";
  EXPECT_TRUE(runAwaitable(pieces->hasPiece(PieceIndex(1))));
  const auto ready = runAwaitable(pieces->ingestBlockFast(PieceIndex(0), 0, Bytes(16384, 'x'), "127.0.0.9"));
  ASSERT_EQ(ready.kind, BlockIngestionResult::Kind::readyForVerification);
  EXPECT_EQ(runAwaitable(pieces->commitVerificationResult(PieceIndex(0), false)).kind,
            BlockIngestionResult::Kind::pieceHashFailed);
  clock_->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(pieces->hasPiece(PieceIndex(0))); }))
      << "the web seed did not bring piece 0";
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
}

TEST_F(SwarmStreamingTest, WebSeedWorkerStartsOnlyWithSeedsMetadataAndTheSetting) {
  auto sample = test::makeSampleTorrent("ws", {{{"a.bin"}, 40000}}, 16384, false);
  struct Case {
    const char* name;
    bool withMetadata;
    bool withSeeds;
    bool enabled;
    bool expectWorker;
  };
  const Case cases[] = {
      {"no web seeds", true, false, true, false},
      {"no metadata yet", false, true, true, false},
      {"web seeds switched off", true, true, false, false},
      {"seeds, metadata and setting", true, true, true, true},
  };
  for (const auto& c : cases) {
    auto a = arguments();
    if (c.withMetadata) {
      a.infoHash = sample.metainfo->infoHash;
      a.metainfo = sample.metainfo;
    }
    a.saveDirectory = dir_ / c.name;
    if (c.withSeeds) a.webSeeds = {closedPortURL()};
    a.settings.enableWebSeed = c.enabled;
    auto session = make(std::move(a));
    runAwaitable(session->start());
    EXPECT_EQ(StreamProbe::worker(*session).valid(), c.expectWorker) << c.name;
    runAwaitable(session->pause(false));
    EXPECT_FALSE(StreamProbe::worker(*session).valid()) << c.name << ": pausing clears the worker";
  }
  // Asked directly, a session without metadata still starts none.
  auto a = arguments();
  a.webSeeds = {closedPortURL()};
  EXPECT_FALSE(StreamProbe::startWorker(*make(std::move(a))).valid());
}

// Three seeds that all answer 404: tried back to back, then 2 s waits until the
// sixth failure, then 4 s, all on the session's clock.
TEST_F(SwarmStreamingTest, WebSeedWorkerRotatesThroughFailingSeedsAndBacksOffOnTheSessionClock) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("bk", {{{"a.bin"}, 40000}}, 16384, false);
  test::TempDir empty;
  LoggedNginx nginx(empty.path());
  const auto base = nginx.server.baseURL();
  auto session = downloading(sample, {base + "/s0/", base + "/s1/", base + "/s2/"});
  ASSERT_TRUE(StreamProbe::startWorker(*session).valid());

  ASSERT_TRUE(requestsReach(nginx, 3));
  ASSERT_TRUE(workerSleeping());
  EXPECT_EQ(nginx.requests(), (std::vector<std::string>{"404 /s0/bk", "404 /s1/bk", "404 /s2/bk"}));

  // Seconds to wait before each further attempt, and the seed it goes to.
  const std::pair<int, const char*> steps[] = {{2, "/s0/"}, {2, "/s1/"}, {2, "/s2/"}, {4, "/s0/"}};
  std::size_t expected = 3;
  for (const auto& [wait, seed] : steps) {
    clock_->advance(std::chrono::seconds(wait) - 1ms);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(nginx.requests().size(), expected) << "attempt before its " << wait << " s wait ended";
    clock_->advance(1ms);
    ASSERT_TRUE(requestsReach(nginx, expected + 1)) << "no attempt after " << wait << " s";
    EXPECT_EQ(nginx.requests().back(), std::string("404 ") + seed + "bk");
    ++expected;
    ASSERT_TRUE(workerSleeping());
  }
  runAwaitable(session->pause(false));
  EXPECT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 0; }, 10s)) << "the worker outlived the pause";
}

// A success keeps the seed that served it and resets the count: the next failure
// goes on to the following seed at once and only then waits.
TEST_F(SwarmStreamingTest, WebSeedSuccessKeepsItsSeedAndResetsTheBackoff) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("rs", {{{"a.bin"}, 32768}, {{"b.bin"}, 5000}}, 16384, true, 3);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path() / "good");
  const auto held = root.path() / "good" / "rs" / "b.bin";
  std::filesystem::rename(held, root.path() / "b.bin.later");
  LoggedNginx nginx(root.path());
  const auto base = nginx.server.baseURL();
  auto session = downloading(sample, {base + "/good/", base + "/bad/"});
  StreamProbe::startWorker(*session);

  ASSERT_TRUE(requestsReach(nginx, 4));
  ASSERT_TRUE(workerSleeping());
  EXPECT_EQ(nginx.requests(), (std::vector<std::string>{"206 /good/rs/a.bin", "206 /good/rs/a.bin",
                                                        "404 /good/rs/b.bin", "404 /bad/rs/b.bin"}));
  std::filesystem::rename(root.path() / "b.bin.later", held);
  clock_->advance(2s);
  // Seeding comes before the "completed" announce and hook have run: wait for the hook.
  ASSERT_TRUE(pumpUntil([&] { return counter_.completed->load() == 1; }))
      << "the last piece did not come";
  ASSERT_TRUE(requestsReach(nginx, 5));
  EXPECT_EQ(nginx.requests().back(), "206 /good/rs/b.bin");
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.totalDownloadedBytes, sample.metainfo->totalLength) << "each web-seed piece counts once";
  EXPECT_EQ(counter_.completed->load(), 1);
  EXPECT_FALSE(StreamProbe::worker(*session).valid()) << "completion clears the worker";
}

// A seed whose file does not match the torrent counts as failing: the worker turns
// to the next seed instead of fetching the same bad piece from it for ever.
TEST_F(SwarmStreamingTest, WebSeedServingWrongBytesIsLeftForTheNextSeed) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("bad.bin", {{{"bad.bin"}, 40000}}, 16384, false, 9);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path() / "good");
  test::writeSampleFiles(sample, root.path() / "corrupt");
  {
    std::fstream file(root.path() / "corrupt" / "bad.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put(static_cast<char>(sample.content[100] ^ 0xFF));
  }
  LoggedNginx nginx(root.path());
  const auto base = nginx.server.baseURL();
  auto session = downloading(sample, {base + "/corrupt/bad.bin", base + "/good/bad.bin"});
  StreamProbe::startWorker(*session);
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }))
      << "stuck on the corrupt seed: " << nginx.requests().size() << " requests";
  ASSERT_TRUE(requestsReach(nginx, 4));
  EXPECT_EQ(nginx.requests(), (std::vector<std::string>{"206 /corrupt/bad.bin", "206 /good/bad.bin",
                                                        "206 /good/bad.bin", "206 /good/bad.bin"}));
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  EXPECT_EQ(runAwaitable(session->snapshot(0)).failedHashPieces, 1);
}

// Deleting a torrent's data while the worker waits on a slow seed: the piece that
// arrives afterwards is not written back.
TEST_F(SwarmStreamingTest, WebSeedPieceArrivingAfterTheDataWasDeletedIsNotStored) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("slow.bin", {{{"slow.bin"}, 65536}}, 65536, false, 5);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path());
  LoggedNginx nginx(root.path(), "limit_rate 16k;\n");
  auto session = downloading(sample, {nginx.server.baseURL() + "/slow.bin"});
  StreamProbe::startWorker(*session);
  pumpUntil([] { return false; }, 300ms);
  runAwaitable(session->stopAndCleanup(true));
  ASSERT_TRUE(requestsReach(nginx, 1)) << "the request never ended";
  pumpUntil([] { return false; }, 300ms);
  EXPECT_FALSE(runAwaitable(Probe::pieceManager(*session)->hasPiece(PieceIndex(0))));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "download" / "slow.bin"));
  EXPECT_EQ(runAwaitable(session->snapshot(0)).totalDownloadedBytes, 0);
}

TEST_F(SwarmStreamingTest, WebSeedAloneDownloadsAMultiFileTorrentFromNginx) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  auto sample = test::makeSampleTorrent("only web", {{{"a.bin"}, 300000}, {{"sub dir", "b.bin"}, 123457}, {{"c.bin"}, 1}},
                                        32768, true, 4);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path());
  LoggedNginx nginx(root.path());
  auto a = liveArguments(sample, dir_ / "download");
  a.webSeeds = {nginx.server.baseURL() + "/"};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  // Seeding comes before the "completed" announce and hook have run: wait for the hook.
  ASSERT_TRUE(pumpUntil([&] { return counter_.completed->load() == 1; }, 60s))
      << "verified " << runAwaitable(session->snapshot(0)).verifiedBytes << " of " << sample.metainfo->totalLength;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.totalDownloadedBytes, sample.metainfo->totalLength);
  EXPECT_EQ(counter_.completed->load(), 1);
  for (const auto& line : nginx.requests()) EXPECT_EQ(line.substr(0, 4), "206 ") << line;
  runAwaitable(session->pause(false));
}

// Both a rate-limited web seed and a rate-limited libtorrent seed serve pieces of
// one download; each side's own counter shows it.
TEST_F(SwarmStreamingTest, WebSeedAndAnIndependentSeedBothServeOneDownload) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // Large pieces: nginx sends a small reply at once, whatever its rate limit.
  auto sample = test::makeSampleTorrent("both", {{{"a.bin"}, 700'000}, {{"b.bin"}, 500'001}}, 131072, true, 6);
  test::TempDir root;
  test::writeSampleFiles(sample, root.path());
  LoggedNginx nginx(root.path(), "limit_rate 48k;\n");
  const auto torrentPath = writeTorrentFile(sample, dir_ / "both.torrent");
  auto seed = startLimitedSeed(torrentPath, root.path(), dir_ / "seed.json", 128 * 1024);
  auto seedPort = waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";

  auto a = liveArguments(sample, dir_ / "download");
  a.webSeeds = {nginx.server.baseURL() + "/"};
  a.initialDirectPeers = {{"127.0.0.1", *seedPort}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }, 90s))
      << "verified " << runAwaitable(session->snapshot(0)).verifiedBytes << " of " << sample.metainfo->totalLength;
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  std::int64_t webPieces = 0;
  EXPECT_TRUE(pumpUntil([&] {
    webPieces = 0;
    for (const auto& line : nginx.requests()) webPieces += line.substr(0, 4) == "206 " ? 1 : 0;
    return webPieces >= 1;
  }, 10s)) << "nothing came from the web seed";
  EXPECT_TRUE(pumpUntil([&] { return readSeedStatus(dir_ / "seed.json").uploaded > 0; }, 10s))
      << "nothing came from the libtorrent seed: " << readText(dir_ / "seed.json") << " web pieces " << webPieces;
  EXPECT_GE(runAwaitable(session->snapshot(0)).totalDownloadedBytes, sample.metainfo->totalLength);
  runAwaitable(session->pause(false));
}

// MARK: - Streaming reads

TEST_F(SwarmStreamingTest, StreamMetadataDescribesEachFile) {
  auto sample = test::makeSampleTorrent("media", {{{"clip.mp4"}, 5000}, {{"notes.txt"}, 10}}, 16384, true);
  auto meta = *sample.metainfo;
  meta.files[1].pathComponents.clear();
  auto a = arguments();
  a.infoHash = meta.infoHash;
  a.metainfo = std::make_shared<const TorrentMetainfo>(meta);
  auto session = make(std::move(a));
  struct Case {
    std::int64_t index;
    std::optional<StreamFileMetadata> expected;
  };
  const Case cases[] = {
      {-1, std::nullopt},
      {0, StreamFileMetadata{"clip.mp4", 5000, LocalMediaStreamServer::mimeType("clip.mp4")}},
      {1, StreamFileMetadata{"file-1", 10, LocalMediaStreamServer::mimeType("file-1")}},
      {2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(runAwaitable(session->streamMetadata(c.index)), c.expected) << c.index;
  EXPECT_EQ(runAwaitable(make(arguments())->streamMetadata(0)), std::nullopt) << "no metadata yet";
  EXPECT_EQ(runAwaitable(make(arguments())->readStreamBytes(0, 0, 10)), std::nullopt) << "no metadata yet";
}

// Reads whose first piece is had go straight to the disk; the others turn the
// torrent sequential and move the window, at most once per burst of nearby reads.
TEST_F(SwarmStreamingTest, StreamReadsMoveTheWindowAndRefreshOncePerNearbyBurst) {
  // 120 pieces of 16 KiB in the first file, 2 in the second; pieces 0 and 1 had.
  auto sample = test::makeSampleTorrent("film", {{{"film.mkv"}, 120 * 16384}, {{"extra.srt"}, 20000}}, 16384, true, 2);
  test::writeSampleFiles(sample, dir_.path());
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  Bytes bits(16, 0);
  bits[0] = 0xC0;
  a.initialBitfield = bits;
  auto session = make(std::move(a));
  auto pieces = Probe::pieceManager(*session);

  // Had: served as it is, nothing changes.
  auto had = runAwaitable(session->readStreamBytes(0, 1000, 20000));
  ASSERT_TRUE(had);
  EXPECT_EQ(*had, Bytes(sample.content.begin() + 1000, sample.content.begin() + 21000));
  auto before = StreamProbe::stream(*session);
  EXPECT_FALSE(before.isSequential);
  EXPECT_FALSE(before.refreshedAt);
  EXPECT_TRUE(runAwaitable(pieces->streamPriorityPieceIndices()).empty());

  // Missing pieces: each read waits (on the manual clock) until the end of the test.
  std::vector<std::optional<Bytes>> results(4, Bytes{1});
  std::vector<TaskHandle> reads;
  auto startRead = [&](std::size_t slot, std::int64_t piece) {
    auto read = [](std::shared_ptr<TorrentSwarmSession> s, std::int64_t offset,
                   std::optional<Bytes>* out) -> Task<void> { *out = co_await s->readStreamBytes(0, offset, 100); };
    reads.push_back(spawnTask(executor(), read(session, piece * 16384 + 5, &results[slot])));
    pumpUntil([&] { return StreamProbe::stream(*session).isSequential; }, 5s);
    pumpUntil([] { return false; }, 50ms);
  };
  struct Step {
    Duration advance;
    std::int64_t piece;
    std::int64_t refreshedPiece;  // after the read
  };
  const Step steps[] = {
      {0ms, 100, 100},    // first: refresh and window at 100
      {100ms, 102, 100},  // 2 pieces away, 0.1 s later: suppressed
      {100ms, 104, 104},  // 4 pieces from the last refresh: refreshes
      {500ms, 100, 100},  // back near 104 but 0.5 s later: refreshes
  };
  std::optional<MonoTime> lastRefresh;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock_->advance(steps[i].advance);
    startRead(i, steps[i].piece);
    auto state = StreamProbe::stream(*session);
    EXPECT_TRUE(state.isSequential);
    EXPECT_EQ(state.refreshedPiece, steps[i].refreshedPiece) << "read " << i;
    ASSERT_TRUE(state.refreshedAt);
    if (steps[i].refreshedPiece == steps[i].piece) lastRefresh = clock_->now();
    EXPECT_EQ(state.refreshedAt, lastRefresh) << "read " << i;
  }
  // The window: the read's piece, 10 after it, and the file's last piece.
  std::vector<std::int64_t> window;
  for (std::int64_t p = 100; p <= 110; ++p) window.push_back(p);
  window.push_back(119);
  EXPECT_EQ(runAwaitable(pieces->streamPriorityPieceIndices()), window);

  // Near the file's end the window stops at its last piece.
  clock_->advance(1s);
  startRead(0, 115);
  EXPECT_EQ(runAwaitable(pieces->streamPriorityPieceIndices()), (std::vector<std::int64_t>{115, 116, 117, 118, 119}));
  EXPECT_TRUE(runAwaitable(session->persistedRecord()).isSequential) << "the torrent stays sequential";

  // A negative offset answers nothing, with the window at the file's start; so
  // does a file index that names no file.
  pumpUntil([] { return false; }, 50ms);
  clock_->advance(1s);
  EXPECT_EQ(runAwaitable(session->readStreamBytes(1, -50, 10)), std::nullopt);
  EXPECT_EQ(runAwaitable(pieces->streamPriorityPieceIndices()), (std::vector<std::int64_t>{120, 121}));
  EXPECT_EQ(runAwaitable(session->readStreamBytes(7, 0, 10)), std::nullopt);

  // Waiting reads end with nothing when their pieces do not come in 25 s.
  clock_->advance(25s);
  EXPECT_TRUE(pumpUntil([&] {
    return std::all_of(reads.begin(), reads.end(), [](const TaskHandle& h) { return h.finished(); });
  }, 10s));
  for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
}

// A read in the middle of a file waits while a throttled seed sends the pieces
// and returns the right bytes, well before the whole torrent is in.
TEST_F(SwarmStreamingTest, StreamingReadInTheMiddleWaitsForAThrottledSeed) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("movie", {{{"intro.bin"}, 200000}, {{"main.mkv"}, 1500000}, {{"end.bin"}, 200000}},
                                        32768, true, 8);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "movie.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  auto seed = startLimitedSeed(torrentPath, dir_ / "seed", dir_ / "seed.json", 160 * 1024);
  auto seedPort = waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";

  auto a = liveArguments(sample, dir_ / "download");
  a.initialDirectPeers = {{"127.0.0.1", *seedPort}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  const std::int64_t offset = 800'000, length = 100'000;  // spans four pieces
  auto bytes = runAwaitable(session->readStreamBytes(1, offset, length), 60s);
  auto snap = runAwaitable(session->snapshot(0));
  ASSERT_TRUE(bytes) << "the read gave up";
  const auto start = sample.metainfo->files[1].offset + offset;
  EXPECT_EQ(*bytes, Bytes(sample.content.begin() + start, sample.content.begin() + start + length));
  EXPECT_TRUE(snap.isSequential);
  EXPECT_LT(snap.verifiedBytes, sample.metainfo->totalLength) << "the read waited for the whole torrent";
  // A second read a little further on finds its pieces on their way first.
  auto next = runAwaitable(session->readStreamBytes(1, offset + length, 50'000), 60s);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Bytes(sample.content.begin() + start + length, sample.content.begin() + start + length + 50'000));
  runAwaitable(session->pause(false));
}

// MARK: - Settings and proxy

ActiveProxyConfig socksProxy(std::uint16_t port, std::string label = "socks") {
  return ActiveProxyConfig("proxy.plugin", std::move(label), ProxyProtocolKind::socks5, "127.0.0.1", port, std::nullopt,
                           std::nullopt, true, true, false);
}

TEST_F(SwarmStreamingTest, ProxyChangesReconnectOnlyActiveTorrentsAndOnlyWhenTheProxyReallyChanges) {
  auto sample = test::makeSampleTorrent("px", {{{"a.bin"}, 40000}}, 16384, false);
  struct Case {
    const char* name;
    TorrentStatus status;
    bool sameProxyFirst;      // the session already holds the new proxy
    std::size_t peersAfter;   // stand-in peers left after the change
  };
  const Case cases[] = {
      {"downloading, new proxy", TorrentStatus::downloading, false, 0},
      {"seeding, new proxy", TorrentStatus::seeding, false, 0},
      {"paused, new proxy", TorrentStatus::paused, false, 2},
      {"queued, new proxy", TorrentStatus::queued, false, 2},
      {"downloading, same proxy", TorrentStatus::downloading, true, 2},
  };
  // A "proxy" that takes links and never answers: a dialled link stays open, waiting
  // on the manual clock, where the test can see it.
  asio::ip::tcp::acceptor silent(executor(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto proxyPort = silent.local_endpoint().port();
  for (const auto& c : cases) {
    auto a = arguments();
    a.infoHash = sample.metainfo->infoHash;
    a.metainfo = sample.metainfo;
    a.saveDirectory = dir_ / c.name;
    if (c.sameProxyFirst) a.activeProxy = socksProxy(proxyPort);
    a.initialDirectPeers = {{"127.0.0.9", 9}};
    auto session = make(std::move(a));
    Probe::setStatus(*session, c.status);
    Probe::addActivePeer(*session, "127.0.0.5:1", "127.0.0.5");
    Probe::addActivePeer(*session, "127.0.0.6:1", "127.0.0.6");
    runAwaitable(session->updateActiveProxy(socksProxy(proxyPort)));
    auto keys = [&] { return StreamProbe::activePeerKeys(*session); };
    EXPECT_EQ(StreamProbe::config(*session).proxy, socksProxy(proxyPort)) << c.name << ": the proxy is stored in every case";
    auto open = keys();
    std::erase(open, std::string("127.0.0.9:9"));
    EXPECT_EQ(open.size(), c.peersAfter) << c.name;
    const bool dialed = keys().size() != open.size();
    EXPECT_EQ(dialed, c.status == TorrentStatus::downloading && !c.sameProxyFirst) << c.name << ": redial";
    runAwaitable(session->pause(false));
  }
}

// The end report of a link closed for a proxy change may come after the redial has
// opened a new link under the same id: it must leave the new link alone.
TEST_F(SwarmStreamingTest, LateEndReportOfALinkClosedForAProxyChangeKeepsTheNewLink) {
  auto sample = test::makeSampleTorrent("late", {{{"a.bin"}, 40000}}, 16384, false);
  asio::ip::tcp::acceptor silent(executor(), {asio::ip::make_address("127.0.0.1"), 0});
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  a.initialDirectPeers = {{"127.0.0.9", 9}};
  auto session = make(std::move(a));
  Probe::setStatus(*session, TorrentStatus::downloading);
  Probe::addActivePeer(*session, "127.0.0.9:9", "127.0.0.9");
  auto old = StreamProbe::activePeer(*session, "127.0.0.9:9");
  runAwaitable(session->updateActiveProxy(socksProxy(silent.local_endpoint().port())));
  auto fresh = StreamProbe::activePeer(*session, "127.0.0.9:9");
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh, old) << "the peer was not dialled again";

  runAwaitable(session->peerDidDisconnect("127.0.0.9:9"));  // the old link, still reporting
  EXPECT_EQ(StreamProbe::activePeer(*session, "127.0.0.9:9"), fresh);
  EXPECT_FALSE(StreamProbe::coolingDown(*session, "127.0.0.9:9"));
  old.reset();
  runAwaitable(session->peerDidDisconnect("127.0.0.9:9"));  // now the new link ends
  EXPECT_EQ(StreamProbe::activePeer(*session, "127.0.0.9:9"), nullptr);
  EXPECT_TRUE(StreamProbe::coolingDown(*session, "127.0.0.9:9")) << "the ended link holds its peer off";
  runAwaitable(session->pause(false));
}

TEST_F(SwarmStreamingTest, SettingsUpdateReplacesSettingsAndPortAndReconnectsOnlyForANewProxy) {
  auto sample = test::makeSampleTorrent("st", {{{"a.bin"}, 40000}}, 16384, false);
  auto a = arguments();
  a.infoHash = sample.metainfo->infoHash;
  a.metainfo = sample.metainfo;
  a.activeProxy = socksProxy(9);
  auto session = make(std::move(a));
  Probe::setStatus(*session, TorrentStatus::downloading);
  Probe::addActivePeer(*session, "127.0.0.5:1", "127.0.0.5");

  auto settings = TorrentSettings::defaults();
  settings.maxPeersPerTorrent = 7;
  runAwaitable(session->updateSettings(settings, 51413, socksProxy(9)));
  auto config = StreamProbe::config(*session);
  EXPECT_EQ(config.maxPeersPerTorrent, 7);
  EXPECT_EQ(config.listenPort, 51413);
  EXPECT_EQ(Probe::activePeerCount(*session), 1u) << "an unchanged proxy touches no link";

  // Any field of the proxy counts: another label is another proxy.
  runAwaitable(session->updateSettings(settings, 51413, socksProxy(9, "renamed")));
  EXPECT_EQ(Probe::activePeerCount(*session), 0u);
  runAwaitable(session->updateSettings(settings, 51413, std::nullopt));
  EXPECT_EQ(StreamProbe::config(*session).proxy, std::nullopt);
}

// A running worker is replaced on a proxy change (so it fetches the new way); a
// torrent without a running worker gets none.
TEST_F(SwarmStreamingTest, ProxyChangeRestartsOnlyARunningWebSeedWorker) {
  auto sample = test::makeSampleTorrent("rw", {{{"a.bin"}, 40000}}, 16384, false);
  auto session = downloading(sample, {closedPortURL()});
  runAwaitable(session->updateActiveProxy(socksProxy(9)));
  EXPECT_FALSE(StreamProbe::worker(*session).valid()) << "no worker was running";

  auto first = StreamProbe::startWorker(*session);
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(workerSleeping()) << "the worker should back off after its one seed failed";
  runAwaitable(session->updateActiveProxy(std::nullopt));
  auto second = StreamProbe::worker(*session);
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(pumpUntil([&] { return first.finished(); }, 10s)) << "the old worker was not stopped";
  EXPECT_FALSE(second.finished());

  // Web seeds switched off meanwhile: the old worker stops and none replaces it.
  auto settings = TorrentSettings::defaults();
  settings.enableWebSeed = false;
  runAwaitable(session->updateSettings(settings, 0, socksProxy(9)));
  EXPECT_FALSE(StreamProbe::worker(*session).valid());
  EXPECT_TRUE(pumpUntil([&] { return second.finished(); }, 10s));
}

// Switching to a SOCKS5 proxy mid-download closes the direct links and the
// download goes on through microsocks, whose outgoing links come from another
// loopback address the seed reports.
TEST_F(SwarmStreamingTest, ProxySwitchMidDownloadReconnectsThroughMicrosocks) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!test::haveProgram("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  auto sample = test::makeSampleTorrent("via proxy", {{{"a.bin"}, 1'500'000}}, 32768, true, 12);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "proxy.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  auto seed = startLimitedSeed(torrentPath, dir_ / "seed", dir_ / "seed.json", 192 * 1024);
  auto seedPort = waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";
  const auto socksPort = test::freeLoopbackPort();
  test::ServerProcess socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-b", "127.0.0.3"});
  ASSERT_TRUE(test::waitForPort(socksPort));

  auto a = liveArguments(sample, dir_ / "download");
  a.initialDirectPeers = {{"127.0.0.1", *seedPort}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->snapshot(0)).verifiedBytes > 0; }, 30s))
      << "nothing came directly";
  const auto atSwitch = runAwaitable(session->snapshot(0)).verifiedBytes;
  pumpUntil([&] { return !readSeedStatus(dir_ / "seed.json").peerIPs.empty(); }, 5s);
  EXPECT_EQ(readSeedStatus(dir_ / "seed.json").peerIPs, std::vector<std::string>{"127.0.0.1"});

  runAwaitable(session->updateActiveProxy(socksProxy(socksPort)));
  // The new link is the session's own: a late end report of the closed direct link
  // must not drop it from the table.
  ASSERT_TRUE(pumpUntil([&] {
    auto ips = readSeedStatus(dir_ / "seed.json").peerIPs;
    return std::find(ips.begin(), ips.end(), "127.0.0.3") != ips.end();
  }, 30s)) << "no link came through the proxy";
  pumpUntil([] { return false; }, 1s);
  const auto seedKey = "127.0.0.1:" + std::to_string(*seedPort);
  EXPECT_EQ(StreamProbe::activePeerKeys(*session), std::vector<std::string>{seedKey});
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }, 90s))
      << "the download stalled after the switch at " << runAwaitable(session->snapshot(0)).verifiedBytes;
  EXPECT_LT(atSwitch, sample.metainfo->totalLength);
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  runAwaitable(session->pause(false));
}

}  // namespace
}  // namespace zarn
