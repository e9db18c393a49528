#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/SessionBus.h"

namespace zarn {
namespace storageconflicttest {

using namespace enginetest;

// Torrents whose files would share paths in one save folder: the engine refuses the
// add, holds the later one at a restore until it is moved, and refuses a move onto
// another torrent's files.
class StorageConflicts : public EngineTest {
 protected:
  StorageConflicts() { store_ = std::make_shared<TorrentPersistenceStore>(paths::engineStateDirectory()); }

  AddTorrentRequest request(const test::SampleTorrent& sample, const std::filesystem::path& folder) {
    AddTorrentRequest r;
    r.torrentData = sample.metainfo->serializedTorrentData();
    r.saveDirectory = folder;
    r.startImmediately = false;
    return r;
  }
  std::string torrentFile(const test::SampleTorrent& sample) {
    const auto path = dir_ / (sample.metainfo->infoHash.hexString() + ".torrent");
    const auto bytes = sample.metainfo->serializedTorrentData();
    writeFileAtomically(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }
  TorrentSnapshot snapshotOf(const test::SampleTorrent& sample) {
    auto session = runAwaitable(engine_->session(sample.metainfo->infoHash.hexString()));
    if (!session) throw std::runtime_error("not held");
    return runAwaitable(session->snapshot(0));
  }

  // "shared" with a.bin and b.bin.
  test::SampleTorrent first_ = test::makeSampleTorrent("shared", {{{"a.bin"}, 20000}, {{"b.bin"}, 20000}}, 16384, true, 1);
  test::NoSessionBus noBus_;
};

TEST_F(StorageConflicts, AnAddOverlappingAnotherTorrentIsRefusedNamingIt) {
  struct Case {
    const char* name;
    test::SampleTorrent sample;
  };
  const Case cases[] = {
      {"a file of the same path", test::makeSampleTorrent("shared", {{{"b.bin"}, 20000}, {{"c.bin"}, 100}}, 16384, true, 2)},
      {"a file where the other has its folder", test::makeSampleTorrent("shared", {{{"shared"}, 5000}}, 16384, false, 3)},
      {"a folder where the other has a file",
       test::makeSampleTorrent("shared", {{{"a.bin", "inner"}, 5000}, {{"z"}, 10}}, 16384, true, 4)},
  };
  make(settings());
  const auto downloads = dir_ / "downloads";
  runAwaitable(engine_->addTorrent(request(first_, downloads)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runAwaitable(engine_->addTorrent(request(c.sample, downloads)));
      ADD_FAILURE() << "accepted";
    } catch (const TorrentError& e) {
      EXPECT_NE(e.errorDescription().find("would overlap those of 'shared' (" +
                                          first_.metainfo->infoHash.hexString().substr(0, 8)),
                std::string::npos)
          << e.errorDescription();
    }
    EXPECT_EQ(runAwaitable(engine_->session(c.sample.metainfo->infoHash.hexString())), nullptr);
    // Elsewhere it is welcome.
    runAwaitable(engine_->addTorrent(request(c.sample, dir_ / c.name)));
  }
  EXPECT_EQ(store_->loadRecords().size(), 4u);
}

// The command-line program refuses the second of two torrents whose files overlap in
// one folder, naming the first; the queue keeps only the first. Listed anyway (by
// hand, or by an older program), at the restore the one at the head of the queue
// (added first) keeps its files and the other is held with an error naming it, even
// when resumed, until it is moved elsewhere. A move onto the first torrent's files is
// refused.
TEST_F(StorageConflicts, ARestoreHoldsTheLaterOneUntilItIsMoved) {
  auto second = test::makeSampleTorrent("shared", {{{"b.bin"}, 20000}, {{"c.bin"}, 100}}, 16384, true, 2);
  const auto downloads = dir_ / "downloads";
  test::writeSampleFiles(first_, downloads);
  auto added = test::runProgram({ZARN_CLI_PROGRAM, "add", torrentFile(first_), "--save-dir", downloads.string()});
  ASSERT_EQ(added.exitCode, 0) << added.errors;
  auto refused = test::runProgram({ZARN_CLI_PROGRAM, "add", torrentFile(second), "--save-dir", downloads.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.errors.find("would overlap those of 'shared' (" + first_.metainfo->infoHash.hexString().substr(0, 8)),
            std::string::npos)
      << refused.errors;
  ASSERT_EQ(store_->loadRecords().size(), 1u);
  EXPECT_FALSE(store_->loadTorrentFile(second.metainfo->infoHash.hexString()));
  // Elsewhere it is welcome.
  auto elsewhere = test::runProgram({ZARN_CLI_PROGRAM, "add", torrentFile(second), "--save-dir", (dir_ / "other").string()});
  EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.errors;
  ASSERT_EQ(store_->loadRecords().size(), 2u);

  // Now both in one folder, as a hand edit leaves them.
  ASSERT_EQ(store_->updateRecords([&](auto& records) { records[0].saveDirectoryPath = downloads.string(); }),
            SaveOutcome::written);
  make(settings());
  runAwaitable(engine_->restorePersistedSessions());
  EXPECT_NE(snapshotOf(first_).status, TorrentStatus::error);
  auto held = snapshotOf(second);
  EXPECT_EQ(held.status, TorrentStatus::error);
  ASSERT_TRUE(held.extras().lastError);
  EXPECT_NE(held.extras().lastError->find("'shared' (" + first_.metainfo->infoHash.hexString().substr(0, 8)),
            std::string::npos)
      << *held.extras().lastError;
  const auto secondKey = second.metainfo->infoHash.hexString();
  runAwaitable(engine_->resumeTorrent(secondKey));
  EXPECT_EQ(snapshotOf(second).status, TorrentStatus::error);
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);

  // Moved away, nothing of the first's goes with it and it may start.
  auto report = runAwaitable(engine_->moveStorage(secondKey, dir_ / "elsewhere"));
  EXPECT_EQ(report.movedFilesCount, 0);
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
  runAwaitable(engine_->resumeTorrent(secondKey));
  EXPECT_NE(snapshotOf(second).status, TorrentStatus::error);
  EXPECT_FALSE(snapshotOf(second).extras().lastError);

  // A move back onto the first torrent's files is refused, and nothing moves.
  EXPECT_THROW(runAwaitable(engine_->moveStorage(secondKey, downloads)), TorrentError);
  EXPECT_EQ(snapshotOf(second).saveDirectoryPath, (dir_ / "elsewhere").string());
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
}

// Another program edits the queue while the restore reads it, so the restore re-reads it
// before it starts anything: that re-read starts none of the restored torrents before the
// overlap check, and the later of two that share files is held without ever starting.
TEST_F(StorageConflicts, AReReadDuringTheRestoreStartsNothingBeforeTheOverlapCheck) {
  auto second = test::makeSampleTorrent("shared", {{{"b.bin"}, 20000}, {{"c.bin"}, 100}}, 16384, true, 2);
  const auto downloads = dir_ / "downloads";
  std::vector<PersistedTorrentRecord> records;
  for (const auto* sample : {&second, &first_}) {
    const auto key = sample->metainfo->infoHash.hexString();
    ASSERT_TRUE(store_->saveTorrentFile(sample->metainfo->serializedTorrentData(), key));
    auto r = record(key, TorrentStatus::queued);
    r.displayName = "shared";
    records.push_back(r);
  }
  // A third entry with a field that does not read: the store says so while it reads the
  // queue, and that is when the other program's edit lands.
  records.push_back(record(hashOf('c'), TorrentStatus::paused));
  Json queue = records;
  queue[2]["isSequential"] = "no";
  writeFileAtomically(store_->queueFileURL(), writeJSON(queue));
  TorrentPersistenceStore other(store_->baseDirectory());
  bool edited = false;
  store_ = std::make_shared<TorrentPersistenceStore>(store_->baseDirectory(), [&](const std::string& message) {
    if (edited || message.find("could not be read") == std::string::npos) return;
    edited = true;
    other.updateRecords([&](auto& all) { all.push_back(record(hashOf('d'), TorrentStatus::paused)); });
  });
  make(settings());
  runAwaitable(engine_->restorePersistedSessions());
  ASSERT_TRUE(edited);
  EXPECT_TRUE(runAwaitable(engine_->session(hashOf('d'))));

  EXPECT_NE(snapshotOf(first_).status, TorrentStatus::error);
  EXPECT_EQ(snapshotOf(second).status, TorrentStatus::error);
  const auto started = "swarm: Started torrent 'shared' (" + second.metainfo->infoHash.hexString().substr(0, 8);
  for (const auto& line : logLines()) EXPECT_NE(line.rfind(started, 0), 0u) << line;
  EXPECT_FALSE(std::filesystem::exists(downloads / "shared" / "c.bin"));
}

// The same folder reached another way than its plain path: a link to it, a link whose
// target climbs back with "..", a link higher up the path. At an add, a move, the
// re-read of the queue and a restore, the engine sees the other torrent's files there.
TEST_F(StorageConflicts, AFolderReachedThroughALinkIsTheSameFolder) {
  auto second = test::makeSampleTorrent("shared", {{{"a.bin"}, 20000}, {{"b.bin"}, 20000}}, 16384, true, 2);
  const auto secondKey = second.metainfo->infoHash.hexString();
  const auto downloads = dir_ / "downloads";
  std::filesystem::create_directories(downloads / "sub");
  std::filesystem::create_directories(dir_ / "x");
  std::filesystem::create_symlink(downloads, dir_ / "alias");
  std::filesystem::create_symlink("../downloads/sub/..", dir_ / "x" / "up");
  std::filesystem::create_symlink(dir_.path(), dir_ / "top");
  const std::pair<const char*, std::filesystem::path> ways[] = {
      {"a link to the folder", dir_ / "alias"},
      {"a link climbing with '..'", dir_ / "x" / "up"},
      {"a link higher up the path", dir_ / "top" / "downloads"},
  };
  test::writeSampleFiles(first_, downloads);
  make(settings());
  runAwaitable(engine_->addTorrent(request(first_, downloads)));
  const auto named = "would overlap those of 'shared' (" + first_.metainfo->infoHash.hexString().substr(0, 8);
  for (const auto& [way, folder] : ways) {
    SCOPED_TRACE(way);
    try {
      runAwaitable(engine_->addTorrent(request(second, folder)));
      ADD_FAILURE() << "accepted";
    } catch (const TorrentError& e) {
      EXPECT_NE(e.errorDescription().find(named), std::string::npos) << e.errorDescription();
    }
    EXPECT_EQ(runAwaitable(engine_->session(secondKey)), nullptr);
  }
  runAwaitable(engine_->addTorrent(request(second, dir_ / "elsewhere")));
  for (const auto& [way, folder] : ways) {
    SCOPED_TRACE(way);
    EXPECT_THROW(runAwaitable(engine_->moveStorage(secondKey, folder)), TorrentError);
    EXPECT_EQ(snapshotOf(second).saveDirectoryPath, (dir_ / "elsewhere").string());
  }
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);

  // Put there by the other program: the re-read holds it.
  runAwaitable(engine_->removeTorrent(secondKey, false));
  ASSERT_EQ(store_->loadRecords().size(), 1u);
  PersistedTorrentRecord record = store_->loadRecords()[0];
  record.id = "second";
  record.infoHashHex = secondKey;
  record.saveDirectoryPath = (dir_ / "alias").string();
  const auto bytes = second.metainfo->serializedTorrentData();
  ASSERT_TRUE(store_->saveTorrentFile(bytes, secondKey));
  ASSERT_EQ(store_->updateRecords([&](auto& records) { records.push_back(record); }),
            SaveOutcome::written);
  runAwaitable(engine_->syncExternalQueueChangesFromDisk());
  auto held = snapshotOf(second);
  EXPECT_EQ(held.status, TorrentStatus::error);
  ASSERT_TRUE(held.extras().lastError);
  EXPECT_NE(held.extras().lastError->find(named), std::string::npos) << *held.extras().lastError;

  // And so does a restore, with the first at the head of the queue (the end of the list).
  ASSERT_NE(store_->updateRecords([&](auto& records) {
    std::stable_partition(records.begin(), records.end(), [&](auto& r) { return r.infoHashHex == secondKey; });
  }),
            SaveOutcome::failed);
  make(settings());
  runAwaitable(engine_->restorePersistedSessions());
  EXPECT_NE(snapshotOf(first_).status, TorrentStatus::error);
  held = snapshotOf(second);
  EXPECT_EQ(held.status, TorrentStatus::error);
  ASSERT_TRUE(held.extras().lastError);
  EXPECT_NE(held.extras().lastError->find(named), std::string::npos) << *held.extras().lastError;
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
}

// A magnet link into a folder where another torrent's files are: once its metadata
// comes (from a python3-libtorrent seed) it is held with an error naming the other
// torrent, before anything is read or written there; moved elsewhere, it downloads.
TEST_F(StorageConflicts, AMagnetIsHeldWhenItsMetadataShowsAnOverlap) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto second = test::makeSampleTorrent("shared", {{{"b.bin"}, 20000}, {{"c.bin"}, 100}}, 16384, true, 2);
  const auto secondKey = second.metainfo->infoHash.hexString();
  swarmtest::SampleSeed seed(second, dir_ / "lt", "second");
  ASSERT_TRUE(seed.port);
  const auto downloads = dir_ / "downloads";
  test::writeSampleFiles(first_, downloads);
  auto env = environment();
  env.clock = systemClock();
  make(settings(), env);
  runAwaitable(engine_->start(false, false, nullptr, nullptr));
  runAwaitable(engine_->addTorrent(request(first_, downloads)));
  AddTorrentRequest magnet;
  magnet.magnetURI = "magnet:?xt=urn:btih:" + secondKey + "&x.pe=" + seed.address();
  magnet.saveDirectory = downloads;
  magnet.startImmediately = true;
  runAwaitable(engine_->addTorrent(magnet));

  ASSERT_TRUE(pumpUntil([&] { return snapshotOf(second).status == TorrentStatus::error; }, 60s));
  const auto held = snapshotOf(second);
  ASSERT_TRUE(held.extras().lastError);
  EXPECT_NE(held.extras().lastError->find("'shared' (" + first_.metainfo->infoHash.hexString().substr(0, 8)),
            std::string::npos)
      << *held.extras().lastError;
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
  EXPECT_FALSE(std::filesystem::exists(downloads / "shared" / "c.bin"));
  runAwaitable(engine_->resumeTorrent(secondKey));
  EXPECT_EQ(snapshotOf(second).status, TorrentStatus::error);

  runAwaitable(engine_->moveStorage(secondKey, dir_ / "elsewhere"));
  runAwaitable(engine_->resumeTorrent(secondKey));
  ASSERT_TRUE(pumpUntil([&] { return snapshotOf(second).status == TorrentStatus::seeding; }, 90s));
  EXPECT_EQ(test::readTorrentFiles(*second.metainfo, dir_ / "elsewhere"), second.content);
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
}

}  // namespace storageconflicttest
}  // namespace zarn
