// The engine's bound interface: the holder its sockets read follows the setting, and
// in a namespace where a far seed and tracker are reached over two routes, a whole
// restored download (tracker announces and peer traffic) crosses only the bound one.

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/NetnsSupport.h"

namespace zarn {
namespace enginebindingtest {

using namespace enginetest;

// Both engine tests that care about the holder's contents need to see the same object the engine
// sees, so this fixture can put a given holder into the usual test environment.
class EngineInterfaceBinding : public EngineTest {
 protected:
  TorrentEngineEnvironment environmentWith(std::shared_ptr<InterfaceBinding> binding) {
    auto env = environment();
    env.interfaceBinding = std::move(binding);
    return env;
  }
};

// Each round gives the engine a setting and watches the shared holder at three moments: after
// construction, after start and after a change while running. An absent setting and an empty one
// both have to leave the holder with no name.
TEST_F(EngineInterfaceBinding, TheHolderFollowsTheSettingAtConstructionStartAndChange) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"zt-absent0", "zt-absent0"},
  };
  for (const auto& c : cases) {
    // The holder begins with a name that no case expects, so a constructor that left it alone
    // would fail even the cases that expect no name.
    auto binding = std::make_shared<InterfaceBinding>("stale0");
    auto s = settings();
    s.boundNetworkInterface = c.setting;
    auto engine = make(s, environmentWith(binding));
    EXPECT_EQ(binding->interfaceName(), c.expected) << c.setting.value_or("(absent)");
    // Spoiled again, because otherwise the value left by the constructor would hide a start that
    // does not apply the setting.
    binding->setInterfaceName("stale0");
    runAwaitable(engine->start(false, false, nullptr, nullptr));
    EXPECT_EQ(binding->interfaceName(), c.expected) << c.setting.value_or("(absent)");
    // The listener opens even while the interface is missing (peers are checked as they arrive).
    EXPECT_NE(runAwaitable(engine->state()).listeningPort, 0);

    Probe::changeBoundInterface(*engine, "zt-other0");
    EXPECT_EQ(binding->interfaceName(), "zt-other0");
    // An empty string clears the binding; the holder must then hold no name at all, not an empty
    // one.
    Probe::changeBoundInterface(*engine, std::string());
    EXPECT_EQ(binding->interfaceName(), std::nullopt);
    runAwaitable(engine->shutdown());
    engine_.reset();
  }
}

// The engine made without a holder makes its own.
TEST_F(EngineInterfaceBinding, AnEngineWithoutAGivenHolderMakesItsOwn) {
  auto s = settings();
  s.boundNetworkInterface = "lo";
  auto engine = make(s);
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  EXPECT_NE(runAwaitable(engine->state()).listeningPort, 0);
}

// A free coroutine taking its arguments by value: the shared counter is kept in the coroutine's
// own frame, so it stays alive until the body has run, whatever becomes of the lambda that called
// it.
Task<void> countCompletion(std::shared_ptr<std::atomic<int>> completed, std::string, std::string) {
  ++*completed;
  co_return;
}

// Restored while bound to zbB0, a torrent announces to a tracker behind the far host
// and fetches every piece from the seed beside it over zbB0, though the routing
// table prefers zbA0.
TEST_F(EngineInterfaceBinding, ARestoredDownloadAndItsAnnouncesCrossOnlyTheBoundInterface) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TwoVethRoutes routes;
  const std::string innerIP = test::TwoVethRoutes::innerIP;
  auto sample = test::makeSampleTorrent("bound", {{{"b.bin"}, 1 << 20}}, 65536, false, 23);
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "bound.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  std::filesystem::create_directories(dir_ / "tracker");
  std::unique_ptr<test::ServerProcess> seed;
  std::unique_ptr<test::ServerProcess> tracker;
  // Both servers are started inside the inner namespace and given its address, so the engine
  // outside can reach them only through one of the two routes.
  routes.inner.run([&] {
    seed = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_torrent_seed.py"),
                                 torrentPath.string(), (dir_ / "seed").string(), (dir_ / "seed.json").string()},
        std::map<std::string, std::string>{{"ZARN_SEED_LISTEN", innerIP + ":0"}});
    tracker = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/fixed_tracker.py"),
                                 (dir_ / "tracker").string()},
        std::map<std::string, std::string>{{"ZARN_TRACKER_ADDRESS", innerIP}});
  });
  const auto seedPort = swarmtest::waitForStatusPort(dir_ / "seed.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";
  const auto trackerPort = swarmtest::waitForStatusPort(dir_ / "tracker" / "tracker.json");
  ASSERT_TRUE(trackerPort) << "the tracker did not start";
  // The seed's port is known only once it is listening, after the tracker was launched, so it is
  // handed over in a file in the tracker's folder.
  std::ofstream(dir_ / "tracker" / "peer-port") << *seedPort;

  const auto key = sample.metainfo->infoHash.hexString();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  auto r = record(key, TorrentStatus::downloading);
  // The tracker's port is chosen at run time, so its address goes into the record instead of the
  // .torrent.
  r.extraTrackers = {"http://" + innerIP + ":" + std::to_string(*trackerPort) + "/announce"};
  store_->saveRecords({r});

  auto s = settings();
  s.boundNetworkInterface = "zbB0";
  auto completed = std::make_shared<std::atomic<int>>(0);
  auto engine = make(s, [&] {
    auto env = environment();
    env.clock = systemClock();
    return env;
  }());
  // Both counters are read before the start, so the differences taken below leave out whatever the
  // servers' launch put on the links.
  const auto beforeA = test::TwoVethRoutes::bytes("zbA0");
  const auto beforeB = test::TwoVethRoutes::bytes("zbB0");
  runAwaitable(engine->start(false, true,
                             [completed](std::string id, std::string name) {
                               return countCompletion(completed, std::move(id), std::move(name));
                             },
                             nullptr));
  // Checked first, since a binding that is offline would otherwise show up only as a download that
  // runs into the 120 second limit.
  ASSERT_TRUE(runAwaitable(engine->state()).vpnInterfaceOnline);
  EXPECT_TRUE(pumpUntil([&] { return completed->load() > 0; }, 120s)) << "the download did not complete";
  // The engine stops before the counters are read again, so traffic sent while stopping is
  // measured too.
  runAwaitable(engine->shutdown());
  engine_.reset();
  const auto onA = test::TwoVethRoutes::bytes("zbA0") - beforeA;
  const auto onB = test::TwoVethRoutes::bytes("zbB0") - beforeB;

  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "downloads"), sample.content);
  // The payload alone is 1 << 20 = 1048576 bytes, so the bound link must have carried at least
  // that much.
  EXPECT_GE(onB, static_cast<unsigned long long>(sample.metainfo->totalLength));
  // The bound is not zero, but it is far below one 65536-byte piece, so not even a single piece
  // could have come this way unnoticed.
  EXPECT_LT(onA, 1000u) << "bytes left by the preferred, unbound route";
}

}  // namespace enginebindingtest
}  // namespace zarn
