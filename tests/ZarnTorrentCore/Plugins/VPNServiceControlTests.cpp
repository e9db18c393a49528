#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace X = PluginExecutors;
using namespace std::chrono_literals;
using test::readFile;

TEST(VPNListing, ScutilLines) {
  EXPECT_TRUE(X::parseScutilVPNList("Available network connection services\nno quotes here (Connected)\n").empty());
  auto entries = X::parseScutilVPNList(
      "* (Disconnected)   ABC-123 PPP --> L2TP \"Work VPN\" [PPP:L2TP]\r\n"
      "* (Connecting)   DEF \"Home\"\n"
      "* (Connected)   GHI \"Broken name\n"
      "\n"
      "* (Connected)   JKL \"Home\" \"second\"\n"
      "* no parens \"Plain\"\n"
      "* ) odd ( \"Odd\" (Connected)\n"
      "* (Connected) \"\"\n");
  const std::vector<VPNServiceEntry> expected = {
      {"Work VPN", "Work VPN", "Disconnected", false}, {"Home", "Home", "Connecting", false},
      {"Home", "Home", "Connected", true},              {"Plain", "Plain", "Disconnected", false},
      {"Odd", "Odd", "Connected", true},
  };
  EXPECT_EQ(entries, expected);
}

TEST(VPNListing, NmcliTerseLines) {
  auto entries = X::parseNmcliConnectionList(
      "Wired connection 1:802-3-ethernet:activated\n"
      "Work VPN:vpn:activated\n"
      "wg0:wireguard:\n"
      "Office\\: Berlin:vpn:activating\n"
      "back\\\\slash:wireguard:deactivating\n"
      ":vpn:\n"
      "too:many:fields:here\n");
  const std::vector<VPNServiceEntry> expected = {
      {"Work VPN", "Work VPN", "Connected", true},
      {"wg0", "wg0", "Disconnected", false},
      {"Office: Berlin", "Office: Berlin", "Connecting", false},
      {"back\\slash", "back\\slash", "Disconnecting", false},
  };
  EXPECT_EQ(entries, expected);
}

// A stand-in nmcli first on the locator's folders: it records its arguments and
// answers from a fixed listing; "up"/"down" succeed except for the name "Refused"
// and hang for the name "Stuck".
class StubNmcli : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::LogCapture log;
  std::shared_ptr<ZarnAppLogger> logger = log.logger();
  X::VPNToolOptions options;

  void SetUp() override {
    auto stub = dir / "nmcli";
    std::ofstream(stub) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '[%s]' \"$a\" >> " + (dir / "calls").string() + "; done\n"
                           "echo >> " + (dir / "calls").string() + "\n"
                           "case \"$LC_ALL:$1\" in C:-t) printf 'Work VPN:vpn:activated\\nLAN:802-3-ethernet:activated\\n"
                           "wg-home:wireguard:\\n'; exit 0;; esac\n"
                           "case \"$4\" in Refused) exit 4;; Stuck) exec sleep 1000;; esac\n"
                           "exit 0\n";
    ::chmod(stub.c_str(), 0755);
    options.searchDirectories = {dir.path()};
  }
  std::string calls() { return readFile(dir / "calls"); }
};

TEST_F(StubNmcli, ListsAndSwitchesByName) {
  auto entries = test::runAwaitable(test::sharedTestContext(), X::listMacOSVPNServices(logger, options));
  EXPECT_EQ(entries, (std::vector<VPNServiceEntry>{{"Work VPN", "Work VPN", "Connected", true},
                                                   {"wg-home", "wg-home", "Disconnected", false}}));
  auto toggle = [&](std::string name, bool connect) {
    return test::runAwaitable(test::sharedTestContext(), X::toggleMacOSVPN(std::move(name), connect, logger, options));
  };
  EXPECT_TRUE(toggle("  wg-home \n", true));
  EXPECT_TRUE(toggle("Work VPN", false));
  EXPECT_FALSE(toggle("Refused", true));
  EXPECT_FALSE(toggle("   ", true));
  EXPECT_EQ(calls(),
            "[-t][-f][NAME,TYPE,STATE][connection][show]\n"
            "[connection][up][id][wg-home]\n"
            "[connection][down][id][Work VPN]\n"
            "[connection][up][id][Refused]\n");
  EXPECT_TRUE(logger->recentEntries(10, ZarnLogLevel::debug).empty());
}

TEST_F(StubNmcli, AHangingSwitchIsBounded) {
  options.switchTimeout = 500ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(test::runAwaitable(test::sharedTestContext(), X::toggleMacOSVPN("Stuck", true, logger, options)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(VPNWithoutNetworkManager, EmptyListFalseAndOneWarnLine) {
  if (ZarnBinaryLocator::locate("nmcli")) GTEST_SKIP() << "this machine has nmcli";
  test::LogCapture log;
  auto logger = log.logger();
  EXPECT_TRUE(test::runAwaitable(test::sharedTestContext(), X::listMacOSVPNServices(logger)).empty());
  EXPECT_FALSE(test::runAwaitable(test::sharedTestContext(), X::toggleMacOSVPN("Work", true, logger)));
  auto entries = logger->recentEntries(10, ZarnLogLevel::debug);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.level, ZarnLogLevel::warn);
    EXPECT_EQ(e.category, "plugin");
  }
}

}  // namespace
}  // namespace zarn
