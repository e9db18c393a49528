/*
 * Checks that a guard takes one sleep lock while it is told to be active and gives it back when
 * told otherwise or destroyed. The fixture starts a private bus, points the system bus variable at
 * it and runs a fake login service there, whose log is what the tests count lines in. The
 * remaining tests cover a bus that cannot be reached, a bus without the service, and the real
 * service where the machine has one.
 */
#include "ZarnTorrentCore/Engine/MacSleepAssertionGuard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Platform/SleepInhibitor.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A log that does not exist yet reads as empty text, so it can be polled while the fake is still
// starting.
std::string readCallLog(const std::filesystem::path& path) { return readFileIfExists(path, std::size_t{64} << 20).value_or(""); }

// Compares whole lines, so "released 1" does not also count "released 10".
int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string each; std::getline(in, each);) n += each == line;
  return n;
}

// A private bus standing in for the system bus, with a fake logind on it that
// records every Inhibit call and every lock let go.
class FakeLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    // A skip returns from SetUp and keeps the test body from running, so the members below stay
    // unset without harm.
    if (std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3-dbus is not installed";
    bus_ = std::make_unique<test::PrivateSessionBus>();
    // Has to be set before a test makes its guard, which finds the bus through this variable; the
    // fake gets the same address in its own environment.
    systemBus_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str());
    log_ = bus_->folder() / "login1.log";
    fake_ = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/fake_login1.py"), log_.string()},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
    // Without this wait a guard could call before the service is on the bus and end up inactive.
    ASSERT_TRUE(test::waitUntil([&] { return readCallLog(log_).find("ready") != std::string::npos; }));
  }

  std::string calls() const { return readCallLog(log_); }

  // Members go in reverse order: the fake process first, then the variable is restored, and the
  // bus goes last.
  std::unique_ptr<test::PrivateSessionBus> bus_;
  test::ScopedEnv systemBus_;
  std::filesystem::path log_;
  std::unique_ptr<test::ServerProcess> fake_;
};

// The arguments of logind's Inhibit call as the fake logs them: what, who, why and mode, joined by
// bars.
const std::string kInhibitLine = "inhibit sleep:idle|ZarnTorrent|ZarnTorrent active BitTorrent transfer|block";

TEST_F(FakeLogind, HoldsOneLockAndReleasesItByItsDescriptor) {
  MacSleepAssertionGuard guard;
  EXPECT_FALSE(guard.isActive());
  guard.update(true);
  // Repeating the same state must not take a second lock, so the count below stays at 1.
  guard.update(true);
  EXPECT_TRUE(guard.isActive());
  EXPECT_EQ(countLines(calls(), kInhibitLine), 1);
  EXPECT_EQ(countLines(calls(), "released 1"), 0);

  guard.update(false);
  EXPECT_FALSE(guard.isActive());
  // The release is noticed by another process, so it is waited for rather than read at once.
  EXPECT_TRUE(test::waitUntil([&] { return countLines(calls(), "released 1") == 1; }));
  // Nothing is held now; this must neither fail nor upset the next take.
  guard.update(false);

  // Taken again after a release: a second call, a second lock.
  guard.update(true);
  EXPECT_TRUE(guard.isActive());
  // The log keeps the first call, hence two lines for two takes.
  EXPECT_EQ(countLines(calls(), kInhibitLine), 2);
}

TEST_F(FakeLogind, AGuardThatGoesReleasesItsLock) {
  {
    MacSleepAssertionGuard guard;
    guard.update(true);
    ASSERT_TRUE(guard.isActive());
  }
  EXPECT_TRUE(test::waitUntil([&] { return countLines(calls(), "released 1") == 1; }));
}

TEST(MacSleepAssertionGuard, WithoutABusOrLogindNothingIsHeld) {
  test::TempDir dir;
  {
    // The socket path lies in a new temporary folder where nothing listens, so connecting fails.
    test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "missing").string());
    MacSleepAssertionGuard guard;
    guard.update(true);
    EXPECT_FALSE(guard.isActive());
  }
  // A plain return, not a skip, because the first half has already been checked.
  if (!test::PrivateSessionBus::available()) return;
  // A bus on which no logind answers.
  test::PrivateSessionBus bus;
  test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  MacSleepAssertionGuard guard;
  guard.update(true);
  EXPECT_FALSE(guard.isActive());
}

// Where a real logind runs, its inhibitor list shows the lock while it is held.
TEST(MacSleepAssertionGuard, RealLogindListsTheLock) {
  if (!test::haveProgram("systemd-inhibit") || test::runProgram({"systemd-inhibit", "--list"}, 10s).exitCode != 0)
    GTEST_SKIP() << "no logind on this machine";
  MacSleepAssertionGuard guard;
  guard.update(true);
  ASSERT_TRUE(guard.isActive());
  // Listed while the guard still holds its lock; after update(false) the entry could be gone.
  auto listed = test::runProgram({"systemd-inhibit", "--list", "--no-pager"}, 10s).output;
  EXPECT_NE(listed.find("ZarnTorrent active BitTorrent transfer"), std::string::npos) << listed;
  guard.update(false);
}

}  // namespace
}  // namespace zarn
