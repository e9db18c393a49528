#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"

#include <gtest/gtest.h>

#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(ZarnSuiteCLIBridgeTest, NoticeNamesUseTheLowerCasedRawValue) {
  EXPECT_EQ(ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp::zarnTorrent),
            "com.halvorn.suite.datachanged.zarntorrent");
  EXPECT_EQ(ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp::zarnRAM),
            "com.halvorn.suite.datachanged.zarnram");
}

TEST(ZarnSuiteCLIBridgeTest, EachNoticeOfAnotherProcessGivesOneCallAndOtherAppsGiveNone) {
  if (!test::PrivateSessionBus::available() || !test::haveProgram("dbus-monitor")) GTEST_SKIP() << "no D-Bus tools";
  test::TempHome home;
  test::PrivateSessionBus bus;
  test::BusMonitor monitor(bus, "type='signal',interface='com.halvorn.suite.Notice'");
  test::DispatchThread main;
  test::CallCounter torrent, ram;
  auto torrentToken = ZarnSuiteCLIBridge::observeDataChanged(
      ZarnSuiteApp::zarnTorrent, [&] { torrent.record(); }, main.dispatcher());
  auto ramToken =
      ZarnSuiteCLIBridge::observeDataChanged(ZarnSuiteApp::zarnRAM, [&] { ram.record(); }, main.dispatcher());

  // Two quick commands of the command-line program, then a sibling's notice.
  for (auto [app, count] : {std::pair{"ZarnTorrent", "2"}, std::pair{"ZarnRAM", "1"}}) {
    auto run = test::runProgram({ZARN_SUITE_PROBE, "post-data-changed", app, count});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  }
  ASSERT_TRUE(ram.waitFor(1));
  ASSERT_TRUE(torrent.waitFor(2));
  EXPECT_EQ(torrent.count(), 2);
  EXPECT_EQ(ram.count(), 1);
  EXPECT_TRUE(torrent.allOn(main.id()));
  EXPECT_TRUE(monitor.waitForCount("string \"com.halvorn.suite.datachanged.zarntorrent\"", 2));
  EXPECT_TRUE(monitor.waitForCount("string \"com.halvorn.suite.datachanged.zarnram\"", 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(monitor.countLinesContaining("string \"com.halvorn.suite.datachanged.zarntorrent\""), 2);
  EXPECT_EQ(torrent.count(), 2);

  // A notice from a program that only speaks the signal counts the same.
  if (test::haveProgram("gdbus")) {
    auto emitted = test::runProgram({"gdbus", "emit", "--session", "--object-path", "/com/halvorn/suite", "--signal",
                                     "com.halvorn.suite.Notice.Posted", "'com.halvorn.suite.datachanged.zarntorrent'",
                                     "''"});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.errors;
    EXPECT_TRUE(torrent.waitFor(3));
  }

  DistributedNotificationCenter::defaultCenter().remove(torrentToken);
  DistributedNotificationCenter::defaultCenter().remove(ramToken);
}

TEST(ZarnSuiteCLIBridgeTest, PostingWithNoBusReturnsAtOnce) {
  test::TempHome home;
  test::NoSessionBus noBus;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp::zarnTorrent);
  // 100 posts in well under 10 ms each, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace zarn
