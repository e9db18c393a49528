/*
 * Checks that a notice posted under a name reaches the observers of that name, with a D-Bus
 * session bus in between. The fixture gives each test its own bus daemon, and a handler runs
 * wherever the dispatcher passed with its observation puts it, usually a separate thread. A return
 * from post therefore proves nothing about delivery: the tests wait on a CallCounter. To show that
 * a call did not come, they wait for a later notice or sleep for a moment first. The last test
 * runs with no bus at all.
 */
#include "ZarnKit/Platform/DistributedNotificationCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::CallCounter;

// Members go in reverse order, so the dispatcher thread ends before the bus, and the bus before
// the home folder. The bus is held by pointer so that SetUp can skip without starting one and a
// test can drop it halfway.
class DistributedNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a body that does run can count on bus_
    // being set.
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<test::PrivateSessionBus>();
  }

  test::TempHome home_;
  std::unique_ptr<test::PrivateSessionBus> bus_;
  test::DispatchThread main_;
};

TEST_F(DistributedNotificationCenterTest, ObserversGetTheirOwnNameOnlyWithTheObjectOnTheDispatcherThread) {
  DistributedNotificationCenter center;
  CallCounter first, second;
  std::vector<std::string> objects;
  std::mutex objectsMutex;
  auto tokenA = center.observe(
      "test.first",
      [&](const std::string& object) {
        {
          std::lock_guard lock(objectsMutex);
          // Stored before the call is counted: once waitFor(2) has returned, both objects are in
          // the list.
          objects.push_back(object);
        }
        first.record();
      },
      main_.dispatcher());
  center.observe("test.second", [&](const std::string&) { second.record(); }, main_.dispatcher());
  center.post("test.first", "payload");
  center.post("test.first");
  center.post("test.second");
  ASSERT_TRUE(second.waitFor(1));
  ASSERT_TRUE(first.waitFor(2));
  // The second name's notice came after both of the first's: nothing more is on its way.
  EXPECT_EQ(first.count(), 2);
  EXPECT_EQ(second.count(), 1);
  EXPECT_TRUE(first.allOn(main_.id()));
  EXPECT_TRUE(second.allOn(main_.id()));
  std::lock_guard lock(objectsMutex);
  // A post without an object arrives as an empty string, and the order of posting is kept.
  EXPECT_EQ(objects, (std::vector<std::string>{"payload", ""}));
  center.remove(tokenA);
}

TEST_F(DistributedNotificationCenterTest, AHundredQuickPostsGiveAHundredCalls) {
  DistributedNotificationCenter center;
  CallCounter calls;
  center.observe("test.burst", [&](const std::string&) { calls.record(); }, main_.dispatcher());
  for (int i = 0; i < 100; ++i) center.post("test.burst");
  EXPECT_TRUE(calls.waitFor(100));
  // waitFor returns at the hundredth call; the pause gives a surplus one time to show up in the
  // exact count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.count(), 100);
}

TEST_F(DistributedNotificationCenterTest, OutsidePostersAndListenersSpeakTheSameSignal) {
  if (!test::haveProgram("gdbus") || !test::haveProgram("dbus-monitor")) GTEST_SKIP() << "gdbus or dbus-monitor missing";
  // Listening starts before anything is sent, so the monitor sees both the outside notice and
  // ours.
  test::BusMonitor monitor(*bus_, "type='signal',interface='com.halvorn.suite.Notice'");
  DistributedNotificationCenter center;
  CallCounter calls;
  center.observe("test.outside", [&](const std::string&) { calls.record(); }, main_.dispatcher());
  auto emitted = test::runProgram({"gdbus", "emit", "--session", "--object-path", "/com/halvorn/suite", "--signal",
                                   "com.halvorn.suite.Notice.Posted", "test.outside", "object"});
  ASSERT_EQ(emitted.exitCode, 0) << emitted.errors;
  EXPECT_TRUE(calls.waitFor(1));
  // A center hears its own posts too: this one takes the count from 1 to 2.
  center.post("test.outside", "from-us");
  EXPECT_TRUE(calls.waitFor(2));
  // Two notices on the bus, ours with its object as the second string.
  EXPECT_TRUE(monitor.waitForCount("string \"test.outside\"", 2));
  EXPECT_TRUE(monitor.waitForCount("string \"from-us\"", 1));
}

TEST_F(DistributedNotificationCenterTest, ARemovedObserverHearsNothingMore) {
  DistributedNotificationCenter center;
  CallCounter removed, kept;
  auto token = center.observe("test.remove", [&](const std::string&) { removed.record(); }, main_.dispatcher());
  center.observe("test.remove", [&](const std::string&) { kept.record(); }, main_.dispatcher());
  center.post("test.remove");
  ASSERT_TRUE(removed.waitFor(1));
  ASSERT_TRUE(kept.waitFor(1));
  center.remove(token);
  center.post("test.remove");
  // The kept observer marks the second post as delivered; only then does a count of 1 for the
  // removed one mean anything.
  ASSERT_TRUE(kept.waitFor(2));
  EXPECT_EQ(removed.count(), 1);
}

TEST_F(DistributedNotificationCenterTest, AHandlerRunAtOnceMayPostAndRemove) {
  // An inline dispatcher runs the handler on the bus thread: it must not hold the bus then.
  DistributedNotificationCenter center;
  CallCounter echoes;
  // The handler captures the token by reference and reads it when a ping arrives. The pings are
  // posted after observe has returned, so the value is set by then.
  DistributedNotificationCenter::Token token = 0;
  auto inline_ = [](std::function<void()> work) { work(); };
  token = center.observe(
      "test.ping",
      [&](const std::string&) {
        center.post("test.pong");
        center.remove(token);
      },
      inline_);
  center.observe("test.pong", [&](const std::string&) { echoes.record(); }, main_.dispatcher());
  center.post("test.ping");
  center.post("test.ping");
  ASSERT_TRUE(echoes.waitFor(1));
  std::this_thread::sleep_for(300ms);
  // Two pings give one pong, because the handler removed itself while answering the first.
  EXPECT_EQ(echoes.count(), 1);
}

TEST_F(DistributedNotificationCenterTest, ObservationsMoveToTheBusTheEnvironmentNamesNow) {
  DistributedNotificationCenter center;
  CallCounter calls;
  center.observe("test.move", [&](const std::string&) { calls.record(); }, main_.dispatcher());
  center.post("test.move");
  ASSERT_TRUE(calls.waitFor(1));
  bus_.reset();  // the daemon goes away
  auto next = std::make_unique<test::PrivateSessionBus>();
  // The observer was registered on the old bus and is not registered again; its count going from 1
  // to 2 shows that it moved along.
  center.post("test.move");
  EXPECT_TRUE(calls.waitFor(2));
}

TEST(DistributedNotificationCenterWithoutBusTest, PostsReturnAtOnceAndObserversWait) {
  test::TempHome home;
  test::NoSessionBus noBus;
  DistributedNotificationCenter center;
  CallCounter calls;
  auto inline_ = [](std::function<void()> work) { work(); };
  center.observe("test.none", [&](const std::string&) { calls.record(); }, inline_);
  // Generous bound for a loaded machine; a post that waited for a bus would take seconds.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) center.post("test.none");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The inline dispatcher would count a delivery at once, so zero shows that posts are not handed
  // to local observers when there is no bus.
  EXPECT_EQ(calls.count(), 0);
}

}  // namespace
}  // namespace zarn
