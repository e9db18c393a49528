#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/PoolHold.h"

namespace zarn {
namespace {

using namespace enginetest;

class SavedState : public EngineTest {
 protected:
  std::string savedQueue() { return readText(store_->queueFileURL()); }

  // Starts `engine` and quits it once the restore has made its first sessions, as a quit
  // at the program's start-up does. Returns the restore's line on how far it came.
  std::optional<std::string> quitDuringTheRestore(const std::shared_ptr<TorrentEngine>& engine) {
    auto& io = test::sharedTestContext();
    auto start = [](std::shared_ptr<TorrentEngine> e) -> Task<void> {
      co_await e->start(false, true, nullptr, nullptr);
    };
    auto stop = [](std::shared_ptr<TorrentEngine> e) -> Task<void> { co_await e->shutdown(); };
    spawnTask(io.get_executor(), start(engine));
    if (!pumpUntil([&] { return Probe::sessionCount(*engine) > 0; }, 120s)) return std::nullopt;
    auto stopping = spawnTask(io.get_executor(), stop(engine));
    const std::string said = "lifecycle: Quit during the restore: ";
    auto quitLine = [&]() -> std::optional<std::string> {
      for (const auto& line : logLines())
        if (line.starts_with(said)) return line;
      return std::nullopt;
    };
    if (!pumpUntil([&] { return stopping.finished() && quitLine(); }, 120s)) return std::nullopt;
    return quitLine();
  }

  // A new engine on the same state folder, started: how it shows `key`.
  TorrentSnapshot snapshotAtTheNextStart(const std::string& key) {
    runtime_.reset();
    engine_.reset();
    make(settings());
    runAwaitable(engine_->start(false, true, nullptr, nullptr));
    return runAwaitable(runAwaitable(engine_->session(key))->snapshot(0));
  }

  // The queue on disk holds `records` in their order, each with its status.
  void expectQueueAsRead(const std::vector<PersistedTorrentRecord>& records) {
    const auto saved = store_->loadQueue();
    EXPECT_FALSE(saved.damage);
    ASSERT_EQ(saved.records.size(), records.size()) << savedQueue();
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(saved.records[i].infoHashHex, records[i].infoHashHex) << i;
      EXPECT_EQ(saved.records[i].status, records[i].status) << i;
    }
  }
};

// The shutdown's save is the queue's last word: it pauses every torrent after it, and
// a report that still asks for a save then (a completion handled while the torrents
// pause, say) used to write them all as paused, so a finished torrent came back paused.
TEST_F(SavedState, ReportsAfterTheShutdownSaveLeaveTheQueueAsItRan) {
  struct Case {
    const char* name;
    std::function<Task<void>(TorrentEngine&)> report;
  };
  const std::string key = hashOf('a');
  const Case cases[] = {
      {"a completion", [](TorrentEngine& e) { return e.handleSessionCompleted("id-aaaa", "torrent aaaa"); }},
      {"a ratio reached", [](TorrentEngine& e) { return e.handleSessionRatioReached("id-aaaa"); }},
      {"a periodic save", [](TorrentEngine& e) { return e.persistQueueNow(false); }},
      {"a forced save", [](TorrentEngine& e) { return e.persistQueueNow(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->saveRecords({record(key, TorrentStatus::downloading)});
    auto engine = make(settings());
    runAwaitable(engine->start(false, true, nullptr, nullptr));
    // Without metadata the torrent asks peers for it: running, and saved so.
    ASSERT_EQ(statusOf(key), TorrentStatus::fetchingMetadata);
    runAwaitable(engine->shutdown());
    ASSERT_EQ(statusOf(key), TorrentStatus::paused);
    const auto atShutdown = savedQueue();
    ASSERT_EQ(store_->loadRecords().at(0).status, TorrentStatus::fetchingMetadata);

    runAwaitable(c.report(*engine));
    EXPECT_EQ(savedQueue(), atShutdown);
    runtime_.reset();
    engine_.reset();
  }
}

// Control characters in names used to be written into file names; they are "_" now.
// A torrent restored from the queue whose files an older run wrote under those names
// finds its data: each file it holds verified pieces in is renamed once, and it seeds
// without fetching anything. Files a torrent holds no verified data in stay as they are.
TEST_F(SavedState, FilesWrittenUnderNamesWithControlCharactersAreFoundAgain) {
  auto held = test::makeSampleTorrent("Old\x01Names", {{{"a\tb"}, 20000}, {{"sub\x1b" "dir", "c"}, 30000}}, 16384,
                                      true, 24);
  auto fresh = test::makeSampleTorrent("New\x02One", {{{"d\te"}, 20000}}, 16384, true, 25);
  const auto downloads = dir_ / "downloads";
  auto writeAt = [&](const test::SampleTorrent& sample, std::size_t slot, const std::filesystem::path& relative) {
    const auto& file = sample.metainfo->files[slot];
    std::filesystem::create_directories((downloads / relative).parent_path());
    std::ofstream(downloads / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(sample.content.data()) + file.offset, file.length);
  };
  writeAt(held, 0, "Old\x01Names/a\tb");
  writeAt(held, 1, "Old\x01Names/sub\x1b" "dir/c");
  writeAt(fresh, 0, "New\x02One/d\te");
  store_->ensureDirectories();
  std::vector<PersistedTorrentRecord> records;
  for (const auto* sample : {&held, &fresh}) {
    const auto key = sample->metainfo->infoHash.hexString();
    ASSERT_TRUE(store_->saveTorrentFile(sample->metainfo->serializedTorrentData(), key));
    auto r = record(key, TorrentStatus::paused);
    if (sample == &held) {
      r.status = TorrentStatus::seeding;
      r.bitfieldBase64 = base64Encode(swarmtest::allPieces(held.metainfo->pieceCount()));
    }
    records.push_back(r);
  }
  store_->saveRecords(records);

  auto engine = make(settings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  const auto key = held.metainfo->infoHash.hexString();
  EXPECT_EQ(statusOf(key), TorrentStatus::seeding);
  EXPECT_EQ(test::readTorrentFiles(*held.metainfo, downloads), held.content);
  EXPECT_FALSE(std::filesystem::exists(downloads / "Old\x01Names"));
  auto report = runAwaitable(engine->forceRecheck(key));
  ASSERT_TRUE(report);
  auto snapshot = runAwaitable(runAwaitable(engine->session(key))->snapshot(0));
  EXPECT_EQ(snapshot.verifiedBytes, static_cast<std::int64_t>(held.content.size()));
  EXPECT_EQ(snapshot.status, TorrentStatus::seeding);
  // Never verified here: whatever lies at its earlier path is not known to be its own.
  EXPECT_TRUE(std::filesystem::exists(downloads / "New\x02One/d\te"));
  EXPECT_FALSE(std::filesystem::exists(downloads / "New_One"));
}

// A torrent restored paused holds no link tables, block picker or kept magnet link until
// it needs them: each command on it, one after the other, does what it does on a torrent
// that ran.
TEST_F(SavedState, CommandsOnATorrentIdleSinceTheRestoreWorkAsOnOneThatRan) {
  auto sample = test::makeSampleTorrent("Idle", {{{"a"}, 40000}, {{"b"}, 30000}}, 16384, true, 26);
  test::writeSampleFiles(sample, dir_ / "downloads");
  store_->ensureDirectories();
  const auto key = sample.metainfo->infoHash.hexString();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  store_->saveRecords({record(key, TorrentStatus::paused)});
  auto engine = make(settings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  auto shown = [&] { return runAwaitable(runAwaitable(engine->session(key))->snapshot(0)); };
  ASSERT_EQ(shown().status, TorrentStatus::paused);
  ASSERT_EQ(shown().verifiedBytes, 0);

  const std::string tracker = "http://127.0.0.1:1/announce";
  const auto size = static_cast<std::int64_t>(sample.content.size());
  struct Step {
    const char* name;
    std::function<void()> command;
    std::function<bool(const TorrentSnapshot&)> shows;
  };
  const std::vector<Step> steps = {
      {"speed limits", [&] { runAwaitable(engine->setTorrentSpeedLimits(key, 50000, 20000)); },
       [](const TorrentSnapshot& s) {
         return s.extras().downloadLimitBytesPerSec == 50000 && s.extras().uploadLimitBytesPerSec == 20000;
       }},
      {"a tracker added", [&] { runAwaitable(engine->addTracker(key, tracker)); },
       [&](const TorrentSnapshot& s) {
         return std::any_of(s.trackers.begin(), s.trackers.end(), [&](const auto& t) { return t.url == tracker; }) &&
                s.magnetURI().find("tr=") != std::string::npos;
       }},
      {"sequential", [&] { runAwaitable(engine->setSequentialMode(key, true)); },
       [](const TorrentSnapshot& s) { return s.isSequential; }},
      {"recheck", [&] { ASSERT_TRUE(runAwaitable(engine->forceRecheck(key))); },
       // Found whole, it shows finished.
       [&](const TorrentSnapshot& s) { return s.verifiedBytes == size && s.status == TorrentStatus::completed; }},
      {"resume", [&] { runAwaitable(engine->resumeTorrent(key)); },
       [](const TorrentSnapshot& s) { return s.status == TorrentStatus::seeding; }},
      {"pause", [&] { runAwaitable(engine->pauseTorrent(key)); },
       [](const TorrentSnapshot& s) { return s.status == TorrentStatus::paused; }},
      {"a file skipped", [&] { runAwaitable(engine->setFilePriority(key, 1, FilePriority::skip)); },
       // Wanted by whole pieces: those of the first file.
       [&](const TorrentSnapshot& s) { return s.wantedSizeBytes == 3 * 16384 && s.verifiedBytes == 3 * 16384; }},
  };
  for (const auto& step : steps) {
    step.command();
    EXPECT_TRUE(pumpUntil([&] { return step.shows(shown()); }, 60s))
        << step.name << ": status " << static_cast<int>(shown().status) << ", verified " << shown().verifiedBytes
        << ", wanted " << shown().wantedSizeBytes;
  }
  runAwaitable(engine->removeTorrent(key, false));
  EXPECT_FALSE(runAwaitable(engine->session(key)));
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "downloads"), sample.content);
}

// A command that arrives once the shutdown is over changes nothing its save did not
// record: no torrent starts or is checked (a recheck used to run the queue-limit step,
// which starts waiting torrents), no stored .torrent the queue names is deleted (a
// removal used to), and the log names each command it ignored.
TEST_F(SavedState, CommandsAfterTheShutdownAreIgnoredAndSaySo) {
  auto sample = test::makeSampleTorrent("late", {{{"late.bin"}, 8 * 16384}}, 16384, false, 23);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto waiting = hashOf('b');
  store_->ensureDirectories();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  test::writeSampleFiles(sample, dir_ / "downloads");
  using Command = std::function<Task<void>(std::shared_ptr<TorrentEngine>, std::string)>;
  struct Case {
    const char* name;  // as the log names it
    Command command;
  };
  const Case cases[] = {
      {"recheck", [](auto e, auto k) -> Task<void> { co_await e->forceRecheck(k); }},
      {"resume", [](auto e, auto k) { return e->resumeTorrent(k); }},
      {"force start", [](auto e, auto k) { return e->forceStartTorrent(k); }},
      {"resume all", [](auto e, auto) { return e->resumeAll(); }},
      {"remove", [](auto e, auto k) { return e->removeTorrent(k, true); }},
      {"clear completed", [](auto e, auto) -> Task<void> { co_await e->removeCompletedTorrents(); }},
      {"move in queue", [](auto e, auto k) { return e->moveTorrentInQueue(k, TorrentQueueMoveDirection::bottom); }},
      {"re-read the queue", [](auto e, auto) -> Task<void> { co_await e->syncExternalQueueChangesFromDisk(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = record(key, TorrentStatus::seeding);
    done.bitfieldBase64 = base64Encode(swarmtest::allPieces(8));
    store_->saveRecords({record(waiting, TorrentStatus::queued), done});
    auto limited = settings();
    limited.maxActiveDownloads = 1;
    auto engine = make(limited);
    runAwaitable(engine->start(false, true, nullptr, nullptr));
    runAwaitable(engine->shutdown());
    const auto atShutdown = savedQueue();
    const std::map<std::string, TorrentStatus> statuses{{key, statusOf(key)}, {waiting, statusOf(waiting)}};

    for (const auto& target : {key, waiting}) runAwaitable(c.command(engine, target));
    test::settleSharedContext();
    for (const auto& [k, status] : statuses) EXPECT_EQ(statusOf(k), status) << k;
    EXPECT_EQ(savedQueue(), atShutdown);
    EXPECT_TRUE(store_->loadTorrentFile(key));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "downloads" / "late"));
    EXPECT_TRUE(logged("lifecycle: Ignored " + std::string(c.name) + ": the engine has shut down"));
    runtime_.reset();
    engine_.reset();
  }

  // A caller waiting for a result is told.
  auto engine = make(settings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  runAwaitable(engine->shutdown());
  AddTorrentRequest request;
  request.magnetURI = "magnet:?xt=urn:btih:" + hashOf('d');
  request.saveDirectory = dir_ / "downloads";
  EXPECT_THROW(runAwaitable(engine->addTorrent(std::move(request))), std::runtime_error);
  EXPECT_THROW(runAwaitable(engine->moveStorage(key, dir_ / "elsewhere")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}

// A shutdown that overruns its limit (here its save waits for a held pool past it, as
// a very large queue's save takes longer) still saves the queue and then clears the
// mark of a running engine, so the next start is no recheck as after a crash.
TEST_F(SavedState, AShutdownPastItsLimitStillSavesAndClearsTheRunningMark) {
  // A queue large enough that its save is more than one small write.
  constexpr std::size_t entries = 1000;
  std::vector<PersistedTorrentRecord> records;
  for (std::size_t i = 0; i < entries; ++i) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040zx", i + 1);
    records.push_back(record(hash, TorrentStatus::paused));
  }
  store_->saveRecords(records);
  EngineRuntimeOptions options;
  options.store = store_;
  options.initialSettings = settings();
  options.usePluginKeychain = false;
  options.logger = logger_;
  options.environment = std::make_shared<const TorrentEngineEnvironment>(environment());
  options.shutdownLimit = std::chrono::milliseconds(50);
  runtime_ = std::make_unique<EngineRuntime>(test::sharedTestContext().get_executor(), std::move(options));
  engine_ = runtime_->engine();
  runAwaitable(engine_->start(false, true, nullptr, nullptr));
  const auto marker = store_->baseDirectory() / "engine-running";
  ASSERT_TRUE(std::filesystem::exists(marker));

  auto stop = [](EngineRuntime& runtime, std::optional<bool>& answer) -> Task<void> {
    answer = co_await runtime.shutdown();
  };
  std::optional<bool> answer;
  {
    test::BlockingPoolHold hold;
    spawnTask(test::sharedTestContext().get_executor(), stop(*runtime_, answer));
    const auto past = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ASSERT_TRUE(pumpUntil([&] { return std::chrono::steady_clock::now() > past; }, 60s));
  }
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 120s));
  EXPECT_FALSE(std::filesystem::exists(marker));
  const auto saved = store_->loadQueue();
  EXPECT_FALSE(saved.damage);
  ASSERT_EQ(saved.records.size(), entries) << savedQueue();
  for (std::size_t i = 0; i < entries; ++i) EXPECT_EQ(saved.records[i].infoHashHex, records[i].infoHashHex) << i;
}

// A save while the restore has read only part of the queue, or not yet read it: a quit
// during the start-up, or an add's save while the queue file is being read. Each
// keeps every torrent of the queue in its order: those not restored yet as they were
// read. After a clean last run the quit ends the run cleanly; after an unclean one the
// running mark stays with its time, so that the next start still checks the torrents
// this one did not.
TEST_F(SavedState, ASaveDuringTheRestoreKeepsEveryTorrentOfTheQueue) {
  struct Case {
    const char* name;
    bool quitMidway;  // else a save comes while the restore reads the queue (the pool held)
    bool lastRunUnclean;
  };
  const Case cases[] = {{"a save while the queue is read", false, false},
                        {"a quit midway, after a clean run", true, false},
                        {"a quit midway, after an unclean run", true, true}};
  constexpr std::size_t entries = 1000;
  std::vector<PersistedTorrentRecord> records;
  for (std::size_t i = 0; i < entries; ++i) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040zx", i + 1);
    records.push_back(record(hash, i % 3 == 0 ? TorrentStatus::downloading : TorrentStatus::paused));
  }
  const auto marker = store_->baseDirectory() / "engine-running";
  auto& io = test::sharedTestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->saveRecords(records);
    std::filesystem::remove(marker);
    std::optional<std::filesystem::file_time_type> markedAt;
    if (c.lastRunUnclean) {
      std::ofstream(marker).put('\n');
      markedAt = std::filesystem::last_write_time(marker) - std::chrono::hours(1);
      std::filesystem::last_write_time(marker, *markedAt);
    }
    auto engine = make(settings());
    if (c.quitMidway) {
      const auto quitLine = quitDuringTheRestore(engine);
      ASSERT_TRUE(quitLine);
      EXPECT_LT(Probe::sessionCount(*engine), entries);
      // The count the line gives is the restore's own: the save's re-read of the queue may
      // have made sessions of records the restore had not reached.
      EXPECT_TRUE(quitLine->ends_with(" of " + std::to_string(entries) +
                                      " torrents restored, the rest kept in the queue as they were"))
          << *quitLine;
    } else {
      bool restoredAll = false, savedOnce = false;
      auto restore = [](std::shared_ptr<TorrentEngine> e, bool& done) -> Task<void> {
        co_await e->restorePersistedSessions();
        done = true;
      };
      auto save = [](std::shared_ptr<TorrentEngine> e, bool& done) -> Task<void> {
        co_await e->persistQueueNow(true);
        done = true;
      };
      {
        test::BlockingPoolHold hold;
        spawnTask(io.get_executor(), restore(engine, restoredAll));
        test::settleSharedContext();
        spawnTask(io.get_executor(), save(engine, savedOnce));
        test::settleSharedContext();
      }
      ASSERT_TRUE(pumpUntil([&] { return restoredAll && savedOnce; }, 120s));
      EXPECT_EQ(Probe::sessionCount(*engine), entries);
    }
    const auto saved = store_->loadQueue();
    EXPECT_FALSE(saved.damage);
    ASSERT_EQ(saved.records.size(), entries);
    for (std::size_t i = 0; i < entries; ++i) {
      EXPECT_EQ(saved.records[i].infoHashHex, records[i].infoHashHex) << i;
      // Unstarted by a quit; a restore that ends starts the downloads, which may come first.
      if (c.quitMidway) {
        EXPECT_EQ(saved.records[i].status, records[i].status) << i;
      }
    }
    if (c.quitMidway) {
      EXPECT_EQ(std::filesystem::exists(marker), c.lastRunUnclean);
      if (markedAt && std::filesystem::exists(marker)) {
        EXPECT_EQ(std::filesystem::last_write_time(marker), *markedAt);
      }
    }
    if (!c.quitMidway) runAwaitable(runtime_->shutdown());
    runtime_.reset();
    engine_.reset();
  }
}

// A torrent whose files went since the last run is restored in its error state with
// the pieces still on disk. A quit during the restore, before the restore's last step
// shows what it restored, saves it so: it used to save the fewer pieces under the old
// status, and the next start seeded from them with no word of the missing file.
TEST_F(SavedState, ATorrentRestoredWithMissingFilesIsSavedInErrorByAQuitDuringTheRestore) {
  // Pieces of 16 KiB: 0-2 need one.bin; 3 and 4 lie in two.bin alone.
  auto sample = test::makeSampleTorrent("gone", {{{"one.bin"}, 40000}, {{"two.bin"}, 40000}}, 16384, true, 33);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto downloads = dir_ / "downloads";
  test::writeSampleFiles(sample, downloads);
  std::filesystem::remove(downloads / "gone" / "one.bin");
  store_->ensureDirectories();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  auto whole = record(key, TorrentStatus::seeding);
  whole.bitfieldBase64 = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
  // Behind it enough records that the restore is still at work when the quit comes.
  std::vector<PersistedTorrentRecord> records{whole};
  for (std::size_t i = 1; i < 1000; ++i) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040zx", i);
    records.push_back(record(hash, TorrentStatus::paused));
  }
  store_->saveRecords(records);

  ASSERT_TRUE(quitDuringTheRestore(make(settings())));
  const auto saved = store_->loadRecords().at(0);
  EXPECT_EQ(saved.infoHashHex, key);
  EXPECT_EQ(saved.status, TorrentStatus::error);
  EXPECT_NE(saved.lastError.value_or("").find("one.bin"), std::string::npos) << saved.lastError.value_or("none");
  const auto restored = snapshotAtTheNextStart(key);
  EXPECT_EQ(restored.status, TorrentStatus::error);
  EXPECT_EQ(restored.extras().lastError, saved.lastError);
  EXPECT_EQ(restored.verifiedBytes, 80000 - 3 * 16384);
}

// A quit that reaches the engine before its start, or while the start waits (here for
// the held pool, before it starts the network path watcher): the queue on disk keeps
// every torrent as it was read, no running mark is left for the next start to take for
// a crash, and nothing the start would begin runs after the quit: no listener, path
// watcher, feed loop or torrent session. A quit before the start used to save an empty
// queue over the one on disk, and a start after the quit opened the listener and left
// the running mark.
TEST_F(SavedState, AQuitBeforeOrDuringTheStartKeepsTheQueueAndLeavesNothingRunning) {
  auto start = [](std::shared_ptr<TorrentEngine> e) -> Task<void> { co_await e->start(true, true, nullptr, nullptr); };
  auto quit = [](EngineRuntime& runtime) -> Task<void> { co_await runtime.shutdown(); };
  auto& io = test::sharedTestContext();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a quit and no start", [&] { EXPECT_TRUE(runAwaitable(runtime_->shutdown())); }},
      {"a start after the quit",
       [&] {
         EXPECT_TRUE(runAwaitable(runtime_->shutdown()));
         runAwaitable(start(engine_));
         EXPECT_TRUE(logged("lifecycle: Ignored start: the engine has shut down"));
       }},
      {"a quit while the start waits",
       [&] {
         TaskHandle starting, quitting;
         {
           test::BlockingPoolHold hold;
           starting = spawnTask(io.get_executor(), start(engine_));
           test::settleSharedContext();
           quitting = spawnTask(io.get_executor(), quit(*runtime_));
           test::settleSharedContext();
         }
         EXPECT_TRUE(pumpUntil([&] { return starting.finished() && quitting.finished(); }, 120s));
       }},
  };
  std::vector<PersistedTorrentRecord> records;
  for (char digit : {'a', 'b', 'c'})
    records.push_back(record(hashOf(digit), digit == 'b' ? TorrentStatus::paused : TorrentStatus::downloading));
  const auto marker = store_->baseDirectory() / "engine-running";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->saveRecords(records);
    std::filesystem::remove(marker);
    auto engine = make(settings());
    c.run();
    test::settleSharedContext();
    expectQueueAsRead(records);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto state = runAwaitable(engine->state());
    EXPECT_FALSE(state.isStarted);
    EXPECT_EQ(state.listeningPort, 0);
    EXPECT_FALSE(Probe::pathWatcherRunning(*engine));
    EXPECT_FALSE(Probe::rssLoopRunning(*engine));
    EXPECT_EQ(Probe::sessionCount(*engine), 0u);
    runtime_.reset();
    engine_.reset();
  }
}

// A finished torrent being rechecked when its check is cut short: by the shutdown,
// whose save runs while the check waits for the disk, or by its caller going away. The
// pool is held so the check cannot end first. Either way it is saved as seeding with
// every piece, and seeds at the next start.
TEST_F(SavedState, AnInterruptedRecheckKeepsAFinishedTorrentFinished) {
  struct Case {
    const char* name;
    bool shutdownDuringCheck;  // else the recheck's caller is cancelled
  };
  const Case cases[] = {{"the shutdown saves during the check", true}, {"the caller goes away", false}};
  auto sample = test::makeSampleTorrent("whole", {{{"whole.bin"}, 64 * 16384}}, 16384, false, 21);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto total = static_cast<std::int64_t>(sample.content.size());
  store_->ensureDirectories();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  test::writeSampleFiles(sample, dir_ / "downloads");
  auto& io = test::sharedTestContext();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = record(key, TorrentStatus::seeding);
    done.bitfieldBase64 = base64Encode(swarmtest::allPieces(64));
    done.totalDownloadedBytes = total;
    store_->saveRecords({done});
    auto engine = make(settings());
    runAwaitable(engine->start(false, true, nullptr, nullptr));
    ASSERT_EQ(statusOf(key), TorrentStatus::seeding);

    auto recheck = [](std::shared_ptr<TorrentEngine> e, std::string k) -> Task<void> {
      co_await e->forceRecheck(std::move(k));
    };
    auto stop = [](std::shared_ptr<TorrentEngine> e) -> Task<void> { co_await e->shutdown(); };
    TaskHandle checking, stopping;
    {
      test::BlockingPoolHold hold;
      checking = spawnTask(io.get_executor(), recheck(engine, key));
      test::settleSharedContext();
      ASSERT_EQ(statusOf(key), TorrentStatus::checking);
      if (c.shutdownDuringCheck) {
        // The shutdown reads every torrent for its save and waits for the pool to write it.
        stopping = spawnTask(io.get_executor(), stop(engine));
        test::settleSharedContext();
      } else {
        checking.cancel();
        test::settleSharedContext();
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return checking.finished(); }, 120s));
    if (c.shutdownDuringCheck) {
      ASSERT_TRUE(pumpUntil([&] { return stopping.finished(); }, 120s));
    } else {
      auto snapshot = runAwaitable(runAwaitable(engine->session(key))->snapshot(0));
      EXPECT_EQ(snapshot.status, TorrentStatus::seeding);
      EXPECT_EQ(snapshot.verifiedBytes, total);
      runAwaitable(engine->shutdown());
    }
    auto saved = store_->loadRecords();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, TorrentStatus::seeding);
    EXPECT_EQ(saved[0].bitfieldBase64, done.bitfieldBase64);
    runtime_.reset();
    engine_.reset();

    make(settings());
    runAwaitable(engine_->start(false, true, nullptr, nullptr));
    EXPECT_EQ(statusOf(key), TorrentStatus::seeding);
    runAwaitable(engine_->shutdown());
    runtime_.reset();
    engine_.reset();
  }
}

// A write our disk refuses (a folder stands where the file goes) stops the torrent in
// its error state. That state and its reason are saved at once: the test's clock never
// moves, so no periodic or progress save runs, and the queue used to go on saying
// "downloading" until one did (a kill meanwhile kept it so). The next start shows the
// same error.
TEST_F(SavedState, AFailedWriteIsSavedAtOnceWithItsReason) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("blocked", {{{"blocked.bin"}, 4 * 16384}}, 16384, false, 31);
  swarmtest::SampleSeed seed(sample, dir_ / "seed", "blocked");
  ASSERT_TRUE(seed.port);
  const auto key = sample.metainfo->infoHash.hexString();
  store_->ensureDirectories();
  ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
  std::filesystem::create_directories(dir_ / "downloads" / sample.metainfo->name / "in the way");
  store_->saveRecords({record(key, TorrentStatus::downloading)});

  auto engine = make(settings());
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  auto session = runAwaitable(engine->session(key));
  runAwaitable(session->injectDiscoveredPeers({DirectPeerEndpoint{"127.0.0.1", *seed.port}}));
  ASSERT_TRUE(pumpUntil([&] { return statusOf(key) == TorrentStatus::error; }, 90s)) << [&] {
    std::string lines;
    for (const auto& line : logLines()) lines += line + "\n";
    return lines;
  }();
  const auto reason = runAwaitable(session->snapshot(0)).extras().lastError;
  ASSERT_TRUE(reason);

  EXPECT_TRUE(pumpUntil([&] { return store_->loadRecords().at(0).status == TorrentStatus::error; }, 60s));
  EXPECT_EQ(store_->loadRecords().at(0).lastError, reason);
  runAwaitable(engine->shutdown());
  const auto restored = snapshotAtTheNextStart(key);
  EXPECT_EQ(restored.status, TorrentStatus::error);
  EXPECT_EQ(restored.extras().lastError, reason);
}

}  // namespace
}  // namespace zarn
