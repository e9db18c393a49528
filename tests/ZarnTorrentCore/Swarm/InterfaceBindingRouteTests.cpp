// Sockets bound to an interface, seen from the wire: in a namespace of its own the
// test reaches a far host over two veth routes, binds to one of them, and compares
// the byte counters of both. Peers in and out, a whole download from a
// python3-libtorrent seed, UDP and HTTP trackers, DHT and local discovery; a proxy
// on loopback stays reachable.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Network/DHTClient.h"
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"
#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"
#include "tests/support/NetnsSupport.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace bindingroutetest {

using namespace std::chrono_literals;
using swarmtest::pumpUntil;
using test::runAwaitable;
using test::sh;

constexpr const char* kFarIP = test::TwoVethRoutes::farIP;
constexpr const char* kInnerIP = test::TwoVethRoutes::innerIP;
constexpr std::uint16_t kFarTCPPort = 7001;
constexpr std::uint16_t kFarHTTPPort = 8000;
constexpr std::uint16_t kFarUDPPort = 6969;

using TwoRoutes = test::TwoVethRoutes;

struct Traffic {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

Traffic measure(const std::function<void()>& action) {
  const Traffic before{TwoRoutes::bytes("zbA0"), TwoRoutes::bytes("zbB0")};
  action();
  return {TwoRoutes::bytes("zbA0") - before.a, TwoRoutes::bytes("zbB0") - before.b};
}

// What an interface that carried none of the action's traffic may still show (an
// address resolution at most).
constexpr std::uint64_t kQuiet = 1000;

Executor executor() { return test::sharedTestContext().get_executor(); }

// Waits, turning the shared context, until the bound interface shows `minimum` more bytes.
void waitForBytes(const std::string& device, std::uint64_t from, std::uint64_t minimum) {
  pumpUntil([&] { return TwoRoutes::bytes(device) >= from + minimum; }, 10s);
}

std::optional<TrackerAnnounceRequest> announceRequest(const std::string& url) {
  TrackerAnnounceRequest r;
  r.trackerURL = url;
  r.infoHash = swarmtest::kHash;
  r.peerID = Bytes(20, 'p');
  r.listenPort = 6881;
  r.left = 1;
  return r;
}

// Each kind of socket the engine's components open, made to send something to
// the far host through a holder naming `device`.
struct SocketKind {
  const char* name;
  std::uint64_t minimumBytes;
  std::function<void(const std::shared_ptr<InterfaceBinding>&, const std::string& device)> send;
};

const std::vector<SocketKind>& socketKinds() {
  static const std::vector<SocketKind> kinds = {
      {"outbound peer", 20'000,
       [](const std::shared_ptr<InterfaceBinding>& binding, const std::string&) {
         auto transport = NWPeerTransport::connecting(executor(), kFarIP, kFarTCPPort, systemClock(), binding);
         runAwaitable(transport->waitUntilReady(10s));
         runAwaitable(transport->send(Bytes(20'000, 'x')));
         transport->close();
       }},
      {"UDP tracker", 16,
       [](const std::shared_ptr<InterfaceBinding>& binding, const std::string&) {
         UDPTrackerClient client(systemClock(), binding);
         auto url = "udp://" + std::string(kFarIP) + ":" + std::to_string(kFarUDPPort) + "/announce";
         // Nobody answers there: the datagrams leaving are what counts.
         EXPECT_ANY_THROW(runAwaitable(client.announce(*announceRequest(url), 0.5)));
       }},
      {"HTTP tracker and requests", 200,
       [](const std::shared_ptr<InterfaceBinding>& binding, const std::string&) {
         ProxiedHTTPClient::useInterfaceBinding(binding);
         auto url = "http://" + std::string(kFarIP) + ":" + std::to_string(kFarHTTPPort) + "/file.txt";
         auto response = runAwaitable(ProxiedHTTPClient::data(url, std::nullopt, 10, {}));
         EXPECT_EQ(response.statusCode, 200);
         ProxiedHTTPClient::useInterfaceBinding({});
       }},
      {"DHT", 40,
       [](const std::shared_ptr<InterfaceBinding>& binding, const std::string&) {
         DHTOptions options;
         options.routers = {{kFarIP, kFarUDPPort}};
         options.bootstrapWindow = 300ms;
         auto dht = std::make_shared<DHTClient>(executor(), std::nullopt, options, systemClock(), binding);
         runAwaitable(dht->bootstrap());
       }},
      {"local discovery", 100,
       [](const std::shared_ptr<InterfaceBinding>& binding, const std::string& device) {
         LocalPeerDiscovery lsd(executor(), {}, binding);
         const auto before = TwoRoutes::bytes(device);
         runAwaitable(lsd.announce(swarmtest::kHash, 6881));
         waitForBytes(device, before, 100);  // sent from the blocking pool
       }},
  };
  return kinds;
}

// The far host's listeners: a TCP sink that never reads, and an HTTP server.
struct FarServices {
  explicit FarServices(TwoRoutes& routes, const std::filesystem::path& dir) {
    std::ofstream(dir / "file.txt") << "bound";
    routes.far.run([&] {
      sink = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kFarTCPPort);
      ::inet_pton(AF_INET, kFarIP, &address.sin_addr);
      ASSERT_EQ(::bind(sink.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(sink.get(), 16), 0);
      http = std::make_unique<test::ServerProcess>(std::vector<std::string>{
          "/usr/bin/python3", "-m", "http.server", std::to_string(kFarHTTPPort), "--bind", kFarIP, "--directory",
          dir.string()});
    });
  }
  // Waits until the HTTP server answers by the preferred route.
  [[nodiscard]] bool ready() const {
    auto url = "http://" + std::string(kFarIP) + ":" + std::to_string(kFarHTTPPort) + "/file.txt";
    for (int i = 0; i < 200; ++i) {
      try {
        if (runAwaitable(ProxiedHTTPClient::data(url, std::nullopt, 2, {})).statusCode == 200) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  FileDescriptor sink;
  std::unique_ptr<test::ServerProcess> http;
};

Task<void> recordAccepted(std::shared_ptr<std::vector<std::string>> hosts, AcceptedIncomingPeer peer) {
  hosts->push_back(peer.host);
  peer.transport->close();
  co_return;
}

// A far peer's opening: a connection from the far host to `address`, and its handshake.
struct FarDial {
  FileDescriptor socket;
  bool connected = false;
};

FarDial dialFromFar(TwoRoutes& routes, const std::string& address, std::uint16_t port) {
  FarDial dial;
  routes.far.run([&] {
    dial.socket = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    dial.connected = ::connect(dial.socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    if (!dial.connected) return;
    const Bytes hello = PeerHandshake{swarmtest::kHash, Bytes(20, 'f'), false, false, false}.encode();
    [[maybe_unused]] auto sent = ::send(dial.socket.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
  });
  return dial;
}

// Refused at once, or closed by us before any byte came back.
bool wasTurnedAway(const FarDial& dial) {
  if (!dial.connected) return true;
  char byte = 0;
  return ::recv(dial.socket.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

class InterfaceBindingRoutes : public swarmtest::SwarmSessionTest {};

// Bound to either route, each kind of socket leaves by that one only, though the
// routing table prefers zbA0.
TEST_F(InterfaceBindingRoutes, EachKindOfSocketLeavesOnlyByTheBoundInterface) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  TwoRoutes routes;
  FarServices far(routes, dir_.path());
  ASSERT_TRUE(far.ready()) << "the far HTTP server did not answer";
  for (const auto& kind : socketKinds()) {
    for (const std::string device : {"zbB0", "zbA0"}) {
      auto binding = std::make_shared<InterfaceBinding>(device);
      const auto traffic = measure([&] { kind.send(binding, device); });
      const auto onBound = device == "zbA0" ? traffic.a : traffic.b;
      const auto onOther = device == "zbA0" ? traffic.b : traffic.a;
      EXPECT_GE(onBound, kind.minimumBytes) << kind.name << " bound to " << device;
      EXPECT_LT(onOther, kQuiet) << kind.name << " bound to " << device << " also used the other route";
    }
  }
}

// A proxy on loopback is reached while bound (it forwards by its own route): peers
// tunnelled through it and HTTP requests sent by way of it.
TEST_F(InterfaceBindingRoutes, AProxyOnLoopbackStaysReachable) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!test::haveProgram("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  TwoRoutes routes;
  FarServices far(routes, dir_.path());
  ASSERT_TRUE(far.ready());
  const auto socksPort = test::freeLoopbackPort();
  test::ServerProcess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  ASSERT_TRUE(test::waitForPort(socksPort));
  const ActiveProxyConfig proxy("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", socksPort, std::nullopt,
                                std::nullopt, true, true, false);
  auto binding = std::make_shared<InterfaceBinding>("zbB0");

  auto tunnel = runAwaitable(
      ProxyTunnelTransport::establishTunnel(proxy, kFarIP, kFarTCPPort, executor(), 10, systemClock(), binding));
  runAwaitable(tunnel->send(Bytes(100, 'x')));
  tunnel->close();

  ProxiedHTTPClient::useInterfaceBinding(binding);
  auto url = "http://" + std::string(kFarIP) + ":" + std::to_string(kFarHTTPPort) + "/file.txt";
  auto response = runAwaitable(ProxiedHTTPClient::data(url, proxy, 10, {}));
  ProxiedHTTPClient::useInterfaceBinding({});
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "bound");
}

// The listener takes peers arriving on its interface only: bound when the interface
// exists at start, checked per connection when it appears later.
TEST_F(InterfaceBindingRoutes, TheListenerTakesOnlyPeersArrivingOnItsInterface) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  TwoRoutes routes;
  for (const bool existsAtStart : {true, false}) {
    auto binding = std::make_shared<InterfaceBinding>(existsAtStart ? "zbB0" : "zb-later0");
    auto hosts = std::make_shared<std::vector<std::string>>();
    auto listener = std::make_shared<IncomingPeerListener>(executor(), nullptr, systemClock(), nullptr, binding);
    const auto port = runAwaitable(listener->start(
        test::freeLoopbackPort(), [hosts](AcceptedIncomingPeer peer) { return recordAccepted(hosts, std::move(peer)); }));
    binding->setInterfaceName("zbB0");

    auto viaA = dialFromFar(routes, "10.81.1.2", port);
    auto viaB = dialFromFar(routes, "10.81.2.2", port);
    ASSERT_TRUE(viaB.connected) << existsAtStart;
    EXPECT_TRUE(pumpUntil([&] { return hosts->size() == 1 && wasTurnedAway(viaA); }, 20s)) << existsAtStart;
    EXPECT_EQ(*hosts, std::vector<std::string>{"10.81.2.1"}) << existsAtStart;
    runAwaitable(listener->stop());
  }
}

// A whole download from a python3-libtorrent seed behind the far host: every byte of
// it crosses the bound interface.
TEST_F(InterfaceBindingRoutes, ADownloadFlowsOnlyOverTheBoundInterface) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  TwoRoutes routes;
  auto sample = test::makeSampleTorrent("routed", {{{"a.bin"}, 1 << 20}}, 65536, false, 17);
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "routed.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  std::unique_ptr<test::ServerProcess> seed;
  routes.inner.run([&] {
    seed = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                                 torrentPath.string(), (dir_ / "seed").string(), (dir_ / "seed.json").string()},
        std::map<std::string, std::string>{{"ZARN_SEED_LISTEN", std::string(kInnerIP) + ":0"}});
  });
  const auto seedPort = swarmtest::waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";

  for (const std::string device : {"zbB0", "zbA0"}) {
    swarmtest::Counter counter;
    auto a = liveArguments(sample, dir_ / ("download-" + device));
    a.id = "routed-" + device;
    a.callbacks = counter.callbacks();
    a.interfaceBinding = std::make_shared<InterfaceBinding>(device);
    auto session = TorrentSwarmSession::create(executor(), std::move(a));

    const auto traffic = measure([&] {
      runAwaitable(session->start());
      runAwaitable(session->injectDiscoveredPeers({{kInnerIP, *seedPort}}));
      EXPECT_TRUE(pumpUntil([&] { return counter.completed->load() > 0; }, 120s)) << device;
      runAwaitable(session->pause(false));
    });
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / ("download-" + device)), sample.content) << device;
    const auto onBound = device == "zbA0" ? traffic.a : traffic.b;
    const auto onOther = device == "zbA0" ? traffic.b : traffic.a;
    EXPECT_GE(onBound, static_cast<std::uint64_t>(sample.metainfo->totalLength)) << device;
    EXPECT_LT(onOther, kQuiet) << device;
  }
}

}  // namespace bindingroutetest
}  // namespace zarn
