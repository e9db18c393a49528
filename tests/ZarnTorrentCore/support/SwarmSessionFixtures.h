#pragma once

// Shared by the swarm session's test files: a probe into the session's private
// state, a fixture with a manual clock, and independent seeds on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {

// Reaches the session's private steps and state, always on its strand.
struct TorrentSwarmSessionProbe {
  template <typename F>
  static auto on(TorrentSwarmSession& s, F body) {
    return s.onStrand([&s, body = std::move(body)]() { return body(s); });
  }
  static std::vector<TrackerState> trackers(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<std::vector<TrackerState>> { co_return t.trackers_; }));
  }
  static std::optional<ActiveProxyConfig> activeProxy(TorrentSwarmSession& s) {
    return test::runAwaitable(
        on(s, [](TorrentSwarmSession& t) -> Task<std::optional<ActiveProxyConfig>> { co_return t.activeProxy(); }));
  }
  static std::map<std::string, DirectPeerEndpoint> knownPeers(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<std::map<std::string, DirectPeerEndpoint>> {
      co_return t.runningSoFar().knownPeers;
    }));
  }
  // Whether the parts made at their first need are made: what few torrents hold, and
  // what a torrent that has run holds.
  static std::pair<bool, bool> partsMade(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<std::pair<bool, bool>> {
      co_return std::pair{t.rare_ != nullptr, t.running_ != nullptr};
    }));
  }
  static Task<void> announceTask(TorrentSwarmSession& s, std::vector<std::int64_t> indices,
                                 TrackerAnnounceEvent event) {
    return on(s, [indices, event](TorrentSwarmSession& t) -> Task<void> { co_await t.announceTrackers(indices, event); });
  }
  static void announce(TorrentSwarmSession& s, std::vector<std::int64_t> indices, TrackerAnnounceEvent event) {
    test::runAwaitable(announceTask(s, std::move(indices), event));
  }
  static std::vector<std::string> dialCandidates(TorrentSwarmSession& s) {
    return test::runAwaitable(
        on(s, [](TorrentSwarmSession& t) -> Task<std::vector<std::string>> { co_return co_await t.selectDialCandidates(); }));
  }
  static void setStatus(TorrentSwarmSession& s, TorrentStatus status) {
    test::runAwaitable(on(s, [status](TorrentSwarmSession& t) -> Task<void> {
      t.status_ = status;
      co_return;
    }));
  }
  static void addActivePeer(TorrentSwarmSession& s, std::string key, std::string host) {
    test::runAwaitable(on(s, [key, host](TorrentSwarmSession& t) -> Task<void> {
      // Never started: it only stands in an open slot.
      t.makeThrottlesIfNeeded();
      t.links().active[key] =
          PeerConnection::create(t.strand().get_inner_executor(), key, host, 1, false, t.infoHash_,
                                 t.shared_->localPeerID, 0, false, std::nullopt, nullptr, t.shared_->diskIO,
                                 t.running_->downloadThrottle, t.running_->uploadThrottle, {}, t.shared_->clock);
      co_return;
    }));
  }
  static std::size_t activePeerCount(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<std::size_t> { co_return t.activePeers().size(); }));
  }
  static void sample(TorrentSwarmSession& s, MonoTime now) {
    test::runAwaitable(on(s, [now](TorrentSwarmSession& t) -> Task<void> {
      t.sampleThroughput(now);
      co_return;
    }));
  }
  // The limit the torrent's links are held to: the throttles are made as the first link makes them.
  static std::optional<std::int64_t> sessionDownloadLimit(TorrentSwarmSession& s) {
    return test::runAwaitable(throttlesForALink(s).first->currentLimit());
  }
  static std::pair<std::shared_ptr<BandwidthThrottle>, std::shared_ptr<BandwidthThrottle>> throttlesForALink(
      TorrentSwarmSession& s) {
    using Pair = std::pair<std::shared_ptr<BandwidthThrottle>, std::shared_ptr<BandwidthThrottle>>;
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<Pair> {
      t.makeThrottlesIfNeeded();
      co_return Pair{t.running_->downloadThrottle, t.running_->uploadThrottle};
    }));
  }
  static bool holdsThrottles(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<bool> {
      co_return t.runningSoFar().downloadThrottle || t.runningSoFar().uploadThrottle;
    }));
  }
  static std::shared_ptr<PieceManager> pieceManager(TorrentSwarmSession& s) { return s.pieceManager_; }
  // The services, hooks and peer id the session holds, and whether two hold one record of them.
  static const auto& services(const TorrentSwarmSession& s) { return *s.shared_; }
  static bool shareServices(const TorrentSwarmSession& a, const TorrentSwarmSession& b) {
    return a.shared_ == b.shared_;
  }
  // Snapshots and status reads the session has answered; read off its strand, so reading moves nothing.
  static std::uint64_t reads(const TorrentSwarmSession& s) { return s.reads_.load(); }
  // Persisted records the session has given.
  static std::uint64_t recordReads(const TorrentSwarmSession& s) { return s.recordReads_.load(); }
  // What the session keeps of the settings the engine pushed last, and the listen port.
  using ReadSettings = TorrentSwarmSession::ReadSettings;
  static std::pair<ReadSettings, std::uint16_t> pushedSettings(TorrentSwarmSession& s) {
    return test::runAwaitable(on(s, [](TorrentSwarmSession& t) -> Task<std::pair<ReadSettings, std::uint16_t>> {
      co_return std::make_pair(t.settings_, t.listenPort_);
    }));
  }
};

namespace swarmtest {

using test::runAwaitable;
using Probe = TorrentSwarmSessionProbe;
using namespace std::chrono_literals;

inline const InfoHash kHash = InfoHash::fromHex("00112233445566778899aabbccddeeff00112233");

// Runs the shared test context until `done` holds; the session's background
// tasks and the tracker clients need it turning.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto& io = test::sharedTestContext();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_one_for(20ms);
  }
  return true;
}

struct Counter {
  std::shared_ptr<std::atomic<int>> completed = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> ratioReached = std::make_shared<std::atomic<int>>(0);
  TorrentSessionCallbacks callbacks() const {
    TorrentSessionCallbacks c;
    c.onCompleted = [n = completed](std::string, std::string) -> Task<void> {
      ++*n;
      co_return;
    };
    c.onSeedingRatioReached = [n = ratioReached](std::string, std::string) -> Task<void> {
      ++*n;
      co_return;
    };
    return c;
  }
};

class SwarmSessionTest : public ::testing::Test {
 protected:
  TorrentSwarmSession::Arguments arguments() {
    TorrentSwarmSession::Arguments a;
    a.id = "T1";
    a.infoHash = kHash;
    a.displayName = "magnet name";
    a.saveDirectory = dir_.path();
    a.localPeerID = Bytes(20, 'p');
    a.listenPort = 6881;
    a.settings = TorrentSettings::defaults();
    a.settings.enableDHT = false;
    a.settings.enableLSD = false;
    a.settings.autoBoostPublicTrackers = false;
    a.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    a.diskIO = diskIO_;
    a.blocklist = blocklist_;
    a.downloadThrottle = std::make_shared<BandwidthThrottle>(executor(), std::nullopt);
    a.uploadThrottle = std::make_shared<BandwidthThrottle>(executor(), std::nullopt);
    a.callbacks = counter_.callbacks();
    a.clock = clock_;
    return a;
  }
  // A session over a generated torrent with real peers: the real clock, no ratio stop.
  TorrentSwarmSession::Arguments liveArguments(const test::SampleTorrent& sample, std::filesystem::path saveDirectory) {
    auto a = arguments();
    a.infoHash = sample.metainfo->infoHash;
    a.metainfo = sample.metainfo;
    a.saveDirectory = std::move(saveDirectory);
    a.clock = systemClock();
    a.settings.stopSeedingAtRatio.reset();
    return a;
  }
  static Executor executor() { return test::sharedTestContext().get_executor(); }
  std::shared_ptr<TorrentSwarmSession> make(TorrentSwarmSession::Arguments a) {
    return TorrentSwarmSession::create(executor(), std::move(a));
  }
  // A 3-piece torrent; `have` pieces are marked verified.
  std::shared_ptr<const TorrentMetainfo> sample(bool isPrivate = false) {
    auto torrent = test::makeSampleTorrent("sample", {{{"a.bin"}, 40000}}, 16384, false);
    auto copy = *torrent.metainfo;
    copy.isPrivate = isPrivate;
    return std::make_shared<const TorrentMetainfo>(copy);
  }

  test::TempHome home_;
  test::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<DiskIOCoordinator> diskIO_ = std::make_shared<DiskIOCoordinator>(executor(), 1 << 20, 8);
  std::shared_ptr<PeerBlocklist> blocklist_ = std::make_shared<PeerBlocklist>(executor());
  Counter counter_;
};

inline bool haveLibtorrent() { return std::system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") == 0; }

inline std::optional<std::uint16_t> waitForStatusPort(const std::filesystem::path& statusFile) {
  for (int i = 0; i < 600 && !std::filesystem::exists(statusFile); ++i) std::this_thread::sleep_for(50ms);
  if (!std::filesystem::exists(statusFile)) return std::nullopt;
  std::ifstream in(statusFile);
  std::stringstream text;
  text << in.rdbuf();
  return parseJSON(text.str())["port"].get<std::uint16_t>();
}

inline std::filesystem::path writeTorrentFile(const test::SampleTorrent& sample, const std::filesystem::path& path) {
  auto bytes = sample.metainfo->serializedTorrentData();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// A python3-libtorrent seed of the torrent file, its data under `dataDir`; it writes its port to `statusFile`.
inline test::ServerProcess startLibtorrentSeed(const std::filesystem::path& torrentPath, const std::filesystem::path& dataDir,
                                        const std::filesystem::path& statusFile) {
  return test::ServerProcess({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                              torrentPath.string(), dataDir.string(), statusFile.string()});
}

// A python3-libtorrent seed of `sample`: the .torrent goes to `dir`/`name`.torrent, the
// data to `dir`/seed. `port` is empty when the seed did not start.
struct SampleSeed {
  SampleSeed(const test::SampleTorrent& sample, const std::filesystem::path& dir, const std::string& name)
      : torrentPath(prepare(sample, dir, name)),
        process(startLibtorrentSeed(torrentPath, dir / "seed", dir / "seed.json")),
        port(waitForStatusPort(dir / "seed.json")) {}
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port.value_or(0)); }

  std::filesystem::path torrentPath;
  test::ServerProcess process;
  std::optional<std::uint16_t> port;

 private:
  static std::filesystem::path prepare(const test::SampleTorrent& sample, const std::filesystem::path& dir,
                                       const std::string& name) {
    test::writeSampleFiles(sample, dir / "seed");
    return writeTorrentFile(sample, dir / (name + ".torrent"));
  }
};

// An aria2 seed of `sample` (no DHT, discovery or peer exchange): the .torrent goes to
// `dir`/`name`.torrent, the data under `dir`/`name`-data. `ready` is false when it
// did not start listening on `port`.
struct Aria2Seed {
  Aria2Seed(const test::SampleTorrent& sample, const std::filesystem::path& dir, const std::string& name)
      : port(test::freeLoopbackPort()),
        torrentPath(prepare(sample, dir, name)),
        process({"aria2c", "--no-conf", "--quiet=true", "--dir=" + (dir / (name + "-data")).string(),
                 "--check-integrity=true", "--seed-ratio=0.0", "--listen-port=" + std::to_string(port),
                 "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                 torrentPath.string()}),
        ready(test::waitForPort(port, 30s)) {}

  std::uint16_t port;
  std::filesystem::path torrentPath;
  test::ServerProcess process;
  bool ready;

 private:
  static std::filesystem::path prepare(const test::SampleTorrent& sample, const std::filesystem::path& dir,
                                       const std::string& name) {
    test::writeSampleFiles(sample, dir / (name + "-data"));
    return writeTorrentFile(sample, dir / (name + ".torrent"));
  }
};

inline Bytes allPieces(std::int64_t pieceCount) {
  Bytes bits(static_cast<std::size_t>((pieceCount + 7) / 8), 0);
  for (std::int64_t i = 0; i < pieceCount; ++i) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return bits;
}

// A listener on a free loopback port that hands every accepted peer to `session`
// (held weakly). Stop it before the test ends.
inline std::pair<std::shared_ptr<IncomingPeerListener>, std::uint16_t> listenFor(
    const std::shared_ptr<TorrentSwarmSession>& session, std::shared_ptr<PeerBlocklist> blocklist) {
  auto listener = std::make_shared<IncomingPeerListener>(test::sharedTestContext().get_executor(), std::move(blocklist));
  auto route = [](std::weak_ptr<TorrentSwarmSession> weak, AcceptedIncomingPeer peer) -> Task<void> {
    if (auto s = weak.lock()) co_await s->acceptIncomingPeer(std::move(peer));
  };
  std::weak_ptr<TorrentSwarmSession> weak = session;
  const auto port = test::runAwaitable(listener->start(
      test::freeLoopbackPort(), [route, weak](AcceptedIncomingPeer peer) { return route(weak, std::move(peer)); }));
  return {listener, port};
}

// A scripted remote's side of the opening: reads the session's handshake and answers with its own.
inline Task<void> answerHandshake(NWPeerTransport& remote, const InfoHash& infoHash, bool supportsExtensions,
                                  bool supportsDHT, Bytes peerID) {
  co_await remote.readExactly(PeerHandshake::byteLength, std::chrono::seconds(10));
  Bytes hello = PeerHandshake{infoHash, std::move(peerID), supportsExtensions, supportsDHT, false}.encode();
  co_await remote.send(std::move(hello));
}

// Announces a seed's listening address to an HTTP tracker, as the seed itself would.
inline void announceSeedToTracker(const std::string& announceURL, const InfoHash& infoHash, std::uint16_t seedPort) {
  TrackerAnnounceRequest r;
  r.trackerURL = announceURL;
  r.infoHash = infoHash;
  r.peerID = Bytes(20, 's');
  r.listenPort = seedPort;
  r.left = 0;
  r.event = TrackerAnnounceEvent::started;
  test::runAwaitable(HTTPTrackerClient(10).announce(r, std::nullopt));
}

}  // namespace swarmtest
}  // namespace zarn
