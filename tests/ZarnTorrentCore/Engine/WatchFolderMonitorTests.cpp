/*
 * Tests the monitor alone, with a Recorder standing in for the engine that would import the files.
 * The rules of a single scan (which names are offered, what is remembered, what is deleted) are
 * tested by calling scanOnce directly. The scheduling (debounce, second pass, polling) is tested
 * through configure and a manual clock. With that clock the order matters: a test changes the
 * folder, waits until the monitor sleeps, and only then advances the time. Checks that nothing
 * happens pump for a while with a predicate that never holds.
 */
#include "ZarnTorrentCore/Engine/WatchFolderMonitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace watchmonitortest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = WatchFolderMonitor::Outcome;
using Mode = WatchFolderMonitor::Mode;
using test::runAwaitable;

using swarmtest::pumpUntil;

// Truncates and rewrites, and closes the file on return, so a call on an existing file counts as a
// change to it.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Moves the file's modification time, as an editor saving it again would.
void touch(const fs::path& path, std::int64_t seconds) {
  // Sets access and modification time alike and leaves the content and size as they are, so a test
  // can show that the time alone marks a file as changed.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Records every offer by file name; answers what `decide` says (imported by default).
struct Recorder {
  // Held by shared_ptr so that callbacks already handed to a monitor keep working on the same
  // record, even after recorder_ has been replaced. The mutex guards the offers, which the
  // monitor's context adds while the test reads them.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> offers;
    // Called with the mutex held, so it must not call offers() or count() on the same recorder.
    // When empty, each offer is answered with imported.
    std::function<Outcome(const fs::path&)> decide;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  WatchFolderMonitor::OnDiscovered callback() const {
    // The captures of a coroutine lambda live in the closure, not in the coroutine frame, so
    // whoever runs the task must keep the callback alive until it ends.
    return [shared = shared](fs::path file) -> Task<Outcome> {
      // Can be held to the end because the body never suspends: there is no co_await while the
      // mutex is locked.
      std::lock_guard lock(shared->mutex);
      shared->offers.push_back(file.filename().string());
      co_return shared->decide ? shared->decide(file) : Outcome::imported;
    };
  }
  // Returns a copy, so that the caller can sort or search it without the lock while more offers
  // arrive.
  std::vector<std::string> offers() const {
    std::lock_guard lock(shared->mutex);
    return shared->offers;
  }
  std::size_t count() const { return offers().size(); }
  std::size_t countOf(const std::string& name) const {
    auto all = offers();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }
};

class WatchFolderMonitorTest : public ::testing::Test {
 protected:
  // Stops only the monitor held at the end of the test. A test that replaces a running one has to
  // stop it first.
  void TearDown() override { runAwaitable(monitor_->stop()); }

  std::shared_ptr<WatchFolderMonitor> make(std::shared_ptr<Clock> clock) {
    monitor_ = WatchFolderMonitor::create(test::sharedTestContext().get_executor(), std::move(clock));
    return monitor_;
  }
  void configure(const std::optional<std::string>& path, bool enabled = true, bool deleteAfterImport = false) {
    runAwaitable(monitor_->configure(path, enabled, deleteAfterImport, recorder_.callback()));
  }
  // Runs one scan without any scheduling. The result is true when an offer failed, which is what
  // makes a watching monitor plan a second pass.
  bool scan(bool deleteAfterImport = false) {
    return runAwaitable(monitor_->scanOnce(folder(), deleteAfterImport, recorder_.callback()));
  }
  fs::path folder() const { return dir_ / "watch"; }
  std::int64_t scans() { return runAwaitable(monitor_->completedScans()); }
  // Configures the folder and waits for the initial scan, so later scans count from 1.
  void startWatching() {
    // The folder must exist before this, or the mode would be polling. Tests call it on an empty
    // folder, so the first scan offers nothing and the recorder still counts from zero.
    configure(folder().string());
    ASSERT_EQ(runAwaitable(monitor_->mode()), Mode::watching);
    ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  }
  // Waits until the manual clock has at least `count` sleepers, then moves it on.
  void advanceWhenSleeping(Duration by, std::size_t count = 1) {
    // Time moved before the monitor sleeps would be lost: the sleep would count from the later
    // time and not wake when expected.
    ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() >= count; }));
    clock_->advance(by);
  }

  test::TempDir dir_;
  // Must stay declared before monitor_, whose initialiser uses it; members are initialised in
  // order of declaration.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<WatchFolderMonitor> monitor_ =
      WatchFolderMonitor::create(test::sharedTestContext().get_executor(), clock_);
  Recorder recorder_;
};

TEST_F(WatchFolderMonitorTest, OffersOnlyVisibleTorrentFilesOfTheFolderItself) {
  fs::create_directories(folder());
  struct Entry {
    const char* name;
    bool offered;
  };
  // The last extension decides, in any case: "archive.torrent.zip" ends in .zip, and "torrent" has
  // no dot and so no extension. A leading dot hides a file whatever its extension.
  const std::vector<Entry> table = {
      {"plain.torrent", true},  {"CAPS.TORRENT", true},   {"Mixed.ToRrEnt", true}, {"notes.txt", false},
      {"torrent", false},       {".hidden.torrent", false}, {"archive.torrent.zip", false},
  };
  for (const auto& entry : table) writeFile(folder() / entry.name, "d4:infode");
  // A directory can carry a matching name too; it must be neither offered nor entered.
  fs::create_directories(folder() / "sub.torrent");
  writeFile(folder() / "sub.torrent" / "inner.torrent", "x");
  fs::create_directories(folder() / "nested");
  writeFile(folder() / "nested" / "deep.torrent", "x");
  // A link is examined as a link, never followed.
  writeFile(dir_ / "outside.torrent", "x");
  fs::create_symlink(dir_ / "outside.torrent", folder() / "link.torrent");

  EXPECT_FALSE(scan());
  auto offers = recorder_.offers();
  // A directory listing has no fixed order, so both sides are sorted before they are compared.
  std::sort(offers.begin(), offers.end());
  std::vector<std::string> expected;
  for (const auto& entry : table) {
    if (entry.offered) expected.push_back(entry.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(offers, expected);
}

TEST_F(WatchFolderMonitorTest, ImportedFilesAreOfferedAgainOnlyWhenTheyChange) {
  fs::create_directories(folder());
  for (const char* name : {"a.torrent", "b.torrent", "c.torrent"}) writeFile(folder() / name, name);
  EXPECT_FALSE(scan());
  EXPECT_EQ(recorder_.count(), 3u);
  // The second scan finds the same three files unchanged and offers none of them, so the count
  // stays at 3.
  EXPECT_FALSE(scan());
  EXPECT_EQ(recorder_.count(), 3u);
  EXPECT_EQ(runAwaitable(monitor_->rememberedPaths()).size(), 3u);

  // Only b.torrent changes, so exactly one more offer is due: 3 + 1 = 4.
  touch(folder() / "b.torrent", 1'600'000'000);
  EXPECT_FALSE(scan());
  EXPECT_EQ(recorder_.count(), 4u);
  EXPECT_EQ(recorder_.countOf("b.torrent"), 2u);

  // A file that left the folder is forgotten; put back unchanged, it is new again.
  fs::rename(folder() / "a.torrent", dir_ / "a.torrent");
  EXPECT_FALSE(scan());
  // The scan compares what it remembers with what it finds, so the path of the file that left is
  // dropped here and not when it comes back.
  EXPECT_EQ(runAwaitable(monitor_->rememberedPaths()).size(), 2u);
  fs::rename(dir_ / "a.torrent", folder() / "a.torrent");
  EXPECT_FALSE(scan());
  // A rename keeps size and modification time, so the second offer can only come from the path
  // having been forgotten in between.
  EXPECT_EQ(recorder_.countOf("a.torrent"), 2u);
}

TEST_F(WatchFolderMonitorTest, OutcomesDecideWhatIsRememberedAndDeleted) {
  struct Case {
    const char* name;
    Outcome outcome;
    bool deleteAfterImport;
    bool scanFails;
    bool fileStays;
    bool remembered;
    std::size_t offersAfterTwoScans;
  };
  // Only an import with deletion asked for removes the file, and its path is then not remembered.
  // A failed file is kept and not remembered, so the second scan offers it again (2 offers). A
  // declined file is kept and remembered, so it is offered once even with deletion on.
  const std::vector<Case> table = {
      {"imported kept", Outcome::imported, false, false, true, true, 1},
      {"imported deleted", Outcome::imported, true, false, false, false, 1},
      {"failed", Outcome::failed, false, true, true, false, 2},
      {"failed with delete", Outcome::failed, true, true, true, false, 2},
      {"declined", Outcome::declined, false, false, true, true, 1},
      {"declined with delete", Outcome::declined, true, false, true, true, 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    writeFile(folder() / "one.torrent", "data");
    Recorder recorder;
    recorder.shared->decide = [&](const fs::path&) { return c.outcome; };
    // Each case gets a new monitor: what one remembers lasts as long as it does, and all cases use
    // the same path.
    auto monitor = WatchFolderMonitor::create(test::sharedTestContext().get_executor(), clock_);
    EXPECT_EQ(runAwaitable(monitor->scanOnce(folder(), c.deleteAfterImport, recorder.callback())), c.scanFails);
    EXPECT_EQ(fs::exists(folder() / "one.torrent"), c.fileStays);
    EXPECT_EQ(runAwaitable(monitor->rememberedPaths()).size(), c.remembered ? 1u : 0u);
    // For "imported deleted" this scan finds an empty folder, so the count stays at 1. For the
    // kept files it shows whether the path was remembered.
    runAwaitable(monitor->scanOnce(folder(), c.deleteAfterImport, recorder.callback()));
    EXPECT_EQ(recorder.count(), c.offersAfterTwoScans);
  }
}

// Files dropped together are offered together, at most maxOffersAtOnce at a time:
// each offer here waits until every offer of its batch has been made.
TEST_F(WatchFolderMonitorTest, FilesDroppedTogetherAreOfferedTogether) {
  constexpr auto most = WatchFolderMonitor::maxOffersAtOnce;
  // The second size is one full batch plus six files, so it shows that the limit holds and that a
  // shorter last batch still completes.
  for (const std::size_t files : {std::size_t{10}, most + 6}) {
    SCOPED_TRACE(files);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (std::size_t i = 0; i < files; ++i) writeFile(folder() / ("t" + std::to_string(i) + ".torrent"), "data");
    struct Flight {
      std::size_t inFlight = 0, offered = 0, mostInFlight = 0;
      // Shared by all offers: once one runs out of time, the others stop waiting too.
      bool gaveUp = false;
    };
    auto flight = std::make_shared<Flight>();
    WatchFolderMonitor::OnDiscovered callback = [flight, files](fs::path) -> Task<Outcome> {
      // Offers are numbered as they start, and the number tells which batch an offer belongs to.
      const auto index = flight->offered++;
      flight->mostInFlight = std::max(flight->mostInFlight, ++flight->inFlight);
      // The offers of this one's batch: the most allowed, fewer in the last batch.
      const auto batchEnd = std::min(files, (index / most + 1) * most);
      // Bounds the wait in real time: a monitor that offered files one after another would
      // otherwise hang the test, since the first offer waits for the others.
      const auto until = std::chrono::steady_clock::now() + 30s;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (flight->offered < batchEnd && !flight->gaveUp) {
        if (std::chrono::steady_clock::now() > until) flight->gaveUp = true;
        timer.expires_after(5ms);
        // Suspends instead of blocking, so that the other offers of the batch can start on the
        // same executor.
        co_await timer.async_wait(asio::use_awaitable);
      }
      --flight->inFlight;
      co_return Outcome::imported;
    };
    auto monitor = WatchFolderMonitor::create(test::sharedTestContext().get_executor(), clock_);
    // Deletion is on, so a file left in the folder afterwards would show an offer that was missed
    // or not finished.
    EXPECT_FALSE(runAwaitable(monitor->scanOnce(folder(), true, callback)));
    EXPECT_FALSE(flight->gaveUp);
    EXPECT_EQ(flight->offered, files);
    // Equality checks both sides: fewer would mean the files were not offered together, more would
    // mean the limit was broken.
    EXPECT_EQ(flight->mostInFlight, std::min(files, most));
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_TRUE(runAwaitable(monitor->rememberedPaths()).empty());
  }
}

TEST_F(WatchFolderMonitorTest, AnUnlistableFolderScansAsNoFailure) {
  // The folder does not exist yet. Neither this nor a plain file in its place counts as a failed
  // scan, so a missing folder would not set off second passes.
  EXPECT_FALSE(scan());
  writeFile(folder(), "a file, not a folder");
  EXPECT_FALSE(scan());
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(WatchFolderMonitorTest, DisabledOrPathlessConfigurationsStayIdle) {
  fs::create_directories(folder());
  writeFile(folder() / "a.torrent", "x");
  struct Case {
    std::optional<std::string> path;
    bool enabled;
  };
  // Either reason is enough to stay idle: watching switched off, or no path given.
  for (const auto& c : std::vector<Case>{{folder().string(), false}, {std::string(), true}, {std::nullopt, true}}) {
    configure(c.path, c.enabled);
    EXPECT_EQ(runAwaitable(monitor_->mode()), Mode::idle);
  }
  // A scan at start would run without a clock step, so this real time is enough for a wrong one to
  // show.
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(WatchFolderMonitorTest, ScansAtStartAndAfterFolderEventsWhileWatching) {
  // On the system clock the debounce passes in real time, so this test only pumps and never
  // advances a clock.
  make(systemClock());
  fs::create_directories(folder());
  for (const char* name : {"a.torrent", "b.torrent", "c.torrent"}) writeFile(folder() / name, name);
  configure(folder().string());
  EXPECT_EQ(runAwaitable(monitor_->mode()), Mode::watching);
  ASSERT_TRUE(pumpUntil([&] { return recorder_.count() == 3; }));

  // Entries moved in, and written in place, are both seen.
  writeFile(dir_ / "moved.torrent", "m");
  fs::rename(dir_ / "moved.torrent", folder() / "moved.torrent");
  ASSERT_TRUE(pumpUntil([&] { return recorder_.countOf("moved.torrent") == 1; }));
  writeFile(folder() / "written.torrent", "w");
  ASSERT_TRUE(pumpUntil([&] { return recorder_.countOf("written.torrent") == 1; }));
  // Three files at the start and one from each event: the later scans did not offer the earlier
  // files again.
  EXPECT_EQ(recorder_.count(), 5u);

  runAwaitable(monitor_->stop());
  EXPECT_EQ(runAwaitable(monitor_->mode()), Mode::idle);
  writeFile(folder() / "late.torrent", "l");
  // Long enough in real time for a scan to follow the write if the monitor still listened after
  // stop().
  pumpUntil([] { return false; }, 1500ms);
  EXPECT_EQ(recorder_.countOf("late.torrent"), 0u);
  // What was imported is still remembered after stopping.
  EXPECT_EQ(runAwaitable(monitor_->rememberedPaths()).size(), 5u);
}

TEST_F(WatchFolderMonitorTest, ABurstOfEventsGivesOneScanAfterTheDebounce) {
  fs::create_directories(folder());
  startWatching();
  for (const char* name : {"a.torrent", "b.torrent", "c.torrent"}) writeFile(folder() / name, name);
  // Stops 1 ms short of the debounce, so a scan that came early would already show in the check
  // below.
  advanceWhenSleeping(WatchFolderMonitor::debounceDelay - 1ms);
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(scans(), 1);
  clock_->advance(1ms);
  // Three files were written but only one scan is added, from 1 to 2, and it offers all three.
  ASSERT_TRUE(pumpUntil([&] { return scans() == 2; }));
  EXPECT_EQ(recorder_.count(), 3u);
  // Every file was imported: no second pass.
  clock_->advance(WatchFolderMonitor::secondPassDelay * 2);
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(scans(), 2);
}

// A file written and closed every 0.2 s must not keep a dropped .torrent waiting: other
// names do not restart the debounce at all, and a candidate rewritten without pause
// puts the scan off by the longest debounce at most.
TEST_F(WatchFolderMonitorTest, ChurnInTheFolderNeverPutsTheScanOffForEver) {
  struct Case {
    const char* churned;  // written every 0.2 s after dropped.torrent
    Duration scanBy;      // clock time after the drop by which a scan must have run
  };
  // The first two names are never offered, one for its extension and one for its leading dot, so
  // they must not delay the scan beyond the plain debounce. The third is a candidate and restarts
  // the debounce at each write, so only the upper bound applies.
  const std::vector<Case> cases = {
      {"app.log", WatchFolderMonitor::debounceDelay},
      {".partial.torrent", WatchFolderMonitor::debounceDelay},
      {"growing.torrent", WatchFolderMonitor::longestDebounce},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.churned);
    fs::remove_all(folder());
    fs::create_directories(folder());
    // A new monitor and recorder for each case, as the folder is rebuilt at the same path and both
    // would carry over what they saw before.
    make(clock_);
    recorder_ = Recorder();
    startWatching();
    writeFile(folder() / "dropped.torrent", "d");
    // The debounce of the drop must be sleeping before time moves, or the elapsed time would not
    // count towards it.
    ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() >= 1; }));
    // Time stops at the bound; the churn's own events come in while it moves.
    for (Duration elapsed{}; elapsed < c.scanBy; elapsed += 200ms) {
      writeFile(folder() / c.churned, "more");
      // Gives the event of this write real time to reach the monitor before the clock moves, so
      // that it can act on the debounce.
      pumpUntil([] { return false; }, 20ms);
      clock_->advance(200ms);
    }
    // The clock no longer moves here, so the scan must already have been due when the loop ended.
    EXPECT_TRUE(pumpUntil([&] { return recorder_.countOf("dropped.torrent") == 1; }));
    // The next case replaces monitor_, and TearDown reaches only the last one.
    runAwaitable(monitor_->stop());
  }
}

TEST_F(WatchFolderMonitorTest, ASecondPassPicksUpAFileThatFailedTheFirstScan) {
  fs::create_directories(folder());
  startWatching();
  // The writer keeps the file open: no close event follows the partial write.
  FileDescriptor file(::open((folder() / "slow.torrent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file.get(), "d4:in", 5), 5);
  std::atomic<bool> complete = false;
  // Set before the clock moves, so the first debounced scan already finds the file failing. The
  // test changes the flag while the callback reads it, hence the atomic.
  recorder_.shared->decide = [&](const fs::path&) { return complete ? Outcome::imported : Outcome::failed; };

  advanceWhenSleeping(WatchFolderMonitor::debounceDelay);
  // Scan 2 follows from the file being created and written, not closed. Its single offer fails, so
  // the file is not remembered.
  ASSERT_TRUE(pumpUntil([&] { return scans() == 2; }));
  EXPECT_EQ(recorder_.count(), 1u);
  ASSERT_EQ(::write(file.get(), "fode", 4), 4);
  complete = true;
  advanceWhenSleeping(WatchFolderMonitor::secondPassDelay);
  // No new event is needed: the failure of scan 2 alone brings scan 3, which offers the grown file
  // again.
  ASSERT_TRUE(pumpUntil([&] { return scans() == 3; }));
  EXPECT_EQ(recorder_.count(), 2u);
  EXPECT_EQ(runAwaitable(monitor_->rememberedPaths()).size(), 1u);

  // Closing the file is one more event; the file is unchanged since, so nothing is offered.
  ASSERT_EQ(file.close(), 0);
  // The close goes through the same debounce as other events and costs one scan, although that
  // scan has nothing to offer.
  advanceWhenSleeping(WatchFolderMonitor::debounceDelay);
  ASSERT_TRUE(pumpUntil([&] { return scans() == 4; }));
  EXPECT_EQ(recorder_.count(), 2u);
}

TEST_F(WatchFolderMonitorTest, ANewEventCancelsThePendingSecondPass) {
  fs::create_directories(folder());
  startWatching();
  recorder_.shared->decide = [](const fs::path&) { return Outcome::failed; };
  writeFile(folder() / "a.torrent", "x");
  advanceWhenSleeping(WatchFolderMonitor::debounceDelay);
  ASSERT_TRUE(pumpUntil([&] { return scans() == 2; }));
  // The second pass now sleeps; the new event replaces it with a fresh debounced scan.
  ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() >= 1; }));
  writeFile(folder() / "b.torrent", "y");
  // Steps in small amounts because it is not known when the monitor has taken in the event and
  // begun its new sleep.
  ASSERT_TRUE(pumpUntil([&] {
    clock_->advance(50ms);
    return scans() == 3;
  }));
  // Only the new chain's second pass is left.
  ASSERT_TRUE(pumpUntil([&] {
    clock_->advance(100ms);
    return scans() == 4;
  }));
  clock_->advance(WatchFolderMonitor::secondPassDelay * 3);
  pumpUntil([] { return false; }, 300ms);
  // The second pass failed as well, yet no third one follows: a failing file is tried again once
  // and then waits for the next event. A surviving old second pass would also show here as a fifth
  // scan.
  EXPECT_EQ(scans(), 4);
  // Scans 2, 3 and 4 each offered a.torrent; b.torrent existed only for scans 3 and 4.
  EXPECT_EQ(recorder_.countOf("a.torrent"), 3u);
  EXPECT_EQ(recorder_.countOf("b.torrent"), 2u);
}

TEST_F(WatchFolderMonitorTest, AMissingFolderIsPolledEveryTenSeconds) {
  configure(folder().string());
  EXPECT_EQ(runAwaitable(monitor_->mode()), Mode::polling);
  // The first scan runs at once and finds no folder. It still counts as completed, and the polling
  // goes on.
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  fs::create_directories(folder());
  writeFile(folder() / "later.torrent", "x");
  // One second short of the interval, so the file must still be unseen although its folder now
  // exists.
  advanceWhenSleeping(WatchFolderMonitor::pollingInterval - 1s);
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(scans(), 1);
  clock_->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return recorder_.count() == 1; }));
  // Still polling although the folder exists now.
  EXPECT_EQ(runAwaitable(monitor_->mode()), Mode::polling);
  writeFile(folder() / "second.torrent", "y");
  // Waits for the next sleep first, since each interval starts only after the scan before it.
  // Being in polling mode, the monitor does not react to the write itself.
  advanceWhenSleeping(WatchFolderMonitor::pollingInterval);
  ASSERT_TRUE(pumpUntil([&] { return recorder_.countOf("second.torrent") == 1; }));
  EXPECT_EQ(recorder_.count(), 2u);

  runAwaitable(monitor_->stop());
  writeFile(folder() / "third.torrent", "z");
  // Two whole intervals pass, so a polling loop that survived stop() would have scanned the new
  // file.
  clock_->advance(WatchFolderMonitor::pollingInterval * 2);
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(recorder_.countOf("third.torrent"), 0u);
}

}  // namespace watchmonitortest
}  // namespace zarn
