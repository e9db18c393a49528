#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/FakeNATPMPGateway.h"
#include "tests/support/FakeUPnPGateway.h"
#include "tests/support/NetnsSupport.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"

namespace zarn {
namespace guardstest {

using namespace enginetest;

constexpr const char* kBound = "zk0";
constexpr const char* kHere = "10.79.0.2";
constexpr const char* kFar = "10.79.0.1";

bool boundActive() { return NetworkInterfaceMonitor::isInterfaceActive(kBound); }

// The bound interface `zk0` (10.79.0.2) of this namespace; its far end (10.79.0.1)
// lives in a namespace of its own, where the seed and the tracker run.
struct BoundLink {
  test::NetnsThread far;
  // Without `bringUp`, zk0 is made without its address and left down: see comeUp().
  explicit BoundLink(bool bringUp = true) {
    far.run([&] {
      test::sh("ip link add zk0peer type veth peer name zk0 && ip link set zk0 netns " + std::to_string(::getpid()) +
               " && ip addr add " + kFar + "/24 dev zk0peer && ip link set zk0peer up");
    });
    if (bringUp) comeUp();
  }
  // Gives zk0 its address and brings it up, as a VPN client does when it connects.
  static void comeUp() {
    test::sh(std::string("ip addr add ") + kHere + "/24 dev zk0 && ip link set zk0 up");
    for (int i = 0; i < 200 && !boundActive(); ++i) std::this_thread::sleep_for(25ms);
  }
  static void down() { test::sh("ip link set zk0 down"); }
  static void up() { test::sh("ip link set zk0 up"); }
  // /proc path of the far namespace, for nsenter.
  [[nodiscard]] std::string netnsPath() const {
    return "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(far.tid()) + "/ns/net";
  }
};

std::int64_t connectedPeers(TorrentEngine& engine, const std::string& key) {
  auto session = runAwaitable(engine.session(key));
  return session ? runAwaitable(session->snapshot(0)).connectedPeers : 0;
}

// A plain peer that connects to the engine's listener and sends a handshake. A
// connection the listener does not take counts as closed. While `zk0` is bound the
// listener is bound to it too: a peer that must get through connects from the far
// end (made on `BoundLink::far`, to `kHere`).
class InboundPeer {
 public:
  InboundPeer(std::uint16_t port, const InfoHash& infoHash, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      closed_ = true;
      return;
    }
    const Bytes hello = PeerHandshake{infoHash, Bytes(20, 'i'), true, false, false}.encode();
    (void)::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
  }
  ~InboundPeer() { ::close(fd_); }
  InboundPeer(const InboundPeer&) = delete;
  InboundPeer& operator=(const InboundPeer&) = delete;

  // Reads what comes without blocking; true once the engine has closed the link.
  bool closed() {
    std::uint8_t buffer[4096];
    for (;;) {
      pollfd waiter{fd_, POLLIN, 0};
      if (::poll(&waiter, 1, 0) <= 0) return closed_;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return closed_ = true;
      received_ += static_cast<std::size_t>(n);
    }
  }
  [[nodiscard]] std::size_t received() const { return received_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::size_t received_ = 0;
};

class GuardsTest : public EngineTest {
 protected:
  TorrentSettings boundSettings() {
    auto s = settings();
    s.boundNetworkInterface = kBound;
    return s;
  }
  bool allStatuses(const std::vector<std::string>& keys, const std::function<bool(TorrentStatus)>& test) {
    for (const auto& key : keys) {
      if (!test(statusOf(key))) return false;
    }
    return true;
  }
  static bool isActive(TorrentStatus s) {
    return s == TorrentStatus::fetchingMetadata || s == TorrentStatus::downloading || s == TorrentStatus::seeding;
  }
  std::int64_t countLogged(const std::string& line) {
    auto lines = logLines();
    return std::count(lines.begin(), lines.end(), line);
  }
  void saveMagnetRecords(const std::vector<std::pair<std::string, TorrentStatus>>& records) {
    std::vector<PersistedTorrentRecord> list;
    for (const auto& [hash, status] : records) list.push_back(record(hash, status));
    store_->saveRecords(list);
  }
};

std::string offlineLine() {
  return "security: VPN Kill-Switch triggered: bound interface 'zk0' went offline \u2014 pausing all swarms immediately";
}
std::string restoredLine(int n) {
  return "security: VPN interface 'zk0' restored \u2014 resuming " + std::to_string(n) + " swarm(s)";
}

// MARK: - Kill switch

// Kicks the kill switch from outside, as the maintenance tick and the path watcher do.
Task<void> kick(std::shared_ptr<TorrentEngine> engine) { co_await engine->evaluateVPNKillSwitch(); }


TEST_F(GuardsTest, KillSwitchPausesWithoutStoppedAnnounceAndResumesToCompletion) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent not installed";
  BoundLink link;
  ASSERT_TRUE(boundActive());

  // A 1 MiB torrent served at 128 KiB/s from behind zk0, found through a tracker there.
  auto sample = test::makeSampleTorrent("guarded", {{{"guarded.bin"}, 1 << 20}}, 16384, false, 36);
  test::writeSampleFiles(sample, dir_ / "seed");
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "guarded.torrent");
  test::ServerProcess seed({"nsenter", "--net=" + link.netnsPath(), "/usr/bin/python3",
                            ::zarn::test::sourcePath("/tests/support/peers/libtorrent_limited_seed.py"), torrentPath.string(),
                            (dir_ / "seed").string(), (dir_ / "seed.json").string(), "131072"},
                           {{"ZARN_SEED_LISTEN", std::string(kFar) + ":0"}});
  const auto seedPort = swarmtest::waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort);
  std::optional<test::ScriptedHTTPTracker> tracker;
  link.far.run([&] { tracker.emplace(kFar); });
  tracker->script({{200, test::ScriptedHTTPTracker::peersReply(1800, std::vector<DirectPeerEndpoint>{{kFar, *seedPort}})}});

  const auto key = sample.metainfo->infoHash.hexString();
  const auto magnet = hashOf('b');
  const auto paused = hashOf('c');
  store_->ensureDirectories();
  store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
  auto real = record(key, TorrentStatus::downloading);
  real.extraTrackers = {tracker->announceURL()};
  store_->saveRecords({real, record(magnet, TorrentStatus::downloading), record(paused, TorrentStatus::paused)});

  auto engine = make(boundSettings());
  runAwaitable(engine->start(true, true, nullptr, nullptr));
  auto downloaded = [&] { return runAwaitable(runAwaitable(engine->session(key))->snapshot(0)).verifiedBytes; };
  ASSERT_TRUE(pumpUntil([&] { return downloaded() > 0; }, 60s)) << "no piece came from the seed";
  ASSERT_LT(downloaded(), 1 << 20) << "the seed was not throttled enough to pull the link in time";

  const auto port = runAwaitable(engine->state()).listeningPort;
  std::optional<InboundPeer> farPeer;
  link.far.run([&] { farPeer.emplace(port, sample.metainfo->infoHash, kHere); });
  auto& held = *farPeer;
  ASSERT_TRUE(pumpUntil([&] { return held.received() >= PeerHandshake::byteLength || held.closed(); }));
  ASSERT_FALSE(held.closed()) << "an inbound peer of a known torrent was refused while online";

  BoundLink::down();
  ASSERT_TRUE(pumpUntil([&] {
    return allStatuses({key, magnet}, [](TorrentStatus s) { return s == TorrentStatus::paused; });
  }));
  auto state = runAwaitable(engine->state());
  EXPECT_FALSE(state.vpnInterfaceOnline);
  EXPECT_EQ(state.vpnSuspendedHashes, (std::set<std::string>{key, magnet}));
  EXPECT_EQ(statusOf(paused), TorrentStatus::paused);
  // The far end cannot see the close across the downed link: the session's count shows it.
  EXPECT_TRUE(pumpUntil([&] { return connectedPeers(*engine, key) == 0; })) << "the inbound link outlived the loss";
  {
    InboundPeer late(port, sample.metainfo->infoHash);
    EXPECT_TRUE(pumpUntil([&] { return late.closed(); })) << "an inbound peer was taken while offline";
  }
  // Further passes while the interface is away change nothing.
  runAwaitable(engine->evaluateVPNKillSwitch());
  EXPECT_EQ(countLogged(offlineLine()), 1);

  BoundLink::up();
  ASSERT_TRUE(pumpUntil([&] { return allStatuses({key, magnet}, isActive); }));
  EXPECT_TRUE(logged(restoredLine(2)));
  EXPECT_EQ(statusOf(paused), TorrentStatus::paused);
  EXPECT_TRUE(runAwaitable(engine->state()).vpnSuspendedHashes.empty());
  ASSERT_TRUE(pumpUntil([&] { return downloaded() == (1 << 20); }, 120s)) << "the download never finished";

  for (const auto& request : tracker->requests()) {
    EXPECT_EQ(request.find("event=stopped"), std::string::npos) << request;
  }
  EXPECT_GE(tracker->requests().size(), 2u) << "the resumed torrent did not announce again";

  // Wake while online: the seeding torrent and the magnet announce again.
  auto wake = runAwaitable(engine->handleSystemWake(true));
  EXPECT_EQ(wake, (TorrentEngine::WakeRecovery{2, false}));
  EXPECT_TRUE(logged("lifecycle: System wake recovery complete \u2014 reannounced 2 active swarm(s), portRefreshed=false"));

  // Wake while the interface is away: nothing is announced.
  BoundLink::down();
  wake = runAwaitable(engine->handleSystemWake(true));
  EXPECT_EQ(wake, (TorrentEngine::WakeRecovery{0, false}));
  EXPECT_TRUE(logged("lifecycle: System wake detected \u2014 bound VPN interface offline, swarms remain shielded"));
  runAwaitable(engine->shutdown());
  for (const auto& request : tracker->requests()) {
    EXPECT_EQ(request.find("event=stopped"), std::string::npos) << request;
  }
  seed.stop();
}

TEST_F(GuardsTest, FlappingInterfaceLeavesEverySuspendedTorrentRunning) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  const std::vector<std::string> keys{hashOf('1'), hashOf('2'), hashOf('3'), hashOf('4')};
  saveMagnetRecords({{keys[0], TorrentStatus::downloading},
                     {keys[1], TorrentStatus::downloading},
                     {keys[2], TorrentStatus::seeding},
                     {keys[3], TorrentStatus::downloading}});
  auto engine = make(boundSettings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  ASSERT_TRUE(allStatuses(keys, isActive));

  // Five losses and recoveries within a second, while passes are kicked all along.
  std::atomic<bool> flapping{true};
  std::thread flapper([&] {
    for (int i = 0; i < 5; ++i) {
      BoundLink::down();
      std::this_thread::sleep_for(90ms);
      BoundLink::up();
      std::this_thread::sleep_for(90ms);
    }
    flapping = false;
  });
  auto executor = test::sharedTestContext().get_executor();
  auto lastKick = std::chrono::steady_clock::now();
  pumpUntil([&] {
    if (std::chrono::steady_clock::now() - lastKick > 15ms) {
      spawnTask(executor, kick(engine));
      lastKick = std::chrono::steady_clock::now();
    }
    return !flapping.load();
  });
  flapper.join();
  ASSERT_TRUE(boundActive());
  spawnTask(executor, kick(engine));
  EXPECT_TRUE(pumpUntil([&] {
    auto state = runAwaitable(engine->state());
    return state.vpnInterfaceOnline && state.vpnSuspendedHashes.empty() && allStatuses(keys, isActive);
  })) << "a torrent suspended by a loss was left stopped";
  EXPECT_GE(countLogged(offlineLine()), 1);
}

TEST_F(GuardsTest, RecoveryThatComesWhileALossIsStillPausingResumesEverything) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, TorrentStatus>> records;
  for (int i = 0; i < 24; ++i) {
    char digits[41];
    std::snprintf(digits, sizeof digits, "%040x", 0x1000 + i);
    keys.emplace_back(digits);
    records.emplace_back(digits, TorrentStatus::downloading);
  }
  saveMagnetRecords(records);
  auto s = boundSettings();
  s.maxActiveDownloads = 0;  // no queue limit: every torrent runs
  auto engine = make(s);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  ASSERT_TRUE(allStatuses(keys, isActive));

  // The loss pass starts and reads the interface as gone; the interface is back and a
  // second pass runs before the first has paused everything.
  auto executor = test::sharedTestContext().get_executor();
  BoundLink::down();
  spawnTask(executor, kick(engine));
  ASSERT_TRUE(pumpUntil([&] { return !runAwaitable(engine->state()).vpnInterfaceOnline; }));
  BoundLink::up();
  spawnTask(executor, kick(engine));
  EXPECT_TRUE(pumpUntil([&] {
    auto state = runAwaitable(engine->state());
    return state.vpnInterfaceOnline && state.vpnSuspendedHashes.empty() && allStatuses(keys, isActive);
  }, 20s)) << "a torrent suspended by the loss was left stopped";
}

TEST_F(GuardsTest, RecoveryRestartsDiscoveryAndStartsTorrentsQueuedWhileOffline) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  auto s = boundSettings();
  s.enableLSD = true;
  s.maxActiveDownloads = 2;
  BoundLink::down();
  // Queued by the other program while the interface was away: nothing is suspended.
  saveMagnetRecords({{hashOf('5'), TorrentStatus::queued}, {hashOf('6'), TorrentStatus::queued}});
  auto engine = make(s);
  runAwaitable(engine->start(true, true, nullptr, nullptr));
  auto lsd = Probe::lsd(*engine);
  EXPECT_FALSE(runAwaitable(lsd->isRunning()));
  EXPECT_EQ(statusOf(hashOf('5')), TorrentStatus::queued);
  EXPECT_TRUE(runAwaitable(engine->state()).vpnSuspendedHashes.empty());

  BoundLink::up();
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).vpnInterfaceOnline; }));
  EXPECT_TRUE(pumpUntil([&] { return runAwaitable(lsd->isRunning()); })) << "discovery stayed off after recovery";
  EXPECT_TRUE(pumpUntil([&] { return allStatuses({hashOf('5'), hashOf('6')}, isActive); }));
  EXPECT_FALSE(logged(restoredLine(0)));

  // The loss stops discovery again; the shield keeps it off while the setting is off.
  BoundLink::down();
  EXPECT_TRUE(pumpUntil([&] { return !runAwaitable(lsd->isRunning()); }));
}

// The engine starts while its bound interface is not usable yet; a magnet added then
// names a seed behind that interface (x.pe). The interface comes in steps, as a VPN
// client or DHCP brings it: its link and its address apart, in either order, the
// engine looking at each half-made state. Once it is usable the release dials that
// seed at once. A seed named by its IPv6 address is dialled again once the kernel has
// checked the interface's new IPv6 address (a dial while it is still tentative fails):
// metadata and every piece arrive while the engine's clock stands
// still, so no retry after a cool-down or back-off can be what reaches it.
TEST_F(GuardsTest, ReleaseDialsAMagnetsDirectPeersAtOnce) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent not installed";
  const std::string address = std::string("ip addr add ") + kHere + "/24 dev zk0";
  const std::string up = "ip link set zk0 up";
  struct Case {
    const char* what;
    bool linkBeforeStart;            // the link exists (down, no address) when the engine starts
    std::vector<std::string> steps;  // the last one makes the interface usable
    std::string seedHost = kFar;
  };
  const std::string v6 = " && ip -6 addr add fd79::2/64 dev zk0";
  const Case cases[] = {
      {"address, then link up", false, {address, up}},
      {"link up, then address", false, {up, address}},
      {"link there at the start, up, then address", true, {up, address}},
      {"an IPv6 seed, its address still tentative at the release", false, {up, address + v6}, "fd79::1"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A torrent and folders of its own for each case, and a queue that starts empty.
    const auto folder = dir_ / ("case-" + std::to_string(round));
    auto sample = test::makeSampleTorrent("released", {{{"released.bin"}, 256 << 10}}, 16384, false, 41 + round++);
    test::writeSampleFiles(sample, folder / "seed");
    const auto torrentPath = swarmtest::writeTorrentFile(sample, folder / "released.torrent");
    const auto key = sample.metainfo->infoHash.hexString();
    std::filesystem::remove(store_->queueFileURL());

    std::optional<BoundLink> link;
    if (c.linkBeforeStart) link.emplace(false);
    auto engine = make(boundSettings());
    runAwaitable(engine->start(true, false, nullptr, nullptr));
    ASSERT_FALSE(runAwaitable(engine->state()).vpnInterfaceOnline);
    // The far namespace is new, so the seed's port is free there.
    constexpr std::uint16_t seedPort = 6881;
    AddTorrentRequest request;
    request.magnetURI = MagnetURI::buildURI(sample.metainfo->infoHash, std::string("released"), {}, {},
                                            {DirectPeerEndpoint{c.seedHost, seedPort}});
    request.saveDirectory = folder / "downloads";
    runAwaitable(engine->addTorrent(request));
    EXPECT_EQ(runAwaitable(engine->state()).vpnSuspendedHashes, std::set<std::string>{key});

    if (!link) link.emplace(false);
    link->far.run([&] { test::sh("ip -6 addr add fd79::1/64 dev zk0peer nodad"); });
    const auto listen = c.seedHost.find(':') == std::string::npos ? c.seedHost : "[" + c.seedHost + "]";
    test::ServerProcess seed({"nsenter", "--net=" + link->netnsPath(), "/usr/bin/python3",
                              ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"), torrentPath.string(),
                              (folder / "seed").string(), (folder / "seed.json").string()},
                             {{"ZARN_SEED_LISTEN", listen + ":" + std::to_string(seedPort)}});
    ASSERT_EQ(swarmtest::waitForStatusPort(folder / "seed.json"), seedPort);

    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
      test::sh(c.steps[i]);
      // The engine looks at the half-made interface: a link without an address, or an
      // address on a link that is down, releases nothing.
      runAwaitable(engine->evaluateVPNKillSwitch());
      ASSERT_FALSE(runAwaitable(engine->state()).vpnInterfaceOnline) << "released after: " << c.steps[i];
    }
    test::sh(c.steps.back());
    ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).vpnInterfaceOnline; }))
        << "the interface's arrival did not release the engine";
    EXPECT_TRUE(pumpUntil([&] { return statusOf(key) == TorrentStatus::seeding; }, 120s))
        << "the magnet's peer was not dialled on release: " << static_cast<int>(statusOf(key));
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, folder / "downloads"), sample.content);
    runAwaitable(engine->shutdown());
    seed.stop();
    // Deleting this end takes the pair at once; the far namespace's end would go only
    // when the kernel gets round to the namespace, and the next case needs zk0 gone.
    test::sh("ip link del zk0");
  }
}

// The bound interface does not exist when the engine starts: seconds later a VPN
// client makes it whole (the link moved in, its address, up) with nothing from the
// test to nudge the engine. Every torrent that waited for it reaches its seed behind
// the new link while the engine's clock stands still, so no retry after a cool-down
// can be what dials it: magnets through the seed they name (x.pe), a torrent through
// the tracker behind the link. A torrent that waited when the program quit still
// waits after the next start, as it was saved.
TEST_F(GuardsTest, AnInterfaceMadeAfterStartDialsEveryWaitingTorrentAtOnce) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent not installed";
  enum class Waiting {
    added,               // added while the interface is missing
    restored,            // restored from the queue at the start
    addedThenRestarted,  // added while it is missing, the program quit and started again
    lostThenRestarted,   // paused when the interface went away, the program quit and started again
  };
  struct Case {
    const char* what;
    Waiting waiting;
    bool viaTracker = false;  // a .torrent whose seed a tracker behind the link names, else a magnet with x.pe
  };
  const Case cases[] = {
      {"a magnet added while the interface is missing", Waiting::added},
      {"a magnet restored from the queue", Waiting::restored},
      {"a torrent restored from the queue, its seed known to a tracker behind the link", Waiting::restored, true},
      {"a magnet added while the interface is missing, the program restarted before it appears",
       Waiting::addedThenRestarted},
      {"a magnet the lost interface paused, the program restarted before a new one appears",
       Waiting::lostThenRestarted},
  };
  constexpr std::uint16_t seedPort = 6881;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = dir_ / ("late-" + std::to_string(round));
    auto sample = test::makeSampleTorrent("late", {{{"late.bin"}, 256 << 10}}, 16384, false, 61 + round++);
    test::writeSampleFiles(sample, folder / "seed");
    const auto torrentPath = swarmtest::writeTorrentFile(sample, folder / "late.torrent");
    const auto key = sample.metainfo->infoHash.hexString();
    const auto magnet = MagnetURI::buildURI(sample.metainfo->infoHash, std::string("late"), {}, {},
                                            {DirectPeerEndpoint{kFar, seedPort}});
    std::filesystem::remove(store_->queueFileURL());
    // The far host, where the seed and the tracker run. Both ends of the link are made
    // there: the interface does not exist in the engine's namespace until it moves in.
    std::optional<test::NetnsThread> far;
    far.emplace();
    far->run([&] {
      test::sh(std::string("ip link add zk0peer type veth peer name zk0 && ip addr add ") + kFar +
               "/24 dev zk0peer && ip link set zk0peer up && ip link set lo up");
    });
    const auto farPath = "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(far->tid()) + "/ns/net";
    test::ServerProcess seed({"nsenter", "--net=" + farPath, "/usr/bin/python3",
                              ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                              torrentPath.string(), (folder / "seed").string(), (folder / "seed.json").string()},
                             {{"ZARN_SEED_LISTEN", std::string(kFar) + ":" + std::to_string(seedPort)}});
    ASSERT_EQ(swarmtest::waitForStatusPort(folder / "seed.json"), seedPort);
    std::optional<test::ScriptedHTTPTracker> tracker;
    if (c.viaTracker) {
      far->run([&] { tracker.emplace(kFar); });
      tracker->script(
          {{200, test::ScriptedHTTPTracker::peersReply(1800, std::vector<DirectPeerEndpoint>{{kFar, seedPort}})}});
    }
    if (c.waiting == Waiting::restored) {
      auto r = record(key, TorrentStatus::downloading);
      r.saveDirectoryPath = (folder / "downloads").string();
      if (c.viaTracker) {
        store_->ensureDirectories();
        store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
        r.extraTrackers = {tracker->announceURL()};
      } else {
        r.magnetURI = magnet;
      }
      store_->saveRecords({r});
    }
    // Lost: an interface of that name is there at the start and goes away under the magnet.
    std::optional<BoundLink> lost;
    if (c.waiting == Waiting::lostThenRestarted) lost.emplace();
    auto startEngine = [&] {
      auto engine = make(boundSettings());
      runAwaitable(engine->start(true, true, nullptr, nullptr));
      return engine;
    };
    auto engine = startEngine();
    if (c.waiting != Waiting::restored) {
      AddTorrentRequest request;
      request.magnetURI = magnet;
      request.saveDirectory = folder / "downloads";
      runAwaitable(engine->addTorrent(request));
    }
    if (lost) {
      ASSERT_EQ(statusOf(key), TorrentStatus::fetchingMetadata);
      test::sh("ip link del zk0");
      lost.reset();
      ASSERT_TRUE(pumpUntil([&] { return statusOf(key) == TorrentStatus::paused; }))
          << "the interface's loss did not pause the magnet";
    }
    if (c.waiting == Waiting::addedThenRestarted || c.waiting == Waiting::lostThenRestarted) {
      runAwaitable(engine->shutdown());
      runtime_.reset();
      engine_.reset();
      engine = startEngine();
    }
    ASSERT_FALSE(runAwaitable(engine->state()).vpnInterfaceOnline);
    EXPECT_EQ(runAwaitable(engine->state()).vpnSuspendedHashes, std::set<std::string>{key})
        << "the torrent does not wait for the interface";
    // The engine runs a while without the interface, and stays offline.
    EXPECT_FALSE(pumpUntil([&] { return runAwaitable(engine->state()).vpnInterfaceOnline; }, 2s));

    // Moved here whole, as a VPN client brings its tunnel: in, addressed, up.
    far->run([&] { test::sh("ip link set zk0 netns " + std::to_string(::getpid())); });
    test::sh(std::string("ip addr add ") + kHere + "/24 dev zk0 && ip link set zk0 up");

    EXPECT_TRUE(pumpUntil([&] { return statusOf(key) == TorrentStatus::seeding; }, 120s))
        << "the torrent's seed was not dialled when the interface appeared: " << static_cast<int>(statusOf(key));
    EXPECT_TRUE(runAwaitable(engine->state()).vpnInterfaceOnline);
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, folder / "downloads"), sample.content);
    runAwaitable(engine->shutdown());
    seed.stop();
    tracker.reset();
    test::sh("ip link del zk0");
    runtime_.reset();
    engine_.reset();
  }
}

// While the bound interface is missing, a torrent waiting for it shows paused but is
// saved as it will resume; what the user does meanwhile is saved as the user left it.
TEST_F(GuardsTest, ATorrentWaitingForTheInterfaceIsSavedAsItWillResume) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  const auto key = hashOf('8');
  auto engine = make(boundSettings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  ASSERT_FALSE(runAwaitable(engine->state()).vpnInterfaceOnline);
  auto saved = [&] {
    runAwaitable(engine->persistQueueNow(false));
    return store_->loadRecords().at(0).status;
  };
  // The status the command-line program writes into the queue (a store of its own on the
  // same folder), read again as the program tells the engine.
  TorrentPersistenceStore cli(store_->baseDirectory());
  auto editedElsewhere = [&](TorrentStatus status) {
    ASSERT_EQ(cli.updateRecords([&](auto& records) { records.at(0).status = status; }), SaveOutcome::written);
    runAwaitable(engine->syncExternalQueueChangesFromDisk());
  };
  AddTorrentRequest request;
  request.magnetURI = "magnet:?xt=urn:btih:" + key;
  request.saveDirectory = dir_ / "downloads";
  runAwaitable(engine->addTorrent(request));
  struct Step {
    const char* what;
    std::function<void()> act;
    TorrentStatus saved;
    bool waiting;
  };
  const Step steps[] = {
      {"added", [] {}, TorrentStatus::fetchingMetadata, true},
      {"paused through the command-line program", [&] { editedElsewhere(TorrentStatus::paused); },
       TorrentStatus::paused, false},
      {"resumed through the command-line program", [&] { editedElsewhere(TorrentStatus::downloading); },
       TorrentStatus::fetchingMetadata, true},
      {"paused by the user", [&] { runAwaitable(engine->pauseTorrent(key)); }, TorrentStatus::paused, false},
      {"resumed by the user", [&] { runAwaitable(engine->resumeTorrent(key)); }, TorrentStatus::fetchingMetadata, true},
      {"force-started by the user", [&] { runAwaitable(engine->forceStartTorrent(key)); },
       TorrentStatus::fetchingMetadata, true},
      {"all paused", [&] { runAwaitable(engine->pauseAll()); }, TorrentStatus::paused, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(statusOf(key), TorrentStatus::paused);
    EXPECT_EQ(saved(), step.saved);
    EXPECT_EQ(runAwaitable(engine->state()).vpnSuspendedHashes.count(key), step.waiting ? 1u : 0u);
  }
}

TEST_F(GuardsTest, ClearingTheBoundInterfaceResumesWhatItSuspended) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  saveMagnetRecords({{hashOf('7'), TorrentStatus::downloading}});
  auto engine = make(boundSettings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  BoundLink::down();
  ASSERT_TRUE(pumpUntil([&] { return statusOf(hashOf('7')) == TorrentStatus::paused; }));
  // No interface bound any more: the engine is online whatever the links do.
  Probe::editSettings(*engine, [](TorrentSettings& s) { s.boundNetworkInterface.reset(); });
  runAwaitable(engine->evaluateVPNKillSwitch());
  EXPECT_TRUE(runAwaitable(engine->state()).vpnInterfaceOnline);
  EXPECT_TRUE(isActive(statusOf(hashOf('7'))));
  EXPECT_TRUE(logged("security: VPN interface '' restored \u2014 resuming 1 swarm(s)"));
}

TEST_F(GuardsTest, StrictProxyShieldBlocksMappingAndDiscoveryButNotReannounces) {
  saveMagnetRecords({{hashOf('8'), TorrentStatus::downloading}, {hashOf('9'), TorrentStatus::paused}});
  auto s = settings();
  s.enableLSD = true;
  s.enableNATPMP = true;
  auto env = environment();
  test::FakeNATPMPGateway gateway(env.natPMPEndpoints.port, {});
  auto engine = make(s, env);
  runAwaitable(engine->start(true, true, nullptr, nullptr));
  auto lsd = Probe::lsd(*engine);
  ASSERT_TRUE(runAwaitable(lsd->isRunning()));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).portMappingMethod.has_value(); }));

  Probe::setStrictProxyShield(*engine, true);
  runAwaitable(engine->syncLocalDiscoveryShieldState());
  EXPECT_FALSE(runAwaitable(lsd->isRunning()));
  const auto asked = gateway.requests();
  const auto remap = runAwaitable(engine->remapIncomingPortNow());
  EXPECT_TRUE(remap.blockedByShield);
  EXPECT_FALSE(remap.blockedByVPN || remap.success || remap.natPMPAttempted);
  EXPECT_EQ(remap.listeningPort, runAwaitable(engine->state()).listeningPort);
  const auto wake = runAwaitable(engine->handleSystemWake(true));
  EXPECT_EQ(wake, (TorrentEngine::WakeRecovery{1, false}));
  EXPECT_EQ(gateway.requests(), asked);
  EXPECT_TRUE(logged("lifecycle: System wake recovery complete \u2014 reannounced 1 active swarm(s), portRefreshed=false"));

  // Inbound peers are refused while shielded.
  InboundPeer refused(runAwaitable(engine->state()).listeningPort, InfoHash::fromHex(hashOf('8')));
  EXPECT_TRUE(pumpUntil([&] { return refused.closed(); }));

  // Unshielded again: discovery comes back with the next sync, and a wake remaps.
  Probe::setStrictProxyShield(*engine, false);
  runAwaitable(engine->syncLocalDiscoveryShieldState());
  EXPECT_TRUE(runAwaitable(lsd->isRunning()));
  EXPECT_EQ(runAwaitable(engine->handleSystemWake(true)), (TorrentEngine::WakeRecovery{1, true}));
  runAwaitable(engine->shutdown());
  EXPECT_EQ(gateway.mappingRequests().back().lifetimeSeconds, 0u);
}

TEST_F(GuardsTest, BlocklistReloads) {
  auto engine = make(settings());
  auto blocklist = Probe::blocklist(*engine);
  struct Case {
    const char* what;
    std::optional<std::string> contents;  // none: the file is missing
    std::optional<std::string> line;
    bool blocksTen;
  };
  const Case cases[] = {
      {"two ranges", "bad:10.0.0.0-10.0.0.255\nworse:192.168.1.0-192.168.1.9\n",
       "security: Loaded 2 IP blocklist range(s) from list.p2p", true},
      {"missing file keeps the rules", std::nullopt, std::nullopt, true},
      {"no valid rule replaces them with none", "nothing here\n", "security: Loaded 0 IP blocklist range(s) from list.p2p",
       false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "list.p2p");
    if (c.contents) std::ofstream(dir_ / "list.p2p") << *c.contents;
    const auto before = logLines().size();
    Probe::editSettings(*engine, [&](TorrentSettings& s) { s.blocklistFilePath = (dir_ / "list.p2p").string(); });
    runAwaitable(engine->loadConfiguredBlocklist());
    const auto lines = logLines();
    EXPECT_EQ(lines.size(), before + (c.line ? 1 : 0)) << c.what;
    if (c.line) {
      EXPECT_EQ(lines.back(), *c.line) << c.what;
    }
    EXPECT_EQ(runAwaitable(blocklist->isBlocked("10.0.0.7")), c.blocksTen) << c.what;
  }
}

// MARK: - Inbound and local-discovery peers

TEST_F(GuardsTest, InboundPeersReachOnlyTheirTorrentWhileOnline) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  saveMagnetRecords({{hashOf('a'), TorrentStatus::downloading}});
  auto engine = make(boundSettings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  const auto port = runAwaitable(engine->state()).listeningPort;

  std::optional<InboundPeer> knownPeer;
  std::optional<InboundPeer> unknownPeer;
  link.far.run([&] {
    knownPeer.emplace(port, InfoHash::fromHex(hashOf('a')), kHere);
    unknownPeer.emplace(port, InfoHash::fromHex(hashOf('f')), kHere);
  });
  auto& known = *knownPeer;
  auto& unknown = *unknownPeer;
  EXPECT_TRUE(pumpUntil([&] { return unknown.closed(); })) << "a peer of an unknown torrent was kept";
  // The torrent's own peer is handed to its session and kept.
  pumpUntil([&] { return known.closed(); }, 1s);
  EXPECT_FALSE(known.closed());

  BoundLink::down();
  ASSERT_TRUE(pumpUntil([&] { return !runAwaitable(engine->state()).vpnInterfaceOnline; }));
  // The far end cannot see the close across the downed link: the session's count shows it.
  EXPECT_TRUE(pumpUntil([&] { return connectedPeers(*engine, hashOf('a')) == 0; }));
  InboundPeer offline(port, InfoHash::fromHex(hashOf('a')));
  EXPECT_TRUE(pumpUntil([&] { return offline.closed(); }));
  EXPECT_EQ(offline.received(), 0u);
}

TEST_F(GuardsTest, LocalDiscoveryPeersGoOnlyToPublicTorrentsWhileOnline) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  const std::map<std::string, BencodeValue> info{{"name", BencodeValue::string("p.bin")},
                                                 {"piece length", BencodeValue::integer(16384)},
                                                 {"pieces", BencodeValue::bytes(Bytes(20, 7))},
                                                 {"length", BencodeValue::integer(16384)},
                                                 {"private", BencodeValue::integer(1)}};
  const auto bytes = BencodeEncoder::encode(
      BencodeValue::dictionary(std::map<std::string, BencodeValue>{{"info", BencodeValue::dictionary(info)}}));
  ASSERT_TRUE(TorrentMetainfo::parse(bytes).isPrivate);
  const auto privateKey = TorrentMetainfo::parse(bytes).infoHash.hexString();
  store_->ensureDirectories();
  store_->saveTorrentFile(bytes, privateKey);
  const auto publicKey = hashOf('d');
  store_->saveRecords({record(privateKey, TorrentStatus::paused), record(publicKey, TorrentStatus::paused)});
  auto engine = make(boundSettings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));

  auto known = [&](const std::string& key) {
    auto snapshot = runAwaitable(runAwaitable(engine->session(key))->snapshot(0));
    return snapshot.knownPeers;
  };
  struct Case {
    const char* what;
    bool online;
    std::string key;
    bool handed;
  };
  const Case cases[] = {
      {"public torrent, online", true, publicKey, true},
      {"private torrent, online", true, privateKey, false},
      {"public torrent, offline", false, publicKey, false},
  };
  std::uint16_t port = 7000;
  for (const auto& c : cases) {
    if (!c.online) {
      BoundLink::down();
      runAwaitable(engine->evaluateVPNKillSwitch());
    }
    const auto before = known(c.key);
    runAwaitable(engine->handleLSDPeer(InfoHash::fromHex(c.key), DirectPeerEndpoint{kFar, ++port}));
    EXPECT_EQ(known(c.key) > before, c.handed) << c.what;
  }
}

// MARK: - Port mapping

TEST_F(GuardsTest, RemapResults) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  test::FakeNATPMPGateway natPMP(net.gateway, {});
  test::FakeUPnPGateway upnp(net.gateway, {});
  struct Case {
    const char* what;
    bool natPMPOn;
    bool natPMPAnswers;
    bool upnpOn;
    std::optional<std::string> method;
    bool natPMPAttempted;
    bool upnpAttempted;
  };
  const Case cases[] = {
      {"both off", false, true, false, std::nullopt, false, false},
      {"NAT-PMP answers", true, true, true, "NAT-PMP", true, false},
      {"NAT-PMP fails, UPnP answers", true, false, true, "UPnP IGD", true, true},
      {"NAT-PMP fails, UPnP off", true, false, false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    natPMP.setScript({.mappingResult = static_cast<std::uint16_t>(c.natPMPAnswers ? 0 : 2)});
    auto s = settings();
    s.enableNATPMP = c.natPMPOn;
    s.enableUPnP = c.upnpOn;
    auto env = environment();
    env.natPMPEndpoints.gatewayOverride = test::VethGateway::gatewayIP;
    env.natPMPEndpoints.port = NATPortMapper::natPMPPort;
    auto engine = make(s, env);
    runAwaitable(engine->start(false, false, nullptr, nullptr));
    const auto port = runAwaitable(engine->state()).listeningPort;
    const auto result = runAwaitable(engine->remapIncomingPortNow());
    EXPECT_EQ(result.success, c.method.has_value()) << c.what;
    EXPECT_EQ(result.method, c.method) << c.what;
    EXPECT_EQ(result.listeningPort, port) << c.what;
    EXPECT_EQ(result.natPMPAttempted, c.natPMPAttempted) << c.what;
    EXPECT_EQ(result.upnpAttempted, c.upnpAttempted) << c.what;
    EXPECT_FALSE(result.blockedByVPN || result.blockedByShield) << c.what;
    EXPECT_GE(result.durationMs, 1) << c.what;
    const auto state = runAwaitable(engine->state());
    EXPECT_EQ(state.portMappingMethod, c.method) << c.what;
    if (c.method) {
      EXPECT_EQ(result.externalPort, port) << c.what;
      EXPECT_EQ(result.externalIP, "203.0.113.5") << c.what;
      EXPECT_TRUE(logged("network: " + *c.method + " mapped incoming port " + std::to_string(port) +
                         " (external IP: 203.0.113.5)"))
          << c.what;
    }
    runAwaitable(engine->shutdown());
  }

  // The bound interface away: nothing is asked.
  const auto asked = natPMP.requests();
  auto s = settings();
  s.enableNATPMP = true;
  s.boundNetworkInterface = "zk-missing";
  auto engine = make(s);
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  const auto blocked = runAwaitable(engine->remapIncomingPortNow());
  EXPECT_TRUE(blocked.blockedByVPN);
  EXPECT_FALSE(blocked.success || blocked.natPMPAttempted || blocked.upnpAttempted);
  EXPECT_EQ(natPMP.requests(), asked);
}

class PortMappingLease : public GuardsTest {
 protected:
  void SetUp() override {
    env_ = environment();
    gateway_.emplace(env_.natPMPEndpoints.port, test::FakeNATPMPGateway::Script{});
  }
  std::shared_ptr<TorrentEngine> startMapped() {
    auto s = settings();
    s.enableNATPMP = true;
    auto engine = make(s, env_);
    runAwaitable(engine->start(true, false, nullptr, nullptr));
    EXPECT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).portMappingMethod.has_value(); }));
    return engine;
  }
  std::size_t mappings() { return gateway_->mappingRequests().size(); }
  // A lease is stamped when the gateway's answer is taken in, not when the request leaves:
  // the clock must hold still until then, or the next due time moves with it.
  bool renewalSettled(TorrentEngine& engine) {
    return pumpUntil([&] { return !Probe::portMappingRenewalRunning(engine); });
  }
  // Moves the injected clock on by `seconds` in steps of the idle maintenance interval.
  // Each step waits until the engine has handled the last one: its loops asleep again
  // (as many sleepers as before the step) and no renewal out, so no tick is skipped or
  // stamped late however slow the machine.
  void advance(std::int64_t seconds, TorrentEngine& engine) {
    for (std::int64_t done = 0; done < seconds; done += 10) {
      const auto sleeping = clock_->sleeperCount();
      clock_->advance(10s);
      ASSERT_TRUE(pumpUntil([&] {
        return clock_->sleeperCount() >= sleeping && !Probe::portMappingRenewalRunning(engine);
      })) << "the engine did not settle after a step";
    }
  }

  TorrentEngineEnvironment env_;
  std::optional<test::FakeNATPMPGateway> gateway_;
};

TEST_F(PortMappingLease, RenewedAtHalfLifeForgottenOnceLapsedAndRemovedAtShutdown) {
  auto engine = startMapped();
  const auto port = runAwaitable(engine->state()).listeningPort;
  ASSERT_EQ(mappings(), 1u);
  EXPECT_EQ(gateway_->mappingRequests()[0].lifetimeSeconds, 3600u);

  advance(1790, *engine);
  EXPECT_EQ(mappings(), 1u) << "renewed before half its lifetime";
  advance(20, *engine);
  ASSERT_TRUE(pumpUntil([&] { return mappings() == 2u; })) << "not renewed at half its lifetime";
  EXPECT_EQ(gateway_->mappingRequests()[1].internalPort, port);
  ASSERT_TRUE(renewalSettled(*engine));

  // The gateway stops answering: the renewal fails, and once the lifetime has
  // passed the mapping is forgotten.
  gateway_->setScript({.silent = true});
  advance(1800, *engine);
  ASSERT_TRUE(pumpUntil([&] { return mappings() >= 3u; }));
  ASSERT_TRUE(renewalSettled(*engine));
  EXPECT_TRUE(runAwaitable(engine->state()).portMappingMethod) << "forgotten before it lapsed";
  advance(1810, *engine);
  ASSERT_TRUE(pumpUntil([&] { return !runAwaitable(engine->state()).mappedExternalPort.has_value(); }));
  auto state = runAwaitable(engine->state());
  EXPECT_FALSE(state.portMappingMethod);
  EXPECT_FALSE(state.mappedExternalIP);
  EXPECT_LT(mappings(), 3u + 1790 / 60 + 4) << "a silent gateway was asked on every tick";

  // A fresh mapping is removed at shutdown with a lifetime of 0.
  gateway_->setScript({});
  ASSERT_TRUE(runAwaitable(engine->remapIncomingPortNow()).success);
  const auto before = mappings();
  runAwaitable(engine->shutdown());
  ASSERT_EQ(mappings(), before + 1);
  EXPECT_EQ(gateway_->mappingRequests().back().lifetimeSeconds, 0u);
  EXPECT_EQ(gateway_->mappingRequests().back().internalPort, port);
  EXPECT_FALSE(runAwaitable(engine->state()).portMappingMethod);
}

TEST_F(PortMappingLease, RemadeAfterTheListenerMoves) {
  auto engine = startMapped();
  const auto old = runAwaitable(engine->state()).listeningPort;
  const std::uint16_t moved = old == 40001 ? 40002 : 40001;
  Probe::setListeningPort(*engine, moved);
  advance(10, *engine);
  ASSERT_TRUE(pumpUntil([&] { return mappings() >= 3u; }));
  const auto requests = gateway_->mappingRequests();
  EXPECT_EQ(requests[1].internalPort, old);
  EXPECT_EQ(requests[1].lifetimeSeconds, 0u) << "the old port's mapping was left behind";
  EXPECT_EQ(requests[2].internalPort, moved);
  EXPECT_EQ(requests[2].lifetimeSeconds, 3600u);
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).mappedExternalPort == moved; }));
  advance(10, *engine);
  EXPECT_EQ(mappings(), 3u) << "remade again without a reason";
}

TEST_F(PortMappingLease, NeitherRenewedNorRemovedWhileTheBoundInterfaceIsAway) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  BoundLink link;
  auto s = boundSettings();
  s.enableNATPMP = true;
  auto engine = make(s, env_);
  runAwaitable(engine->start(true, false, nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).portMappingMethod.has_value(); }));
  ASSERT_EQ(mappings(), 1u);
  const auto mapped = *runAwaitable(engine->state()).mappedExternalPort;

  BoundLink::down();
  ASSERT_TRUE(pumpUntil([&] { return !runAwaitable(engine->state()).vpnInterfaceOnline; }));
  advance(1900, *engine);
  EXPECT_EQ(mappings(), 1u) << "renewed while offline";
  advance(1720, *engine);
  ASSERT_TRUE(pumpUntil([&] { return !runAwaitable(engine->state()).portMappingMethod.has_value(); }));
  EXPECT_TRUE(logged("network: NAT-PMP mapping of incoming port " + std::to_string(mapped) + " lapsed"));
  runAwaitable(engine->shutdown());
  EXPECT_EQ(mappings(), 1u) << "a removal left the machine while offline";
}

TEST_F(GuardsTest, UPnPMappingIsDeletedAtShutdown) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  test::FakeUPnPGateway upnp(net.gateway, {});
  auto s = settings();
  s.enableUPnP = true;
  auto engine = make(s);
  runAwaitable(engine->start(true, false, nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(engine->state()).portMappingMethod == "UPnP IGD"; }));
  const auto port = runAwaitable(engine->state()).listeningPort;
  runAwaitable(engine->shutdown());
  const auto requests = upnp.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().soapAction.find("#DeletePortMapping"), std::string::npos);
  EXPECT_NE(requests.back().body.find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>"),
            std::string::npos);
  EXPECT_FALSE(runAwaitable(engine->state()).portMappingMethod);
}

}  // namespace guardstest
}  // namespace zarn
