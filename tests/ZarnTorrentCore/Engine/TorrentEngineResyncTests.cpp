#include <sys/file.h>

#include <condition_variable>
#include <fcntl.h>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/SessionBus.h"

namespace zarn {
namespace resynctest {

using namespace enginetest;
using Changes = TorrentEngine::ExternalQueueChanges;

// The engine restored from a queue of metadata-less torrents, and a second store on
// the same folder that edits "queue.json" under the lock as the command-line program does.
class ExternalQueue : public EngineTest {
 protected:
  void restore(const std::vector<std::pair<char, TorrentStatus>>& entries, TorrentSettings s) {
    std::vector<PersistedTorrentRecord> records;
    for (auto [digit, status] : entries) records.push_back(record(hashOf(digit), status));
    store_->saveRecords(records);
    auto engine = make(s);
    runAwaitable(engine->restorePersistedSessions());
  }
  void restore(const std::vector<std::pair<char, TorrentStatus>>& entries) { restore(entries, settings()); }

  void edit(const std::function<void(std::vector<PersistedTorrentRecord>&)>& change) {
    ASSERT_EQ(cli_.updateRecords(change), SaveOutcome::written);
  }
  void setStatus(char digit, TorrentStatus status) {
    edit([&](auto& records) {
      for (auto& r : records)
        if (r.infoHashHex == hashOf(digit)) r.status = status;
    });
  }
  Changes sync() { return runAwaitable(engine_->syncExternalQueueChangesFromDisk()); }
  std::vector<std::string> order() { return runAwaitable(engine_->state()).sessionOrder; }
  std::set<std::string> suspended() { return runAwaitable(engine_->state()).vpnSuspendedHashes; }
  std::vector<std::string> fileHashes() {
    std::vector<std::string> hashes;
    for (const auto& r : cli_.loadRecords()) hashes.push_back(r.infoHashHex);
    return hashes;
  }
  bool loggedSync() {
    auto lines = logLines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& l) { return l.rfind("queue: Synced external", 0) == 0; });
  }

  TorrentPersistenceStore cli_{dir_ / "state"};
};

// The engine's settings and "settings.json", which another program edits by hand; the
// engine has saved the file once, so it knows what it wrote.
class ExternalSettings : public ExternalQueue {
 protected:
  void SetUp() override {
    restore({{'a', TorrentStatus::paused}});
    runAwaitable(engine_->updateSettings(current()));
  }
  TorrentSettings current() { return runAwaitable(engine_->currentSettings()); }
  TorrentSettings inFile() { return TorrentPersistenceStore(dir_ / "state").loadSettings(); }
  void editFile(const std::function<void(TorrentSettings&)>& change) {
    auto s = inFile();
    change(s);
    writeFileAtomically(store_->settingsFileURL(), TorrentPersistenceStore::encodeSettings(s));
  }
  // An engine-made change of one field, as the window sends it.
  void changeInEngine(const std::function<void(TorrentSettings&)>& change) {
    const auto before = current();
    auto after = before;
    change(after);
    runAwaitable(engine_->applySettingsChanges(before, after));
  }
  void watcherSaw(std::set<std::string> names) { Probe::stateFilesChanged(*engine_, std::move(names)); }
};

// Reading a queue that names a torrent without its folder reads the settings too (the
// torrent takes the default folder): another program's settings edit still waiting for
// the watcher stays one, is applied when the watcher calls, and the engine's next save
// of its own keeps it.
TEST_F(ExternalSettings, AnEditWaitingWhileTheQueueIsReadIsAppliedAndKept) {
  editFile([](auto& s) { s.maxActiveDownloads = 7; });
  Json queue = parseJSON(readText(store_->queueFileURL()));
  Json entry = record(hashOf('b'), TorrentStatus::paused);
  entry.erase("saveDirectoryPath");
  queue.push_back(entry);
  writeFileAtomically(store_->queueFileURL(), writeJSON(queue));
  EXPECT_EQ(sync(), (Changes{1, 0, 0}));
  watcherSaw({"queue.json", "settings.json"});
  EXPECT_EQ(current().maxActiveDownloads, 7);
  changeInEngine([](auto& s) { s.maxActiveSeeds = 9; });
  EXPECT_EQ(inFile().maxActiveDownloads, 7);
  EXPECT_EQ(inFile().maxActiveSeeds, 9);
}

// A change the engine makes (from the window, an RSS check) while another program's edit
// of the file still waits for the watcher takes that edit in rather than write over it;
// a field both changed keeps the engine's, the later change.
TEST_F(ExternalSettings, AnEngineSaveTakesInAnEditWaitingInTheFile) {
  struct Case {
    const char* name;
    std::function<void(TorrentSettings&)> theirs, mine;
    std::int64_t downloads, seeds;
  };
  const Case cases[] = {
      {"different fields", [](auto& s) { s.maxActiveDownloads = 7; }, [](auto& s) { s.maxActiveSeeds = 9; }, 7, 9},
      {"the same field", [](auto& s) { s.maxActiveDownloads = 7; }, [](auto& s) { s.maxActiveDownloads = 2; }, 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changeInEngine([](auto& s) { s.maxActiveDownloads = s.maxActiveSeeds = 5; });
    editFile(c.theirs);
    changeInEngine(c.mine);
    for (const auto& s : {current(), inFile()}) {
      EXPECT_EQ(s.maxActiveDownloads, c.downloads);
      EXPECT_EQ(s.maxActiveSeeds, c.seeds);
    }
    // Taken in once: the watcher then finds the engine's own save.
    watcherSaw({"settings.json"});
    EXPECT_EQ(current().maxActiveDownloads, c.downloads);
  }
}

// An edit that leaves the file unreadable (half written, a typing error) changes nothing
// in the engine: its settings stay rather than fall back to the defaults, and the file as
// it was is kept aside before the engine's next save replaces it.
TEST_F(ExternalSettings, AnUnreadableEditKeepsTheSettingsInUse) {
  changeInEngine([](auto& s) { s.maxActiveDownloads = 7; });
  writeFileAtomically(store_->settingsFileURL(), "{\"maxActiveDownloads\": 3,");
  watcherSaw({"settings.json"});
  EXPECT_EQ(current().maxActiveDownloads, 7);
  changeInEngine([](auto& s) { s.maxActiveSeeds = 9; });
  EXPECT_EQ(inFile().maxActiveDownloads, 7);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(store_->baseDirectory()))
    kept = kept || (entry.path().filename().string().starts_with("settings.json.backup-") &&
                    readText(entry.path()) == "{\"maxActiveDownloads\": 3,");
  EXPECT_TRUE(kept);
}

// The watcher's call reads only the files it names, and the engine's own saves are no
// edit to take in; an edit of the other program that lands right after one is.
TEST_F(ExternalSettings, OwnSavesAreNoEditButAnEditRightAfterOneIs) {
  runAwaitable(engine_->persistQueueNow(true));
  changeInEngine([](auto& s) { s.maxActiveSeeds = 9; });
  watcherSaw({"queue.json", "settings.json"});
  EXPECT_FALSE(loggedSync());
  EXPECT_FALSE(logged("lifecycle: Applied the settings changed in settings.json"));

  runAwaitable(runAwaitable(engine_->session(hashOf('a')))->setCategory(TorrentCategory::music));
  runAwaitable(engine_->persistQueueNow(false));
  setStatus('a', TorrentStatus::queued);
  changeInEngine([](auto& s) { s.maxActiveSeeds = 8; });
  editFile([](auto& s) { s.maxActiveDownloads = 7; });
  // Only the settings named: the queue's edit waits for its own call.
  watcherSaw({"settings.json"});
  EXPECT_EQ(current().maxActiveDownloads, 7);
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::paused);
  watcherSaw({"queue.json"});
  EXPECT_NE(statusOf(hashOf('a')), TorrentStatus::paused);
  EXPECT_EQ(cli_.loadRecords().at(0).category, TorrentCategory::music);
}

// A magnet queued without the engine (restored at start, or taken in from the file)
// knows the peers its link names, as one added to the running engine does.
TEST_F(ExternalQueue, PeersNamedByAQueuedMagnetAreKnownToItsSession) {
  auto withPeers = record(hashOf('7'), TorrentStatus::paused);
  withPeers.magnetURI += "&x.pe=127.0.0.1:6881&x.pe=%5B::1%5D:6882";
  store_->saveRecords({withPeers});
  make(settings());
  runAwaitable(engine_->restorePersistedSessions());
  auto knownPeers = [&](char digit) {
    auto session = runAwaitable(engine_->session(hashOf(digit)));
    return session ? runAwaitable(session->snapshot(0)).knownPeers : -1;
  };
  EXPECT_EQ(knownPeers('7'), 2);

  edit([&](auto& records) {
    auto later = record(hashOf('8'), TorrentStatus::paused);
    later.magnetURI += "&x.pe=127.0.0.1:6883";
    records.push_back(later);
  });
  sync();
  EXPECT_EQ(knownPeers('8'), 1);
}

TEST_F(ExternalQueue, AnUnchangedFileChangesNothingAndWritesNothing) {
  restore({{'a', TorrentStatus::paused}, {'b', TorrentStatus::downloading}});
  runAwaitable(engine_->persistQueueNow(true));
  const auto before = readText(store_->queueFileURL());
  EXPECT_EQ(sync(), Changes{});
  EXPECT_EQ(readText(store_->queueFileURL()), before);
  EXPECT_FALSE(loggedSync());
}

TEST_F(ExternalQueue, PauseAndResumeFollowTheFileOnlyBetweenPausedAndWantedActive) {
  struct Case {
    const char* name;
    TorrentStatus restored;  // the session's state before the edit
    TorrentStatus written;   // what the other program writes
    bool online;
    std::int64_t updated;
    TorrentStatus expected;
    bool suspended;
  };
  const Case cases[] = {
      {"pause a download", TorrentStatus::downloading, TorrentStatus::paused, true, 1, TorrentStatus::paused, false},
      {"pause while offline", TorrentStatus::downloading, TorrentStatus::paused, false, 1, TorrentStatus::paused, false},
      {"pause a completed one", TorrentStatus::completed, TorrentStatus::paused, true, 0, TorrentStatus::completed, false},
      {"queued over a download", TorrentStatus::downloading, TorrentStatus::queued, true, 0,
       TorrentStatus::fetchingMetadata, false},
      {"resume to seed", TorrentStatus::paused, TorrentStatus::seeding, true, 1, TorrentStatus::fetchingMetadata, false},
      {"resume while offline", TorrentStatus::paused, TorrentStatus::seeding, false, 1, TorrentStatus::paused, true},
      {"completed record", TorrentStatus::paused, TorrentStatus::completed, true, 0, TorrentStatus::paused, false},
      {"error record", TorrentStatus::paused, TorrentStatus::error, true, 0, TorrentStatus::paused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore({{'a', c.restored}});
    Probe::setInterfaceOnline(*engine_, c.online);
    setStatus('a', c.written);
    auto changes = sync();
    EXPECT_EQ(changes, (Changes{0, c.updated, 0}));
    EXPECT_EQ(statusOf(hashOf('a')), c.expected);
    EXPECT_EQ(suspended().count(hashOf('a')) == 1, c.suspended);
    EXPECT_EQ(loggedSync(), c.updated > 0);
    runAwaitable(engine_->shutdown());
    engine_.reset();
    std::filesystem::remove(store_->queueFileURL());
    std::filesystem::remove_all(dir_ / "logs");
    logger_ = std::make_shared<ZarnAppLogger>("ZarnTorrent", dir_ / "logs", 2'097'152, 5, nullptr);
  }
}

// The watcher's call about another program's edits and a quit reach the engine at once,
// however their steps interleave: the quit's save keeps every edit, none undone by records
// taken before the edit was read.
TEST_F(ExternalQueue, EditsReadAsTheEngineQuitsAreKept) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    restore({{'a', TorrentStatus::downloading}, {'b', TorrentStatus::paused}, {'c', TorrentStatus::paused}});
    runAwaitable(engine_->persistQueueNow(true));
    edit([&](auto& records) {
      std::erase_if(records, [](const auto& r) { return r.infoHashHex == hashOf('c'); });
      for (auto& r : records) {
        if (r.infoHashHex == hashOf('a')) r.status = TorrentStatus::paused;
        if (r.infoHashHex == hashOf('b')) r.status = TorrentStatus::queued;
      }
      records.insert(records.begin(), record(hashOf('e'), TorrentStatus::paused));
    });
    // Either may reach the engine first.
    std::vector<Task<void>> both;
    both.push_back(Probe::stateFilesChangedTask(*engine_, {"queue.json"}));
    both.push_back(engine_->shutdown());
    if (round % 2) std::swap(both[0], both[1]);
    runAwaitable(whenAll(std::move(both)));
    std::map<std::string, TorrentStatus> saved;
    for (const auto& r : cli_.loadRecords()) saved[r.infoHashHex] = r.status;
    EXPECT_EQ(saved, (std::map<std::string, TorrentStatus>{{hashOf('a'), TorrentStatus::paused},
                                                           {hashOf('b'), TorrentStatus::queued},
                                                           {hashOf('e'), TorrentStatus::paused}}));
    engine_.reset();
    std::filesystem::remove(store_->queueFileURL());
    std::filesystem::remove_all(store_->torrentsDirectory());
  }
}

TEST_F(ExternalQueue, OtherFieldsOfAnExistingRecordAreNotTakenOver) {
  restore({{'a', TorrentStatus::paused}});
  edit([&](auto& records) {
    records[0].category = TorrentCategory::movies;
    records[0].saveDirectoryPath = (dir_ / "elsewhere").string();
    records[0].downloadLimitBytesPerSec = 1000;
    records[0].filePriorities = {{0, FilePriority::high}};
  });
  EXPECT_EQ(sync(), Changes{});
  auto record = runAwaitable(runAwaitable(engine_->session(hashOf('a')))->persistedRecord());
  EXPECT_EQ(record.category, TorrentCategory::general);
  EXPECT_EQ(record.saveDirectoryPath, (dir_ / "downloads").string());
  EXPECT_FALSE(record.downloadLimitBytesPerSec);
}

TEST_F(ExternalQueue, NewRecordsEnterAtTheFrontEachInTurn) {
  restore({{'a', TorrentStatus::paused}});
  edit([&](auto& records) {
    records.insert(records.begin(), {record(hashOf('b'), TorrentStatus::paused), record(hashOf('c'), TorrentStatus::queued)});
  });
  EXPECT_EQ(runAwaitable(engine_->syncNewRecordsFromDisk()), 2);
  EXPECT_EQ(order(), (std::vector<std::string>{hashOf('c'), hashOf('b'), hashOf('a')}));
  // The queue limits start the queued one; the paused one stays paused.
  EXPECT_EQ(statusOf(hashOf('c')), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(statusOf(hashOf('b')), TorrentStatus::paused);
  EXPECT_TRUE(logged("queue: Synced external zarntorrent-cli queue changes (+2 added, ~0 updated, -0 removed)"));
  // Saved in the engine's order.
  EXPECT_EQ(fileHashes(), (std::vector<std::string>{hashOf('c'), hashOf('b'), hashOf('a')}));
}

TEST_F(ExternalQueue, ANewActiveRecordWhileOfflineIsHeldBack) {
  restore({});
  Probe::setInterfaceOnline(*engine_, false);
  edit([&](auto& records) { records.push_back(record(hashOf('d'), TorrentStatus::downloading)); });
  EXPECT_EQ(sync(), (Changes{1, 0, 0}));
  EXPECT_EQ(statusOf(hashOf('d')), TorrentStatus::downloading);  // as restored, never started
  EXPECT_EQ(suspended(), std::set<std::string>{hashOf('d')});
}

TEST_F(ExternalQueue, ARecordThatIsGoneDropsItsSessionAndKeepsItsFiles) {
  restore({{'a', TorrentStatus::downloading}, {'b', TorrentStatus::paused}});
  const auto torrentFile = store_->torrentFileURL(hashOf('a'));
  std::filesystem::create_directories(torrentFile.parent_path());
  { std::ofstream(torrentFile) << "kept"; }
  Probe::setForceStarted(*engine_, {hashOf('a')});
  edit([&](auto& records) { records.erase(records.begin()); });
  EXPECT_EQ(sync(), (Changes{0, 0, 1}));
  EXPECT_EQ(order(), std::vector<std::string>{hashOf('b')});
  EXPECT_EQ(runAwaitable(engine_->session(hashOf('a'))), nullptr);
  EXPECT_TRUE(runAwaitable(engine_->state()).forceStartedHashes.empty());
  EXPECT_EQ(readText(torrentFile), "kept");
  EXPECT_EQ(fileHashes(), std::vector<std::string>{hashOf('b')});
}

TEST_F(ExternalQueue, HashesAreMatchedAsTheRestoreKeysThem) {
  restore({{'a', TorrentStatus::paused}});
  const std::string upperB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  edit([&](auto& records) {
    // The other program spelled the existing torrent in upper case and added another twice.
    records[0].infoHashHex = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    records.push_back(record(upperB, TorrentStatus::paused));
    records.push_back(record(hashOf('b'), TorrentStatus::queued));
    records.push_back(record("not a hash", TorrentStatus::paused));
  });
  EXPECT_EQ(sync(), (Changes{1, 0, 0}));
  EXPECT_EQ(order(), (std::vector<std::string>{hashOf('b'), hashOf('a')}));
  // Made from the first of the two records.
  EXPECT_EQ(statusOf(hashOf('b')), TorrentStatus::paused);
}

TEST_F(ExternalQueue, AMissingOrDamagedFileChangesNothing) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"missing", std::nullopt}, {"empty", ""}, {"not JSON", "[{"}, {"not a list", "{}"},
      {"an undecodable entry", "[{\"id\": 3}]"},
  };
  restore({{'a', TorrentStatus::downloading}, {'b', TorrentStatus::paused}});
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(store_->queueFileURL());
    if (text) std::ofstream(store_->queueFileURL()) << *text;
    EXPECT_EQ(sync(), Changes{});
    EXPECT_EQ(order(), (std::vector<std::string>{hashOf('a'), hashOf('b')}));
    EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::fetchingMetadata);
    auto lines = logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& l) { return l.rfind("queue: External queue change ignored", 0) == 0; }));
    EXPECT_FALSE(loggedSync());
  }
}

// A save finds the file changed by the other program since the engine read it: the
// change is taken in first, never overwritten.
TEST_F(ExternalQueue, ASaveReadsAnotherProgramsChangeBeforeWriting) {
  restore({{'a', TorrentStatus::paused}});
  runAwaitable(engine_->persistQueueNow(true));
  edit([&](auto& records) {
    records.insert(records.begin(), record(hashOf('e'), TorrentStatus::paused));
    records.back().status = TorrentStatus::queued;
  });
  runAwaitable(runAwaitable(engine_->session(hashOf('a')))->setCategory(TorrentCategory::music));
  runAwaitable(engine_->persistQueueNow(false));
  EXPECT_EQ(order(), (std::vector<std::string>{hashOf('e'), hashOf('a')}));
  auto records = cli_.loadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].infoHashHex, hashOf('e'));
  EXPECT_EQ(records[1].category, TorrentCategory::music);     // the engine's own change
  EXPECT_NE(records[1].status, TorrentStatus::paused);        // and the other program's
}

// The other program holds the lock while it adds; the engine's save waits for it,
// then finds the addition and keeps it.
TEST_F(ExternalQueue, ASaveRacingALockedAddLosesNothing) {
  restore({{'a', TorrentStatus::paused}});
  runAwaitable(engine_->persistQueueNow(true));
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  std::thread other([&] {
    cli_.updateRecords([&](auto& records) {
      {
        std::lock_guard guard(mutex);
        locked = true;
      }
      changed.notify_all();
      // Gives the engine's save time to reach the lock; it cannot pass it before this ends.
      std::this_thread::sleep_for(300ms);
      records.insert(records.begin(), record(hashOf('f'), TorrentStatus::paused));
    });
  });
  {
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return locked; });
  }
  runAwaitable(runAwaitable(engine_->session(hashOf('a')))->setCategory(TorrentCategory::music));
  runAwaitable(engine_->persistQueueNow(false));
  other.join();
  EXPECT_EQ(order(), (std::vector<std::string>{hashOf('f'), hashOf('a')}));
  auto records = cli_.loadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].infoHashHex, hashOf('f'));
  EXPECT_EQ(records[1].category, TorrentCategory::music);
}

}  // namespace resynctest
}  // namespace zarn

namespace zarn::mergetest {

using namespace enginetest;

// The real command-line program adds a torrent to "queue.json" just before one of the
// engine's own changes, whose save finds the file changed and merges it first: the
// engine's change and the other program's addition both stay, in the engine and in
// the file.
class CommandLineEditBeforeASave : public EngineTest {
 protected:
  CommandLineEditBeforeASave() { store_ = std::make_shared<TorrentPersistenceStore>(paths::engineStateDirectory()); }

  void restore() {
    store_->saveRecords({record(hashOf('a'), TorrentStatus::downloading), record(hashOf('c'), TorrentStatus::paused)});
    make(settings());
    runAwaitable(engine_->restorePersistedSessions());
  }
  void commandLineAdd(const std::string& hash) {
    auto result = test::runProgram({ZARN_CLI_PROGRAM, "add", "magnet:?xt=urn:btih:" + hash + "&dn=elsewhere",
                                    "--paused", "--save-dir", (dir_ / "downloads").string()});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  }
  std::map<std::string, TorrentStatus> fileStatuses() {
    std::map<std::string, TorrentStatus> statuses;
    for (const auto& r : TorrentPersistenceStore(store_->baseDirectory()).loadRecords()) statuses[r.infoHashHex] = r.status;
    return statuses;
  }
  bool holds(char digit) { return runAwaitable(engine_->session(hashOf(digit))) != nullptr; }

  test::NoSessionBus noBus_;
};

TEST_F(CommandLineEditBeforeASave, NeitherProgramsChangeIsUndone) {
  struct Case {
    const char* name;
    std::function<void(TorrentEngine&)> change;
    std::function<void()> check;
  };
  const std::filesystem::path dir = dir_.path();
  const Case cases[] = {
      {"the engine adds a torrent",
       [dir](TorrentEngine& e) {
         AddTorrentRequest request;
         request.magnetURI = "magnet:?xt=urn:btih:" + hashOf('d');
         request.saveDirectory = dir / "downloads";
         runAwaitable(e.addTorrent(std::move(request)));
       },
       [&] {
         EXPECT_TRUE(holds('d'));
         EXPECT_TRUE(fileStatuses().count(hashOf('d')));
       }},
      {"the engine removes a torrent", [](TorrentEngine& e) { runAwaitable(e.removeTorrent(hashOf('a'), false)); },
       [&] {
         EXPECT_FALSE(holds('a'));
         EXPECT_FALSE(fileStatuses().count(hashOf('a')));
       }},
      {"the engine pauses a torrent", [](TorrentEngine& e) { runAwaitable(e.pauseTorrent(hashOf('a'))); },
       [&] {
         EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::paused);
         EXPECT_EQ(fileStatuses()[hashOf('a')], TorrentStatus::paused);
       }},
      {"the engine resumes a torrent", [](TorrentEngine& e) { runAwaitable(e.resumeTorrent(hashOf('c'))); },
       [&] {
         EXPECT_NE(statusOf(hashOf('c')), TorrentStatus::paused);
         EXPECT_NE(fileStatuses()[hashOf('c')], TorrentStatus::paused);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    commandLineAdd(hashOf('e'));
    c.change(*engine_);
    c.check();
    EXPECT_TRUE(holds('e'));
    EXPECT_EQ(fileStatuses()[hashOf('e')], TorrentStatus::paused);
    runAwaitable(engine_->shutdown());
    engine_.reset();
    std::filesystem::remove(store_->queueFileURL());
    std::filesystem::remove_all(store_->torrentsDirectory());
  }
}

}  // namespace zarn::mergetest
