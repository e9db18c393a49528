/*
 * Sends the torrent engine commands and checks what they leave behind: torrent statuses, the
 * force-started and suspended sets, the saved queue, the log and the files on disk. A test writes
 * records to the fixture's store and lets an engine restore them, so it begins from a chosen mix
 * of statuses. Some tests then plant state through Probe that a command should keep or clear, and
 * a scripted local tracker shows which announces went out. Commands are run to their end through
 * runAwaitable before the next assertion. Where a test uses several engines on the same store,
 * each is shut down before the next is made.
 */
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"

namespace zarn {
namespace commandstest {

using namespace enginetest;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold. Digits come back unchanged, so only a hash with letters in it gets a
// different spelling.
std::string upperCased(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Restores sessions from records without starting the engine; torrents without a
// stored .torrent are magnets (a start turns them to fetchingMetadata).
class Commands : public EngineTest {
 protected:
  // A finished torrent: its .torrent stored, its files in the downloads folder and
  // every piece in the record's bitfield (`withBitfield` false: no bitfield at all).
  PersistedTorrentRecord complete(const test::SampleTorrent& sample, TorrentStatus status, bool withBitfield = true) {
    // The hex info hash is the one key that ties the stored .torrent, the record and the restored
    // session together; saving the file under another name would leave the torrent a magnet.
    const auto key = sample.metainfo->infoHash.hexString();
    store_->ensureDirectories();
    store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
    test::writeSampleFiles(sample, dir_ / "downloads");
    auto r = record(key, status);
    r.displayName = sample.metainfo->name;
    // Without a bitfield the record claims no verified piece even though the files are on disk.
    // The recheck and remove-with-data tests depend on that difference.
    if (withBitfield) {
      r.bitfieldBase64 = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
      r.totalDownloadedBytes = static_cast<std::int64_t>(sample.content.size());
    }
    return r;
  }

  // The records must be in the store before the restore runs, since that is where the engine gets
  // them. Each call replaces the queue of an earlier engine, so a test can restore twice from
  // different lists.
  std::shared_ptr<TorrentEngine> restore(const std::vector<PersistedTorrentRecord>& records, TorrentSettings s) {
    store_->saveRecords(records);
    auto engine = make(std::move(s));
    runAwaitable(engine->restorePersistedSessions());
    return engine;
  }

  // Restoring alone leaves lastPersistedRecords empty, so a value here means that a later command
  // saved the queue. It stays useful for one check per engine: after the first save it can't tell
  // whether a second one happened.
  bool saved() { return runAwaitable(engine_->state()).lastPersistedRecords.has_value(); }
};

// Runs the per-torrent commands with a key that no torrent has, and checks that each reports
// nothing found, or throws, without touching the torrents that do exist.
TEST_F(Commands, AbsentHashesChangeNothing) {
  auto s = settings();
  s.maxActiveDownloads = 1;
  auto engine = restore({record(hashOf('a'), TorrentStatus::paused), record(hashOf('b'), TorrentStatus::queued)}, s);
  // Keys are exact text: the upper-case spelling of a present key names nothing.
  const auto absent = upperCased(hashOf('a'));
  // The absent key is planted next to a real one, so a command that wrongly clears or rewrites the
  // set is noticed. The baseline below is taken afterwards and includes both.
  Probe::setForceStarted(*engine, {absent, hashOf('b')});
  const auto before = runAwaitable(engine->state());
  const auto recordBefore = runAwaitable(runAwaitable(engine->session(hashOf('a')))->persistedRecord());

  // A command's own return value is checked inside run; the loop checks the engine state that all
  // cases share.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"resume", [&] { runAwaitable(engine->resumeTorrent(absent)); }},
      {"force start", [&] { runAwaitable(engine->forceStartTorrent(absent)); }},
      {"recheck", [&] { EXPECT_FALSE(runAwaitable(engine->forceRecheck(absent))); }},
      {"reannounce", [&] { EXPECT_FALSE(runAwaitable(engine->forceReannounce(absent))); }},
      {"sequential", [&] { runAwaitable(engine->setSequentialMode(absent, true)); }},
      {"category", [&] { runAwaitable(engine->setCategory(absent, TorrentCategory::movies)); }},
      {"file priority", [&] { runAwaitable(engine->setFilePriority(absent, 0, FilePriority::skip)); }},
      {"all priorities", [&] { runAwaitable(engine->setAllFilePriorities(absent, FilePriority::high)); }},
      {"add tracker", [&] { runAwaitable(engine->addTracker(absent, "http://127.0.0.1:9/announce")); }},
      {"remove tracker", [&] { EXPECT_FALSE(runAwaitable(engine->removeTracker(absent, "http://127.0.0.1:9/a"))); }},
      {"boost", [&] { EXPECT_EQ(runAwaitable(engine->boostTrackersFromCatalog(absent)), 0); }},
      {"speed limits", [&] { runAwaitable(engine->setTorrentSpeedLimits(absent, 1000, 1000)); }},
      {"queue move", [&] { runAwaitable(engine->moveTorrentInQueue(absent, TorrentQueueMoveDirection::top)); }},
      {"export", [&] { EXPECT_FALSE(runAwaitable(engine->exportTorrentData(absent))); }},
      {"direct peer", [&] { runAwaitable(engine->injectDirectPeer(absent, {"127.0.0.1", 9})); }},
      {"clear completed", [&] { EXPECT_EQ(runAwaitable(engine->removeCompletedTorrents()), 0); }},
  };
  // The cases share one engine and run in order, so a change made by one stays visible to those
  // after it. When several fail, the first name reported is the one to look at.
  for (const auto& c : cases) {
    c.run();
    auto after = runAwaitable(engine->state());
    EXPECT_EQ(after.sessionOrder, before.sessionOrder) << c.name;
    EXPECT_EQ(after.forceStartedHashes, before.forceStartedHashes) << c.name;
    EXPECT_TRUE(after.vpnSuspendedHashes.empty()) << c.name;
    EXPECT_FALSE(after.lastPersistedRecords) << c.name << " saved the queue";
  }
  // Torrent a is the near match: a lookup that ignored case would have resumed, rechecked or
  // edited it, and its record would differ.
  EXPECT_EQ(runAwaitable(runAwaitable(engine->session(hashOf('a')))->persistedRecord()), recordBefore);
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::paused);

  // Moving storage reports an absent torrent by throwing, unlike the commands above. ADD_FAILURE
  // is reached only if no exception came, and the message must carry the key exactly as it was
  // passed.
  try {
    runAwaitable(engine->moveStorage(absent, dir_ / "elsewhere"));
    ADD_FAILURE() << "moving an absent torrent did not throw";
  } catch (const TorrentError& error) {
    EXPECT_EQ(error.kind(), TorrentError::Kind::torrentNotFound);
    EXPECT_EQ(std::string(error.what()), "Torrent not found: " + absent);
  }
  // The lookup has to fail before the target folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));

  // Pause and remove still take the absent key out of both sets, and do nothing else.
  runAwaitable(engine->pauseTorrent(absent));
  EXPECT_EQ(runAwaitable(engine->state()).forceStartedHashes, std::set<std::string>{hashOf('b')});
  // The pause has just removed the absent key, so it is planted again; otherwise the removal would
  // have nothing to take out and the check would pass for the wrong reason.
  Probe::setForceStarted(*engine, {absent, hashOf('b')});
  runAwaitable(engine->removeTorrent(absent, true));
  EXPECT_EQ(runAwaitable(engine->state()).forceStartedHashes, std::set<std::string>{hashOf('b')});
  EXPECT_EQ(runAwaitable(engine->state()).sessionOrder, before.sessionOrder);
  EXPECT_FALSE(saved());
  for (const auto& line : logLines()) EXPECT_EQ(line.find("Removed torrent"), std::string::npos) << line;
}

// While the bound interface is offline nothing starts and nothing is announced:
// resume and force start only note the torrent for the kill switch.
TEST_F(Commands, OfflineInterfaceStartsAndAnnouncesNothing) {
  test::ScriptedHTTPTracker tracker;
  // The tracker is ready to answer with success, so an announce that slipped out would be recorded
  // here instead of being lost in a failed connection.
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
  auto paused = record(hashOf('a'), TorrentStatus::paused);
  paused.extraTrackers = {tracker.announceURL()};
  auto s = settings();
  s.boundNetworkInterface = "zt-absent0";
  // The records are saved directly because start does the restoring itself here, together with the
  // interface check that puts running torrents on the suspended list.
  store_->saveRecords({paused, record(hashOf('b'), TorrentStatus::downloading)});
  auto engine = make(s);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  ASSERT_FALSE(runAwaitable(engine->state()).vpnInterfaceOnline);
  // Only b was downloading when it was saved, so only b is noted. The paused torrent must not be
  // woken when the interface returns unless someone asks for it.
  EXPECT_EQ(runAwaitable(engine->state()).vpnSuspendedHashes, std::set<std::string>{hashOf('b')});

  // Each of the three calls would start a torrent if the interface were online. Offline they add a
  // to the suspended set, where b already is; force start leaves no mark in its own set and
  // nothing is saved.
  runAwaitable(engine->resumeTorrent(hashOf('a')));
  runAwaitable(engine->forceStartTorrent(hashOf('a')));
  runAwaitable(engine->resumeAll());
  auto state = runAwaitable(engine->state());
  EXPECT_EQ(state.vpnSuspendedHashes, (std::set<std::string>{hashOf('a'), hashOf('b')}));
  EXPECT_TRUE(state.forceStartedHashes.empty());
  EXPECT_FALSE(state.lastPersistedRecords);
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::paused);

  auto report = runAwaitable(engine->forceReannounce(hashOf('a')));
  // A report with default values means the torrent was found but nothing was contacted. An absent
  // torrent gives no report at all.
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, TrackerReannounceReport{});
  // The streamed message is evaluated only when the check fails, so taking element 0 is never done
  // on an empty list.
  EXPECT_TRUE(tracker.requests().empty()) << tracker.requests()[0];

  // A pause takes the torrent off the kill switch's list.
  runAwaitable(engine->pauseTorrent(hashOf('b')));
  EXPECT_EQ(runAwaitable(engine->state()).vpnSuspendedHashes, std::set<std::string>{hashOf('a')});
  EXPECT_EQ(statusOf(hashOf('b')), TorrentStatus::paused);
  // Pausing still changes the status and saves the queue while offline, in contrast to the resumes
  // above.
  EXPECT_TRUE(saved());
  EXPECT_TRUE(tracker.requests().empty());
}

// Pauses tell the trackers only while the bound interface is online; a removal
// always does.
TEST_F(Commands, StoppedAnnounceFollowsTheInterfaceExceptOnRemoval) {
  struct Case {
    const char* name;
    bool online;
    std::function<void(TorrentEngine&)> run;
    bool stopped;
  };
  const auto key = hashOf('a');
  const Case cases[] = {
      {"pause online", true, [&](TorrentEngine& e) { runAwaitable(e.pauseTorrent(key)); }, true},
      {"pause offline", false, [&](TorrentEngine& e) { runAwaitable(e.pauseTorrent(key)); }, false},
      {"pause all online", true, [](TorrentEngine& e) { runAwaitable(e.pauseAll()); }, true},
      {"pause all offline", false, [](TorrentEngine& e) { runAwaitable(e.pauseAll()); }, false},
      {"remove online", true, [&](TorrentEngine& e) { runAwaitable(e.removeTorrent(key, false)); }, true},
      {"remove offline", false, [&](TorrentEngine& e) { runAwaitable(e.removeTorrent(key, false)); }, true},
  };
  // Every case gets a fresh tracker and engine, so a stopped announce from one round can't satisfy
  // or spoil the next.
  for (const auto& c : cases) {
    test::ScriptedHTTPTracker tracker;
    tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
    auto running = record(key, TorrentStatus::downloading);
    running.extraTrackers = {tracker.announceURL()};
    // A record saved as downloading begins to run on restore, which is what sends the first
    // announce.
    auto engine = restore({running}, settings());
    // Only a tracker that answered hears of the stop.
    auto session = runAwaitable(engine->session(key));
    ASSERT_TRUE(pumpUntil([&] {
      auto trackers = runAwaitable(session->snapshot(0)).trackers;
      return trackers.size() == 1 && trackers[0].status == TrackerStatus::working;
    })) << c.name;
    ASSERT_NE(tracker.requests().at(0).find("event=started"), std::string::npos) << c.name;
    // The flag is switched only after the tracker has answered. The offline cases therefore have a
    // working tracker too, and silence there comes from the interface state, not from a tracker
    // that was never reached.
    Probe::setInterfaceOnline(*engine, c.online);
    c.run(*engine);
    auto stoppedSeen = [&] {
      // The result is kept in a local so that begin and end belong to the same container.
      auto requests = tracker.requests();
      return std::any_of(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.find("event=stopped") != std::string::npos; });
    };
    if (c.stopped) {
      EXPECT_TRUE(pumpUntil(stoppedSeen)) << c.name;
    } else {
      // The predicate never holds, so this pumps for the full second. Absence can't be waited for,
      // and an immediate check would miss an announce that was merely late.
      pumpUntil([] { return false; }, 1s);
      EXPECT_FALSE(stoppedSeen()) << c.name;
    }
    // The engine is stopped while this round's tracker still exists; the tracker is destroyed at
    // the end of the loop body.
    runAwaitable(engine->shutdown());
  }
}

// A paused torrent can be announced by hand without being resumed. The single request also shows
// that restoring it paused sent none, and a reannounce doesn't save the queue.
TEST_F(Commands, ReannounceOnlineReachesTheTrackers) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {{"127.0.0.1", 9}})}});
  auto paused = record(hashOf('a'), TorrentStatus::paused);
  paused.extraTrackers = {tracker.announceURL()};
  auto engine = restore({paused}, settings());
  auto report = runAwaitable(engine->forceReannounce(hashOf('a')));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->totalTrackers, 1);
  EXPECT_EQ(report->workingTrackers, 1);
  EXPECT_EQ(report->peersDiscovered, 1);
  EXPECT_EQ(tracker.requests().size(), 1u);
  EXPECT_FALSE(saved());
}

TEST_F(Commands, ResumeCountsRunningDownloadsItselfIncluded) {
  auto done = test::makeSampleTorrent("done", {{{"done.bin"}, 40000}}, 16384, false, 3);
  struct Case {
    const char* name;
    std::int64_t limit;
    std::vector<PersistedTorrentRecord> others;  // ahead of the target in the queue
    TorrentStatus targetStatus;
    TorrentStatus expected;
    bool forceStarted;
  };
  const auto running = record(hashOf('1'), TorrentStatus::downloading);
  // The count of running downloads is compared with the limit before the target starts. With limit
  // 1 and one running, 1 is not below 1: a paused target goes to the queue, while one already
  // waiting is let through and marked force-started. A downloading target counts itself, so alone
  // under limit 1 it is queued. With limit 2, 1 is below 2 and it starts; limit 0 means no limit.
  const Case cases[] = {
      {"queued, limit full", 1, {running}, TorrentStatus::queued, TorrentStatus::fetchingMetadata, true},
      {"paused, limit full", 1, {running}, TorrentStatus::paused, TorrentStatus::queued, false},
      {"paused, no limit", 0, {running}, TorrentStatus::paused, TorrentStatus::fetchingMetadata, false},
      {"itself the one download", 1, {}, TorrentStatus::downloading, TorrentStatus::queued, false},
      {"paused, limit free", 2, {running}, TorrentStatus::paused, TorrentStatus::fetchingMetadata, false},
  };
  for (const auto& c : cases) {
    auto s = settings();
    s.maxActiveDownloads = c.limit;
    auto records = c.others;
    // The target goes in last, behind the running download that fills the slot.
    records.push_back(record(hashOf('2'), c.targetStatus));
    auto engine = restore(records, s);
    runAwaitable(engine->resumeTorrent(hashOf('2')));
    EXPECT_EQ(statusOf(hashOf('2')), c.expected) << c.name;
    EXPECT_EQ(runAwaitable(engine->state()).forceStartedHashes.count(hashOf('2')), c.forceStarted ? 1u : 0u) << c.name;
    EXPECT_TRUE(saved()) << c.name;
    // A waiting torrent resumed past the limit keeps running when the limits are applied.
    runAwaitable(engine->reconcileQueueLimits());
    if (c.forceStarted) {
      EXPECT_EQ(statusOf(hashOf('2')), c.expected) << c.name;
    }
    runAwaitable(engine->shutdown());
  }

  // A completed torrent resumed with a free slot seeds.
  auto s = settings();
  s.maxActiveDownloads = 1;
  auto engine = restore({complete(done, TorrentStatus::completed)}, s);
  const auto key = done.metainfo->infoHash.hexString();
  runAwaitable(engine->resumeTorrent(key));
  EXPECT_EQ(statusOf(key), TorrentStatus::seeding);
}

// Follows one torrent through force start, reconciling and pause, with a limit of 1 and a second
// download competing for the slot.
TEST_F(Commands, ForceStartPassesTheLimitAndPauseEndsIt) {
  auto s = settings();
  s.maxActiveDownloads = 1;
  // The first record waits although it stands ahead, because the second was saved as downloading
  // and keeps the slot on restore.
  auto engine = restore({record(hashOf('a'), TorrentStatus::queued), record(hashOf('1'), TorrentStatus::downloading)}, s);
  ASSERT_EQ(statusOf(hashOf('a')), TorrentStatus::queued);
  runAwaitable(engine->forceStartTorrent(hashOf('a')));
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(runAwaitable(engine->state()).forceStartedHashes, std::set<std::string>{hashOf('a')});
  EXPECT_TRUE(saved());
  // Two downloads now run against a limit of 1. Reconciling leaves the forced one alone but still
  // counts it, so the other has to give way.
  runAwaitable(engine->reconcileQueueLimits());
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(statusOf(hashOf('1')), TorrentStatus::queued) << "the limit was taken from the other download";

  // Paused, it is subject to the limits again: the freed slot goes to the other one.
  runAwaitable(engine->pauseTorrent(hashOf('a')));
  EXPECT_TRUE(runAwaitable(engine->state()).forceStartedHashes.empty());
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::paused);
  // No reconcile is called here: the pause itself hands the free slot on.
  EXPECT_EQ(statusOf(hashOf('1')), TorrentStatus::fetchingMetadata);
  // The first stored record is still torrent a, so the pause was written to disk without changing
  // the queue order.
  EXPECT_EQ(store_->loadRecords().at(0).status, TorrentStatus::paused);
}

TEST_F(Commands, PauseAllThenResumeAllRequeuesWhatMayRun) {
  auto seeding = test::makeSampleTorrent("seeding", {{{"s.bin"}, 20000}}, 16384, false, 4);
  auto finished = test::makeSampleTorrent("finished", {{{"f.bin"}, 20000}}, 16384, false, 5);
  auto s = settings();
  s.maxActiveDownloads = 1;
  // One torrent for each status the two bulk commands must tell apart. The two finished samples
  // have their .torrent and files stored; the others are magnets.
  auto engine = restore({record(hashOf('e'), TorrentStatus::error), record(hashOf('b'), TorrentStatus::paused),
                         record(hashOf('c'), TorrentStatus::queued), record(hashOf('d'), TorrentStatus::downloading),
                         complete(seeding, TorrentStatus::seeding), complete(finished, TorrentStatus::completed)},
                        s);
  const auto seedKey = seeding.metainfo->infoHash.hexString();
  const auto finishedKey = finished.metainfo->infoHash.hexString();
  ASSERT_EQ(statusOf(hashOf('d')), TorrentStatus::fetchingMetadata);
  ASSERT_EQ(statusOf(seedKey), TorrentStatus::seeding);
  // Forced here so that the pause has an entry to clear; a leftover one would let the torrent pass
  // the limit later.
  Probe::setForceStarted(*engine, {hashOf('d')});

  runAwaitable(engine->pauseAll());
  EXPECT_TRUE(runAwaitable(engine->state()).forceStartedHashes.empty());
  // The waiting torrent is paused along with the running ones. If it stayed queued, the slot freed
  // by d would start it at once.
  for (const auto& key : {hashOf('d'), hashOf('c'), seedKey}) EXPECT_EQ(statusOf(key), TorrentStatus::paused) << key;
  // The stored records matter as well, because one still saved as downloading would run again at
  // the next restore.
  for (const auto& r : store_->loadRecords()) EXPECT_NE(r.status, TorrentStatus::downloading) << r.infoHashHex;

  // Paused and failed torrents wait again; the limit starts the head of the queue
  // only. Seeding and completed torrents are left alone.
  runAwaitable(engine->shutdown());
  auto engine2 = restore({record(hashOf('e'), TorrentStatus::error), record(hashOf('b'), TorrentStatus::paused),
                          record(hashOf('c'), TorrentStatus::paused), complete(seeding, TorrentStatus::seeding),
                          complete(finished, TorrentStatus::completed)},
                         s);
  runAwaitable(engine2->resumeAll());
  // The single download slot goes to c, the last of the three magnets in the record list, while e
  // and b wait.
  EXPECT_EQ(statusOf(hashOf('c')), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(statusOf(hashOf('b')), TorrentStatus::queued);
  EXPECT_EQ(statusOf(hashOf('e')), TorrentStatus::queued);
  // The torrent goes on seeding next to a running download under a limit of 1, so seeding takes no
  // download slot.
  EXPECT_EQ(statusOf(seedKey), TorrentStatus::seeding);
  EXPECT_EQ(statusOf(finishedKey), TorrentStatus::completed);
  EXPECT_TRUE(saved());
  EXPECT_TRUE(runAwaitable(engine2->state()).forceStartedHashes.empty());
}

// A paused torrent that never downloaded a piece, whose paths hold the user's own
// files ("Documents" saved into the home folder): removing it with its data keeps them.
TEST_F(Commands, RemoveWithDataKeepsFilesTheTorrentHoldsNoVerifiedDataIn) {
  auto sample = test::makeSampleTorrent("Documents", {{{"taxes.ods"}, 20000}, {{"notes.txt"}, 9000}}, 16384, true, 7);
  const auto key = sample.metainfo->infoHash.hexString();
  // The missing bitfield is the point of the test: deletion goes by the pieces the record has
  // verified, not by whether a file exists at a path of the torrent.
  auto r = complete(sample, TorrentStatus::paused, false);
  const auto taxes = dir_ / "downloads" / "Documents" / "taxes.ods";
  { std::ofstream(taxes) << "the user's own taxes"; }
  auto engine = restore({r}, settings());
  runAwaitable(engine->removeTorrent(key, true));
  EXPECT_FALSE(runAwaitable(engine->session(key)));
  EXPECT_EQ(readText(taxes), "the user's own taxes");
  // This file was not overwritten and still holds the sample's own bytes, yet it is kept too,
  // since nothing has verified them.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "downloads" / "Documents" / "notes.txt"));
  // Both orders of the two paths are accepted, so the test doesn't depend on how the engine walks
  // the files.
  EXPECT_TRUE(logged("storage: Kept 2 file(s) this torrent holds no verified data in: " +
                     (dir_ / "downloads" / "Documents" / "notes.txt").string() + ", " + taxes.string()) ||
              logged("storage: Kept 2 file(s) this torrent holds no verified data in: " + taxes.string() + ", " +
                     (dir_ / "downloads" / "Documents" / "notes.txt").string()));
}

TEST_F(Commands, RemoveKeepsOrDeletesTheDataAndFreesTheSlot) {
  // Both modes run the same steps; only the fate of the data files may differ. One file lies in a
  // subfolder so that deletion has to reach below the top level.
  for (bool deleteData : {false, true}) {
    auto sample = test::makeSampleTorrent("gone", {{{"one.bin"}, 20000}, {{"sub", "two.bin"}, 9000}}, 16384, true, 6);
    const auto key = sample.metainfo->infoHash.hexString();
    auto s = settings();
    s.maxActiveDownloads = 1;
    // The removed torrent is paused and holds no slot, so its removal must leave c waiting. Only
    // the later removal of d frees one.
    auto engine = restore({record(hashOf('c'), TorrentStatus::queued), record(hashOf('d'), TorrentStatus::downloading),
                           complete(sample, TorrentStatus::paused)},
                          s);
    // Makes the later check for a missing .torrent meaningful, by proving it was there before.
    ASSERT_TRUE(std::filesystem::exists(store_->torrentFileURL(key)));
    Probe::setForceStarted(*engine, {key});

    runAwaitable(engine->removeTorrent(key, deleteData));
    EXPECT_FALSE(runAwaitable(engine->session(key)));
    auto state = runAwaitable(engine->state());
    EXPECT_EQ(state.sessionOrder, (std::vector<std::string>{hashOf('c'), hashOf('d')}));
    EXPECT_TRUE(state.forceStartedHashes.empty());
    // The stored .torrent goes in both modes, because it belongs to the engine and not to the
    // user's data.
    EXPECT_FALSE(std::filesystem::exists(store_->torrentFileURL(key)));
    EXPECT_EQ(std::filesystem::exists(dir_ / "downloads" / "gone" / "sub" / "two.bin"), !deleteData);
    EXPECT_EQ(std::filesystem::exists(dir_ / "downloads" / "gone" / "one.bin"), !deleteData);
    EXPECT_EQ(store_->loadRecords().size(), 2u);
    // The log shortens the key to its first eight characters followed by an ellipsis character.
    EXPECT_TRUE(logged(std::string("queue: Removed torrent ") + key.substr(0, 8) + "\u2026 (deleteData: " +
                       (deleteData ? "true" : "false") + ")"));

    // The download's slot goes to the waiting torrent.
    EXPECT_EQ(statusOf(hashOf('c')), TorrentStatus::queued);
    runAwaitable(engine->removeTorrent(hashOf('d'), false));
    EXPECT_EQ(statusOf(hashOf('c')), TorrentStatus::fetchingMetadata);
    runAwaitable(engine->shutdown());
    // The first pass keeps its data, so the folder is cleared to let the second start without
    // leftovers.
    std::filesystem::remove_all(dir_ / "downloads");
  }
}

TEST_F(Commands, ClearCompletedDropsOnlyCompletedTorrentsAndKeepsTheirData) {
  auto finished = test::makeSampleTorrent("finished", {{{"f.bin"}, 20000}}, 16384, false, 8);
  auto seeding = test::makeSampleTorrent("seeding", {{{"s.bin"}, 20000}}, 16384, false, 9);
  const auto finishedKey = finished.metainfo->infoHash.hexString();
  const auto seedKey = seeding.metainfo->infoHash.hexString();
  auto engine = restore({complete(finished, TorrentStatus::completed), complete(seeding, TorrentStatus::seeding),
                         record(hashOf('b'), TorrentStatus::paused)},
                        settings());
  Probe::setForceStarted(*engine, {finishedKey});

  // The return value counts the torrents dropped. Seeding ones are finished as well but still
  // active, so they don't count.
  EXPECT_EQ(runAwaitable(engine->removeCompletedTorrents()), 1);
  auto state = runAwaitable(engine->state());
  EXPECT_EQ(state.sessionOrder, (std::vector<std::string>{seedKey, hashOf('b')}));
  EXPECT_TRUE(state.forceStartedHashes.empty());
  EXPECT_FALSE(std::filesystem::exists(store_->torrentFileURL(finishedKey)));
  EXPECT_TRUE(std::filesystem::exists(store_->torrentFileURL(seedKey)));
  // A single-file sample is stored under the torrent's name, so the data is at downloads/finished
  // and not at f.bin.
  EXPECT_EQ(readText(dir_ / "downloads" / "finished").size(), 20000u) << "the data was deleted";
  EXPECT_EQ(store_->loadRecords().size(), 2u);
  EXPECT_TRUE(logged("queue: Cleared 1 completed torrent(s) from queue"));

  EXPECT_EQ(runAwaitable(engine->removeCompletedTorrents()), 0);
  auto lines = logLines();
  // A clear that finds nothing writes no log line, so the total stays at one after two calls.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "queue: Cleared 1 completed torrent(s) from queue"), 1);
}

TEST_F(Commands, RecheckReportsWhatIsOnDiskAndSavesIt) {
  auto sample = test::makeSampleTorrent("check", {{{"check.bin"}, 5 * 16384}}, 16384, false, 10);
  const auto key = sample.metainfo->infoHash.hexString();
  // With no bitfield in the record, the verified count below can only come from reading the files.
  auto r = complete(sample, TorrentStatus::paused, false);
  {  // spoil the third piece
    // Opening for both reading and writing changes the file in place; opening for writing alone
    // would empty it and spoil every piece.
    std::fstream file(dir_ / "downloads" / "check", std::ios::in | std::ios::out | std::ios::binary);
    // Pieces are 16384 bytes, so the third covers offsets 32768 to 49151 and this write lands at
    // 32773.
    file.seekp(2 * 16384 + 5);
    // XOR with a nonzero value changes the byte whatever it was, so the piece is sure to fail its
    // hash.
    file.put(static_cast<char>(sample.content[2 * 16384 + 5] ^ 0x55));
  }
  auto engine = restore({r}, settings());
  auto report = runAwaitable(engine->forceRecheck(key));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->totalPieces, 5);
  EXPECT_EQ(report->verifiedPieces, 4);
  EXPECT_FALSE(report->isComplete);
  auto saved = store_->loadRecords();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].bitfieldBase64);
  // Bits run from the highest down, one per piece. Pieces 0, 1, 3 and 4 are good and 2 is bad,
  // which gives 11011, and three zero bits fill the byte: 11011000 is 0xD8.
  EXPECT_EQ(base64Decode(*saved[0].bitfieldBase64), Bytes{0xD8});
}

TEST_F(Commands, MoveStorageMovesRealFilesAndSavesTheNewFolder) {
  auto sample = test::makeSampleTorrent("album", {{{"a.bin"}, 20000}, {{"disc", "b.bin"}, 30000}}, 16384, true, 12);
  const auto key = sample.metainfo->infoHash.hexString();
  auto engine = restore({complete(sample, TorrentStatus::paused)}, settings());
  const auto target = dir_ / "moved";

  auto report = runAwaitable(engine->moveStorage(key, target));
  EXPECT_EQ(report.movedFilesCount, 2);
  // The sum of both files, 20000 + 30000.
  EXPECT_EQ(report.movedBytes, 50000);
  EXPECT_EQ(report.newDirectoryPath, target.string());
  // The torrent's own folder and its subfolder are kept below the new location; the saved path
  // names the parent, without album.
  EXPECT_EQ(readText(target / "album" / "disc" / "b.bin").size(), 30000u);
  EXPECT_EQ(readText(target / "album" / "a.bin").size(), 20000u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads" / "album" / "a.bin"));
  auto saved = store_->loadRecords();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].saveDirectoryPath, target.string());

  // Into the torrent's own folder: refused, the files stay, nothing more is saved.
  std::filesystem::remove(store_->queueFileURL());
  try {
    runAwaitable(engine->moveStorage(key, target / "album" / "inner"));
    ADD_FAILURE() << "a move into the torrent's own folder was accepted";
  } catch (const TorrentError& error) {
    EXPECT_EQ(error.kind(), TorrentError::Kind::unsafeFilePath);
  }
  EXPECT_EQ(readText(target / "album" / "a.bin").size(), 20000u);
  EXPECT_FALSE(std::filesystem::exists(store_->queueFileURL()));
  // The session's own record must keep the earlier folder too, or the next save would point at a
  // place the files never went.
  EXPECT_EQ(runAwaitable(runAwaitable(engine->session(key))->persistedRecord()).saveDirectoryPath, target.string());
}

}  // namespace commandstest
}  // namespace zarn
