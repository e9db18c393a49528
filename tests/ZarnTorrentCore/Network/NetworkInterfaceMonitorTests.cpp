/*
 * Checks the listing of active network interfaces and the watcher that reports changes to them.
 * Each test that needs interfaces gets its own network namespace through NetnsThread, and what it
 * passes to run happens inside that namespace, so the host's links neither matter nor change. The
 * listing tests build links and compare the result. The watcher tests count callbacks in atomics
 * and poll them, since the calls arrive on their own time.
 */
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Network/NetworkPathWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/NetnsSupport.h"

namespace zarn {
namespace {

using test::NetnsThread;
using test::sh;

std::vector<std::string> names(const std::vector<NetworkInterfaceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& info : list) out.push_back(info.name);
  return out;
}

// A running interface with one IPv4 address (the veth's far end carries no IPv4
// address, so it is never listed).
void addDummy(const std::string& name, const std::string& address) { test::addRunningVeth(name, address); }

TEST(NetworkInterfaceMonitor, OnlyLoopbackGivesNothing) {
  NetnsThread ns;
  // A fresh namespace holds just the loopback interface, which must not be offered as a way out to
  // the network.
  ns.run([] {
    EXPECT_TRUE(NetworkInterfaceMonitor::activeInterfaces().empty());
    EXPECT_FALSE(NetworkInterfaceMonitor::isInterfaceActive("lo"));
    EXPECT_FALSE(NetworkInterfaceMonitor::isInterfaceActive(""));
  });
}

TEST(NetworkInterfaceMonitor, DummyInterfacesSortVPNFirstThenByName) {
  NetnsThread ns;
  ns.run([] {
    addDummy("utun0", "10.8.0.2/24");
    addDummy("en0", "192.168.1.20/24");
    addDummy("wg0", "10.9.0.2/24");
    addDummy("bridge100", "192.168.2.1/24");
    addDummy("ppp0", "10.10.0.2/24");
    addDummy("tun1", "10.11.0.2/24");
    addDummy("tap2", "10.12.0.2/24");
    addDummy("eth9", "10.13.0.2/24");
    const auto list = NetworkInterfaceMonitor::activeInterfaces();
    // The first five are the VPN names in alphabetical order and the last three are the rest, also
    // sorted. The order of creation above is mixed so that it cannot produce this by chance.
    EXPECT_EQ(names(list), (std::vector<std::string>{"ppp0", "tap2", "tun1", "utun0", "wg0", "bridge100", "en0",
                                                     "eth9"}));
    for (const auto& info : list) {
      EXPECT_EQ(info.id, info.name);
      EXPECT_TRUE(info.isUp);
    }
    // Index 3 is utun0 and index 6 is en0 in the order checked above.
    EXPECT_EQ(list[3].ipv4Address, "10.8.0.2");
    EXPECT_EQ(list[3].displayLabel(), "utun0 (VPN \u00B7 10.8.0.2)");
    EXPECT_EQ(list[6].displayLabel(), "en0 (192.168.1.20)");
    EXPECT_TRUE(NetworkInterfaceMonitor::isInterfaceActive("en0"));
    EXPECT_FALSE(NetworkInterfaceMonitor::isInterfaceActive("EN0"));
  });
}

TEST(NetworkInterfaceMonitor, SkipsDownIPv6OnlyAndListsFirstAddressOnce) {
  NetnsThread ns;
  ns.run([] {
    addDummy("eth1", "10.0.0.5/24");
    // A second address on the same link must neither add a second entry nor replace the first
    // address.
    sh("ip addr add 10.0.0.6/24 dev eth1");
    sh("ip link add eth2 type veth peer name xeth2 && ip addr add 10.1.0.5/24 dev eth2");  // never brought up
    addDummy("eth3", "fd00::3/64");
    // A veth whose peer is down is up but not running.
    sh("ip link add eth4 type veth peer name eth5 && ip addr add 10.2.0.5/24 dev eth4 && ip link set eth4 up");
    const auto list = NetworkInterfaceMonitor::activeInterfaces();
    // ASSERT is needed here because the next lines index the list. eth2 is down, eth3 has just an
    // IPv6 address and eth4 is not running, so eth1 alone remains.
    ASSERT_EQ(names(list), std::vector<std::string>{"eth1"});
    EXPECT_EQ(list[0].ipv4Address, "10.0.0.5");
    EXPECT_FALSE(list[0].isVPN);
    EXPECT_FALSE(NetworkInterfaceMonitor::isInterfaceActive("eth4"));
    EXPECT_FALSE(NetworkInterfaceMonitor::isInterfaceActive("eth2"));
  });
}

TEST(NetworkInterfaceMonitor, PointToPointLinksCountAsVPN) {
  // The flag marks a point-to-point link and is enough by itself, as gre1 shows. Without it the
  // name decides, and the match is case-sensitive: ipsec0 counts, Utun0 does not.
  EXPECT_TRUE(NetworkInterfaceMonitor::looksLikeVPN("gre1", true));
  EXPECT_TRUE(NetworkInterfaceMonitor::looksLikeVPN("ipsec0", false));
  EXPECT_FALSE(NetworkInterfaceMonitor::looksLikeVPN("eth0", false));
  EXPECT_FALSE(NetworkInterfaceMonitor::looksLikeVPN("Utun0", false));
}

TEST(NetworkInterfaceInfo, JSONRoundTripNeedsEveryKey) {
  NetworkInterfaceInfo info{"en1", "en1", "10.0.0.5", false, true};
  Json json = info;
  EXPECT_EQ(writeJSON(json, false), R"({"id":"en1","ipv4Address":"10.0.0.5","isUp":true,"isVPN":false,"name":"en1"})");
  EXPECT_EQ(json.get<NetworkInterfaceInfo>(), info);
  EXPECT_EQ(info.displayLabel(), "en1 (10.0.0.5)");
  for (const char* key : {"id", "name", "ipv4Address", "isVPN", "isUp"}) {
    // Each round starts from a full copy, so exactly one key is missing and no default may stand
    // in for it.
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW(missing.get<NetworkInterfaceInfo>(), JSONDecodeError) << key;
  }
  Json wrongType = json;
  wrongType["isVPN"] = "no";
  EXPECT_THROW(wrongType.get<NetworkInterfaceInfo>(), JSONDecodeError);
}

// Polls for up to about 4 seconds (200 rounds of 20 ms) and checks once more at the end, so a
// change during the last sleep still counts. It returns as soon as the condition holds.
bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

TEST(NetworkPathWatcher, FiresAtStartAndOnLinkChange) {
  NetnsThread ns;
  NetworkPathWatcher watcher;
  std::atomic<int> calls{0};
  // The watcher is started on the namespace's thread, since the link changes it has to notice are
  // made there.
  ns.run([&] { watcher.start([&] { ++calls; }); });
  ASSERT_TRUE(waitFor([&] { return calls.load() >= 1; }));
  // The pause lets calls from the start settle before the count is taken. The checks below ask for
  // more calls, not exactly one more, because one link change can cause several events.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int before = calls.load();
  ns.run([] { addDummy("wg0", "10.9.0.2/24"); });
  EXPECT_TRUE(waitFor([&] { return calls.load() > before; }));
  const int afterUp = calls.load();
  ns.run([] { sh("ip link set wg0 down"); });
  EXPECT_TRUE(waitFor([&] { return calls.load() > afterUp; }));
  watcher.stop();
  watcher.stop();  // harmless
  const int stopped = calls.load();
  ns.run([] { sh("ip link set wg0 up"); });
  // There is no event to wait for when nothing should happen, so the test gives a wrong call 200
  // ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls.load(), stopped);
}

TEST(NetworkPathWatcher, RestartReplacesTheCallback) {
  NetnsThread ns;
  NetworkPathWatcher watcher;
  watcher.stop();  // before any start: nothing to do
  std::atomic<int> first{0}, second{0};
  ns.run([&] { watcher.start([&] { ++first; }); });
  ASSERT_TRUE(waitFor([&] { return first.load() >= 1; }));
  ns.run([&] { watcher.start([&] { ++second; }); });
  ASSERT_TRUE(waitFor([&] { return second.load() >= 1; }));
  // Read after the second callback has fired, when the first is already replaced, so from here on
  // its count must stand still.
  const int firstCalls = first.load();
  ns.run([] { addDummy("eth7", "10.7.0.1/24"); });
  // One call comes from the start and at least one more from the new link.
  EXPECT_TRUE(waitFor([&] { return second.load() >= 2; }));
  EXPECT_EQ(first.load(), firstCalls);
}

TEST(NetworkPathWatcher, CallbackMayStopItsOwnWatcher) {
  NetnsThread ns;
  auto watcher = std::make_unique<NetworkPathWatcher>();
  std::atomic<int> calls{0};
  // A stop that waited for the running callback to end would wait for itself here and never
  // return.
  ns.run([&] { watcher->start([&] { ++calls; watcher->stop(); }); });
  ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
  ns.run([] { addDummy("eth8", "10.8.8.1/24"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace zarn
