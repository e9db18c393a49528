// The folder watcher on real folders, its debounce driven by a hand-moved clock; the
// drain call is the barrier that tells a test the kernel's events have been handled.

#include "ZarnTorrentCore/Plugins/PluginDirectoryWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Inotify watches and open descriptors of this process.
int inotifyWatchCount() {
  // The kernel prints one "inotify wd:" line per watch in the fdinfo entry of an inotify
  // descriptor. The sum covers the whole process, so tests compare it with a count taken earlier
  // and not with zero.
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++count;
    }
  }
  return count;
}

// The iterator holds a descriptor of its own while it counts, and that one is included each time,
// so only the difference between two calls has a meaning.
int openDescriptorCount() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

void touchFile(const fs::path& path) { std::ofstream(path) << "x"; }

class PluginDirectoryWatcherTests : public ::testing::Test {
 protected:
  void startOn(const fs::path& folder) {
    watcher.start(folder, [this] { ++calls; });
  }
  // Lets the watcher see what was done, then moves the clock.
  void settleAndAdvance(Duration d) {
    // The first drain lets the watcher take in the file events while the clock still shows the
    // time of the change. Were the clock moved first, the debounce would start from the later time
    // and the call would come late.
    watcher.drainPendingEvents();
    clock->advance(d);
    watcher.drainPendingEvents();
  }
  // Waits (generously) for the handler to have run `n` times in all.
  bool waitForCalls(int n) {
    // Gives up after 2000 pauses of 5 ms, about 10 seconds. The final comparison is for equality,
    // so a handler that ran too often fails as well.
    for (int i = 0; i < 2000 && calls.load() < n; ++i) std::this_thread::sleep_for(5ms);
    return calls.load() == n;
  }
  // Every pending event seen and the clock well past any debounce: no call is due.
  void expectQuietAt(int n) {
    settleAndAdvance(2s);
    // A call that must not come cannot be waited for, so a short real pause gives a stray one time
    // to show itself.
    std::this_thread::sleep_for(50ms);
    watcher.drainPendingEvents();
    EXPECT_EQ(calls.load(), n);
  }

  test::TempDir home;
  fs::path root = home / "plugins";
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Atomic because the handler may run on another thread while the test polls the count.
  std::atomic<int> calls{0};
  // Declared last and therefore destroyed first: its handler writes to calls, and the clock and
  // folder have to outlive it.
  PluginDirectoryWatcher watcher{clock};
};

TEST_F(PluginDirectoryWatcherTests, StartCreatesTheFolderAndANewPluginFolderIsWatched) {
  const int before = inotifyWatchCount();
  startOn(root / "nested");
  EXPECT_TRUE(fs::is_directory(root / "nested"));
  EXPECT_EQ(inotifyWatchCount(), before + 1);

  fs::create_directory(root / "nested/plug");
  // 349 ms and then 1 ms more pin the 350 ms debounce from both sides.
  settleAndAdvance(349ms);
  EXPECT_EQ(calls.load(), 0) << "not before 0.35 s";
  clock->advance(1ms);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(inotifyWatchCount(), before + 2) << "the new folder has its own watch";

  touchFile(root / "nested/plug/plugin.json");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(2)) << "adding a file inside the plug-in folder";
  fs::rename(root / "nested/plug/plugin.json", root / "nested/plug/renamed.json");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(3)) << "renaming it";
  fs::remove(root / "nested/plug/renamed.json");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(4)) << "removing it";
  expectQuietAt(4);
}

TEST_F(PluginDirectoryWatcherTests, DeletingAPluginFolderCallsAndDropsItsWatch) {
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  const int before = inotifyWatchCount();
  startOn(root);
  // Three watches: the root, a and b. Deleting b has to bring the number down to two.
  EXPECT_EQ(inotifyWatchCount(), before + 3);
  fs::remove_all(root / "b");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(inotifyWatchCount(), before + 2);
  expectQuietAt(1);
}

TEST_F(PluginDirectoryWatcherTests, TenChangesWithinAFifthOfASecondGiveOneCall) {
  fs::create_directories(root / "a");
  startOn(root);
  for (int i = 0; i < 10; ++i) {
    touchFile(root / "a" / ("f" + std::to_string(i)));
    settleAndAdvance(20ms);
  }
  // The last file was followed by a 20 ms step, so its wait is already 20 ms old. Another 329 ms
  // make 349, still one short; the next millisecond reaches 350.
  settleAndAdvance(349ms - 20ms);
  EXPECT_EQ(calls.load(), 0) << "the last change restarted the wait";
  clock->advance(1ms);
  ASSERT_TRUE(waitForCalls(1));
  expectQuietAt(1);
}

TEST_F(PluginDirectoryWatcherTests, StopDropsThePendingCallAndEveryWatch) {
  fs::create_directories(root / "a");
  const int before = inotifyWatchCount();
  startOn(root);
  touchFile(root / "a/x");
  // Makes the change known to the watcher, so that there really is a pending call for stop() to
  // drop.
  watcher.drainPendingEvents();
  watcher.stop();
  EXPECT_EQ(inotifyWatchCount(), before);
  touchFile(root / "a/y");
  fs::create_directory(root / "c");
  expectQuietAt(0);
}

TEST_F(PluginDirectoryWatcherTests, HiddenFoldersAndDeeperChangesAreNotWatched) {
  fs::create_directories(root / "a/deeper");
  const int before = inotifyWatchCount();
  startOn(root);
  EXPECT_EQ(inotifyWatchCount(), before + 2) << "the root and a, not a/deeper";
  touchFile(root / "a/deeper/file");
  expectQuietAt(0);

  // The new entry changes the root, which is watched, so one call is due; the hidden folder itself
  // gets no watch, and the file put inside it later goes unnoticed.
  fs::create_directory(root / ".hidden");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(1)) << "its creation is seen through the root";
  EXPECT_EQ(inotifyWatchCount(), before + 2);
  touchFile(root / ".hidden/inside");
  expectQuietAt(1);
}

TEST_F(PluginDirectoryWatcherTests, ARestartCallsOnlyTheNewHandler) {
  startOn(root);
  std::atomic<int> second{0};
  touchFile(root / "early");
  // Leaves a call pending for the first handler. The restart must discard it, so calls stays at 0
  // while the second handler runs once.
  watcher.drainPendingEvents();
  watcher.start(root, [&] { ++second; });
  touchFile(root / "late");
  settleAndAdvance(350ms);
  for (int i = 0; i < 2000 && second.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(second.load(), 1);
  expectQuietAt(0);
}

TEST_F(PluginDirectoryWatcherTests, WatchesAndDescriptorsStayFlatOverAddRemoveCycles) {
  startOn(root);
  // Both baselines are taken after the start, so they include what the running watcher itself
  // holds.
  const int watches = inotifyWatchCount();
  const int descriptors = openDescriptorCount();
  for (int i = 0; i < 100; ++i) {
    fs::create_directory(root / "p");
    touchFile(root / "p/plugin.json");
    // Draining after the creation as well as after the removal makes the watcher handle both steps
    // of each cycle. The clock stands still meanwhile, which is why 100 cycles end in one call.
    watcher.drainPendingEvents();
    fs::remove_all(root / "p");
    watcher.drainPendingEvents();
  }
  EXPECT_EQ(inotifyWatchCount(), watches);
  EXPECT_EQ(openDescriptorCount(), descriptors);
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(1)) << "the whole burst is one call";
}

// Each folder that comes or goes is handled alone: listing the whole folder once per
// event made thousands of new folders cost the square of their number.
TEST_F(PluginDirectoryWatcherTests, FoldersComingAndGoingAreHandledOneByOne) {
  const int before = inotifyWatchCount();
  startOn(root);
  // The listing made at the start is the only one allowed; the same count is expected again after
  // hundreds of changes.
  ASSERT_EQ(watcher.fullListings(), 1u);
  constexpr int kFolders = 600;
  for (int i = 0; i < kFolders; ++i) fs::create_directory(root / ("p" + std::to_string(i)));
  fs::create_directory(root / ".hidden");
  touchFile(root / "file");
  fs::create_directory_symlink(root / "p0", root / "link");
  watcher.drainPendingEvents();
  EXPECT_EQ(inotifyWatchCount(), before + 1 + kFolders) << "the root and each visible folder, no link";
  for (int i = 0; i < kFolders; i += 2) fs::remove(root / ("p" + std::to_string(i)));
  fs::rename(root / "p1", root / ".p1");
  fs::rename(root / "p3", root / "renamed");
  watcher.drainPendingEvents();
  // Removing the even numbers leaves 300 of the 600 folders. p1 becomes hidden and loses its
  // watch, while p3 stays visible under its new name, so 299 remain besides the root.
  EXPECT_EQ(inotifyWatchCount(), before + 1 + kFolders / 2 - 1);
  EXPECT_EQ(watcher.fullListings(), 1u);
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(1));

  // A folder deleted and made again under its name is a new folder with its own watch.
  fs::remove(root / "renamed");
  fs::create_directory(root / "renamed");
  watcher.drainPendingEvents();
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(2));
  touchFile(root / "renamed/plugin.json");
  settleAndAdvance(350ms);
  ASSERT_TRUE(waitForCalls(3)) << "a change inside the new folder is seen";
  EXPECT_EQ(inotifyWatchCount(), before + 1 + kFolders / 2 - 1);
}

TEST(PluginDirectoryWatcherRealClock, CallsAfterTheDebounce) {
  test::TempDir home;
  std::atomic<int> calls{0};
  {
    PluginDirectoryWatcher watcher;
    watcher.start(home.path(), [&] { ++calls; });
    fs::create_directory(home / "new");
    for (int i = 0; i < 2000 && calls.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), 1);
    // Makes a call due about 350 ms later. Destroying the watcher at the end of the scope must
    // cancel it, and the 400 ms pause outlasts the debounce to prove that.
    touchFile(home / "new/file");
  }  // torn down with a call pending
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace zarn
