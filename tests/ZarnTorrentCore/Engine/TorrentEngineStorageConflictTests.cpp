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

// Both added by the command-line program into one folder: at the restore the one at
// the head of the queue (added first) keeps its files and the other is held with an
// error naming it, even when resumed, until it is moved elsewhere. A move onto the
// first torrent's files is refused.
TEST_F(StorageConflicts, ARestoreHoldsTheLaterOneUntilItIsMoved) {
  auto second = test::makeSampleTorrent("shared", {{{"b.bin"}, 20000}, {{"c.bin"}, 100}}, 16384, true, 2);
  const auto downloads = dir_ / "downloads";
  test::writeSampleFiles(first_, downloads);
  for (const auto* sample : {&first_, &second}) {
    auto result = test::runProgram({ZARN_CLI_PROGRAM, "add", torrentFile(*sample), "--save-dir", downloads.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }
  make(settings());
  runAwaitable(engine_->restorePersistedSessions());
  EXPECT_NE(snapshotOf(first_).status, TorrentStatus::error);
  auto held = snapshotOf(second);
  EXPECT_EQ(held.status, TorrentStatus::error);
  ASSERT_TRUE(held.lastError);
  EXPECT_NE(held.lastError->find("'shared' (" + first_.metainfo->infoHash.hexString().substr(0, 8)), std::string::npos)
      << *held.lastError;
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
  EXPECT_FALSE(snapshotOf(second).lastError);

  // A move back onto the first torrent's files is refused, and nothing moves.
  EXPECT_THROW(runAwaitable(engine_->moveStorage(secondKey, downloads)), TorrentError);
  EXPECT_EQ(snapshotOf(second).saveDirectoryPath, (dir_ / "elsewhere").string());
  EXPECT_EQ(test::readTorrentFiles(*first_.metainfo, downloads), first_.content);
}

}  // namespace storageconflicttest
}  // namespace zarn
