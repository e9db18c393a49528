/*
 * Runs a whole engine over a real folder on disk, so that inotify events, the monitor's scans, the
 * adding of torrents and the saved queue are tested as one chain. Most waiting inside the monitor
 * hangs on the manual clock, while file events and the work on other threads need real time, so
 * the helpers mix clock steps with pumping. The tests count completed scans: the scan at start is
 * the first, a batch of folder events adds one, and a failed offer adds a second pass. A file has
 * to be dropped, and its scan awaited, before the next step, or the expected counts shift.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

namespace zarn {
namespace watchfoldertest {

namespace fs = std::filesystem;
using namespace enginetest;
using Mode = WatchFolderMonitor::Mode;

// The same name and seed must give the same bytes each time: NameRulesAtTheEngine builds "upper"
// twice and compares info hashes. Different torrents therefore need different names or seeds.
Bytes torrentBytes(const std::string& name, std::uint32_t seed) {
  auto sample = test::makeSampleTorrent(name, {{{"a.bin"}, 20000}}, 16384, false, seed);
  return sample.metainfo->serializedTorrentData();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, and the
// folder sees a finished write.
void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class EngineWatchFolder : public EngineTest {
 protected:
  // Not created by the fixture. A test that wants watching mode must create it before start(),
  // since a missing folder makes the monitor poll.
  fs::path folder() const { return dir_ / "watch"; }

  TorrentSettings watching(bool deleteAfterImport = false) {
    auto s = settings();
    s.watchFolderEnabled = true;
    s.watchFolderPath = folder().string();
    s.deleteWatchedTorrentFiles = deleteAfterImport;
    return s;
  }
  // The first argument of the engine's start must be true for the monitor to run;
  // NoWatchFolderWithoutNetworkServices passes false and finds it idle.
  void start(TorrentSettings s) {
    make(std::move(s));
    runAwaitable(engine_->start(true, false, {}, {}));
  }
  std::int64_t scans() { return runAwaitable(engine_->watchMonitor()->completedScans()); }
  std::size_t torrents() { return runAwaitable(engine_->state()).sessionOrder.size(); }
  std::vector<std::string> remembered() { return runAwaitable(engine_->watchMonitor()->rememberedPaths()); }
  // Moves the manual clock on in small steps until `done` holds: a scan whose sleep
  // starts late still wakes, and nothing else on the clock is due this soon.
  bool stepUntil(const std::function<bool()>& done) {
    // The clock moves 50 ms on each check, so `done` is tested between steps and the clock stops
    // soon after it holds.
    return pumpUntil([&] {
      clock_->advance(50ms);
      return done();
    });
  }
  // Every file of the folder has been scanned and no second pass followed.
  void expectSettledAfter(std::int64_t scansBefore) {
    // Waits for exactly one more scan, so the caller must pass the current count. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(stepUntil([&] { return scans() == scansBefore + 1; }));
    // Forty steps of 50 ms move the clock 2 s on, to wake a second pass if a failed offer had
    // scheduled one.
    for (int i = 0; i < 40; ++i) clock_->advance(50ms);
    // A predicate that never holds makes pumpUntil use its full 300 ms, which gives a scan woken
    // by the steps real time to finish and be counted.
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(scans(), scansBefore + 1) << "a second pass ran: some offer failed";
  }
};

TEST_F(EngineWatchFolder, AddsTheFilesFoundAtStartOnceEach) {
  fs::create_directories(folder());
  for (std::uint32_t i = 1; i <= 3; ++i) writeBytes(folder() / ("t" + std::to_string(i) + ".torrent"), torrentBytes("t" + std::to_string(i), i));
  start(watching());
  // The clock is not moved: the scan at start does not wait for a debounce. The torrents are
  // checked right after it, so a scan may count as completed only when its offers have been
  // answered.
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  EXPECT_EQ(torrents(), 3u);
  EXPECT_EQ(runAwaitable(engine_->watchMonitor()->mode()), Mode::watching);
  // A later scan (after an event of a name a scan looks at, yet no file) offers none of
  // them again.
  const auto before = scans();
  fs::create_directory(folder() / "folder.torrent");
  expectSettledAfter(before);
  EXPECT_EQ(torrents(), 3u);
  // The directory folder.torrent set off a scan but is not remembered, so the count stays at the
  // three files.
  EXPECT_EQ(remembered().size(), 3u);
}

// Only upper.TORRENT may be added: the extension is matched without regard to case, hidden names
// are passed over, and neither a plain subfolder nor one named like a torrent is entered.
TEST_F(EngineWatchFolder, NameRulesAtTheEngine) {
  fs::create_directories(folder() / "sub.torrent");
  fs::create_directories(folder() / "nested");
  writeBytes(folder() / "upper.TORRENT", torrentBytes("upper", 1));
  writeBytes(folder() / ".hidden.torrent", torrentBytes("hidden", 2));
  writeBytes(folder() / "sub.torrent" / "inner.torrent", torrentBytes("inner", 3));
  writeBytes(folder() / "nested" / "deep.torrent", torrentBytes("deep", 4));
  start(watching());
  ASSERT_TRUE(pumpUntil([&] { return scans() >= 1; }));
  ASSERT_EQ(torrents(), 1u);
  auto key = runAwaitable(engine_->state()).sessionOrder.front();
  // The session key is the info hash in hex, so this proves which file was added, where the count
  // alone would not.
  EXPECT_EQ(key, TorrentMetainfo::parse(torrentBytes("upper", 1)).infoHash.hexString());
}

TEST_F(EngineWatchFolder, ASlowWriteIsCaughtByTheSecondPass) {
  fs::create_directories(folder());
  start(watching());
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  const auto bytes = torrentBytes("slow", 7);
  // The writer keeps the file open, so no event comes between the two passes.
  FileDescriptor file(::open((folder() / "slow.torrent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  const auto half = bytes.size() / 2;
  ASSERT_EQ(::write(file.get(), bytes.data(), half), static_cast<ssize_t>(half));
  // Scan 2 comes although the file is still open, and its offer fails on the half-written data.
  // That failure is what schedules scan 3.
  ASSERT_TRUE(stepUntil([&] { return scans() == 2; }));
  EXPECT_EQ(torrents(), 0u) << "half a torrent is no torrent";
  ASSERT_EQ(::write(file.get(), bytes.data() + half, bytes.size() - half), static_cast<ssize_t>(bytes.size() - half));
  ASSERT_TRUE(stepUntil([&] { return scans() == 3; }));
  EXPECT_EQ(torrents(), 1u);
  ASSERT_EQ(file.close(), 0);
  // Closing the file is a new event and gives scan 4. The content was imported by scan 3, so
  // nothing is added and no further pass follows.
  expectSettledAfter(3);
  EXPECT_EQ(torrents(), 1u);
}

TEST_F(EngineWatchFolder, AFolderMissingAtStartIsPolled) {
  start(watching());
  EXPECT_EQ(runAwaitable(engine_->watchMonitor()->mode()), Mode::polling);
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  fs::create_directories(folder());
  writeBytes(folder() / "later.torrent", torrentBytes("later", 9));
  // Jumps a whole interval at once. Should the monitor begin its sleep only after this jump, the
  // small steps below carry the clock through the interval instead.
  clock_->advance(WatchFolderMonitor::pollingInterval);
  ASSERT_TRUE(stepUntil([&] { return torrents() == 1; }));
}

TEST_F(EngineWatchFolder, DeletesImportedFilesWhenAsked) {
  fs::create_directories(folder());
  writeBytes(folder() / "gone.torrent", torrentBytes("gone", 5));
  start(watching(true));
  // Both conditions are awaited together because the file is removed only after its import has
  // succeeded, so the torrent may show up first.
  ASSERT_TRUE(pumpUntil([&] { return torrents() == 1 && !fs::exists(folder() / "gone.torrent"); }));
  // Forgotten once the removal on the pool has come back.
  EXPECT_TRUE(pumpUntil([&] { return remembered().empty(); }));
}

// Files dropped at once are imported together: their adds share the queue's saves
// (each save replaces the file, counted here), and the saved queue names every one.
TEST_F(EngineWatchFolder, FilesDroppedTogetherShareTheQueueSaves) {
  constexpr std::size_t files = 40;
  fs::create_directories(folder());
  // Beside the watch folder, so that nothing is seen while the files are written and each can then
  // be moved in complete by a rename.
  const auto staging = dir_ / "staging";
  fs::create_directories(staging);
  auto name = [](std::size_t i) { return "many-" + std::to_string(i) + ".torrent"; };
  for (std::size_t i = 0; i < files; ++i) {
    writeBytes(staging / name(i), torrentBytes("many-" + std::to_string(i), static_cast<std::uint32_t>(100 + i)));
  }
  start(watching(true));
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  // Opened only after the scan at start, so saves made before that are not counted. Non-blocking,
  // so the counting loop below ends when no event is left.
  FileDescriptor replaced(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(replaced);
  const auto queueFile = store_->queueFileURL();
  // The directory is watched, not the queue file: each save puts a new file in place, and a watch
  // on the old one would not see later saves.
  ASSERT_GE(::inotify_add_watch(replaced.get(), queueFile.parent_path().c_str(), IN_MOVED_TO), 0);

  for (std::size_t i = 0; i < files; ++i) fs::rename(staging / name(i), folder() / name(i));
  ASSERT_TRUE(stepUntil([&] { return torrents() == files && fs::is_empty(folder()); }));

  std::size_t saves = 0;
  // The kernel writes inotify_event records into this buffer and they are read in place, so it
  // needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t length; (length = ::read(replaced.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Records vary in length: a fixed header followed by `len` bytes of padded name. Stepping by
      // the header alone would land inside the name.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len > 0 && queueFile.filename() == event->name) ++saves;
    }
  }
  EXPECT_GE(saves, 1u);
  // With 40 files at most 10 saves may be seen; one save for each add would give 40.
  EXPECT_LE(saves, files / 4) << "adds arriving together each saved the queue";
  EXPECT_EQ(store_->loadQueue().records.size(), files);
}

TEST_F(EngineWatchFolder, ATorrentAlreadyPresentIsOfferedOnce) {
  fs::create_directories(folder());
  start(watching());
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  const auto bytes = torrentBytes("twice", 11);
  writeBytes(folder() / "first.torrent", bytes);
  expectSettledAfter(1);
  ASSERT_EQ(torrents(), 1u);
  const auto before = scans();
  // The same torrent under another name: declined and remembered, no second pass.
  writeBytes(folder() / "copy.torrent", bytes);
  // The counts run on from before = 2: the copy gives scan 3, the directory scan 4 and the rewrite
  // scan 5, so each call passes the count reached so far.
  expectSettledAfter(before);
  EXPECT_EQ(torrents(), 1u);
  EXPECT_EQ(remembered().size(), 2u);
  // Further events leave it alone; changing the file offers it once more.
  fs::create_directory(folder() / "folder.torrent");
  expectSettledAfter(before + 1);
  // The bytes are the same, but writing them again changes the file's modification time, which is
  // enough for a new offer. It is declined again, so the settled check still holds.
  writeBytes(folder() / "copy.torrent", bytes);
  expectSettledAfter(before + 2);
  EXPECT_EQ(torrents(), 1u);
}

TEST_F(EngineWatchFolder, AFileTooLargeForATorrentIsNeverRead) {
  fs::create_directories(folder());
  start(watching());
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  const auto junk = dir_ / "junk.torrent";
  {
    std::ofstream out(junk, std::ios::binary);
    std::string chunk(1 << 20, 'j');
    // Twenty chunks of 1 MiB make a 20 MiB file, written outside the watch folder so that only the
    // finished file arrives there.
    for (int i = 0; i < 20; ++i) out << chunk;
  }
  // Any read of the file shows as an access event here.
  FileDescriptor reads(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(reads);
  const auto before = scans();
  fs::rename(junk, folder() / "junk.torrent");
  // The scan waits for the manual clock, which stands still until expectSettledAfter, so this
  // watch is in place before the monitor can look at the file.
  ASSERT_GE(::inotify_add_watch(reads.get(), (folder() / "junk.torrent").c_str(), IN_ACCESS), 0);
  expectSettledAfter(before);
  char buffer[4096];
  // With no event queued, a non-blocking read returns -1, so a negative result means that nobody
  // read the file.
  EXPECT_LT(::read(reads.get(), buffer, sizeof buffer), 0) << "the file was read";
  // Remembered means the file was declined, not failed: it is not offered again until it changes.
  EXPECT_EQ(remembered().size(), 1u);
  EXPECT_EQ(torrents(), 0u);
}

TEST_F(EngineWatchFolder, SettingsChangesReconfigure) {
  fs::create_directories(folder());
  start(watching());
  ASSERT_TRUE(pumpUntil([&] { return scans() == 1; }));
  // Starts from the engine's current settings, so that only the save directory differs and the
  // watch folder stays enabled.
  auto s = runAwaitable(engine_->currentSettings());
  s.defaultSaveDirectoryPath = (dir_ / "elsewhere").string();
  runAwaitable(engine_->updateSettings(s));
  writeBytes(folder() / "moved.torrent", torrentBytes("moved", 13));
  ASSERT_TRUE(stepUntil([&] { return torrents() == 1; }));
  auto key = runAwaitable(engine_->state()).sessionOrder.front();
  auto session = runAwaitable(engine_->session(key));
  // The torrent was dropped after the update, so its import must use the new save directory, not
  // the one in force when watching began.
  EXPECT_EQ(fs::path(runAwaitable(session->snapshot(0)).saveDirectoryPath), dir_ / "elsewhere");

  s.watchFolderEnabled = false;
  runAwaitable(engine_->updateSettings(s));
  EXPECT_EQ(runAwaitable(engine_->watchMonitor()->mode()), Mode::idle);
  runAwaitable(engine_->shutdown());
  EXPECT_EQ(runAwaitable(engine_->watchMonitor()->mode()), Mode::idle);
}

TEST_F(EngineWatchFolder, NoWatchFolderWithoutNetworkServices) {
  fs::create_directories(folder());
  writeBytes(folder() / "a.torrent", torrentBytes("a", 1));
  make(watching());
  runAwaitable(engine_->start(false, false, {}, {}));
  EXPECT_EQ(runAwaitable(engine_->watchMonitor()->mode()), Mode::idle);
  // A scan at start would need no clock step, so real time alone is enough to expose one that
  // should not run.
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(torrents(), 0u);
}

}  // namespace watchfoldertest
}  // namespace zarn
