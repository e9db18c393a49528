/*
 * Checks how the engine applies its limits on active downloads and seeds to a restored queue, how
 * that queue is saved and read back, and what happens when a torrent completes. The queue is a
 * list whose last index is its head: free slots are filled from that end, and surplus torrents
 * give way from index 0. The limit and persistence tests mostly write records to the store, build
 * an engine and restore it without a full start, then compare session states, log lines and the
 * saved file. The completion tests start the engine with the system clock and download from real
 * libtorrent seeds, one of them across a restart.
 */
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

#include <algorithm>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"

namespace zarn {
namespace {

using namespace enginetest;

// Restores a queue of metadata-less torrents (magnets: a start turns them to
// fetchingMetadata, an active download) without starting the engine.
class QueueLimits : public EngineTest {
 protected:
  // The entries are given in queue order, so the last one heads the queue, and the returned keys
  // keep that order. The force-started set has to be in place before the restore, because the
  // restore itself applies the limits.
  std::vector<std::string> restore(const std::vector<std::pair<char, TorrentStatus>>& entries, TorrentSettings s,
                                   std::set<char> forceStarted = {}) {
    std::vector<PersistedTorrentRecord> records;
    std::vector<std::string> keys;
    std::set<std::string> forced;
    for (auto [digit, status] : entries) {
      records.push_back(record(hashOf(digit), status));
      keys.push_back(hashOf(digit));
      if (forceStarted.count(digit)) forced.insert(hashOf(digit));
    }
    store_->saveRecords(records);
    auto engine = make(s);
    Probe::setForceStarted(*engine, forced);
    runAwaitable(engine->restorePersistedSessions());
    return keys;
  }
  // One letter for each torrent in queue order, for short comparisons. Whatever is not queued,
  // paused or seeding becomes d, a completed torrent included, so such states have to be checked
  // with statusOf instead.
  std::string statuses(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
      auto status = statusOf(key);
      out += status == TorrentStatus::queued ? 'q' : status == TorrentStatus::paused ? 'p' : status == TorrentStatus::seeding ? 's' : 'd';
    }
    return out;
  }
};

TEST_F(QueueLimits, SurplusDownloadsYieldFromIndexZeroAndForceStartedOnesNever) {
  struct Case {
    std::set<char> forced;
    const char* expected;  // A, B, C in queue order: d running, q re-queued
  };
  // With a limit of 2 and three downloads, one must yield. The search starts at index 0 and passes
  // over force-started torrents: with A forced it is B, with A and B forced it is C. When all
  // three are forced nobody yields, and three run in spite of the limit.
  const Case cases[] = {
      {{}, "qdd"},
      {{'a'}, "dqd"},
      {{'a', 'b'}, "ddq"},
      {{'a', 'b', 'c'}, "ddd"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    s.maxActiveDownloads = 2;
    auto keys = restore({{'a', TorrentStatus::downloading}, {'b', TorrentStatus::downloading},
                         {'c', TorrentStatus::downloading}},
                        s, c.forced);
    EXPECT_EQ(statuses(keys), c.expected) << c.forced.size() << " force-started";
    runAwaitable(engine_->shutdown());
  }
}

TEST_F(QueueLimits, WaitingTorrentsStartFromTheHeadOfTheQueue) {
  auto s = settings();
  s.maxActiveDownloads = 2;
  // Queue order E, D, X, Y: Y heads the queue (position 1).
  auto keys = restore({{'e', TorrentStatus::queued}, {'d', TorrentStatus::queued}, {'1', TorrentStatus::downloading},
                       {'2', TorrentStatus::downloading}},
                      s);
  // The two running torrents fill both slots, so neither of the waiting ones may start, although
  // they come from the same restore.
  EXPECT_EQ(statuses(keys), "qqdd");
  EXPECT_EQ(runAwaitable(engine_->countActiveDownloads()), 2);

  // A slot comes free: the waiting torrent nearer the head (D) takes it, E keeps waiting.
  runAwaitable(runAwaitable(engine_->session(keys[3]))->pause(false));
  runAwaitable(engine_->reconcileQueueLimits());
  EXPECT_EQ(statuses(keys), "qddp");

  // No limit: every waiting torrent starts.
  auto unlimited = settings();
  // Zero stands for no limit, not for no downloads.
  unlimited.maxActiveDownloads = 0;
  runAwaitable(engine_->shutdown());
  keys = restore({{'e', TorrentStatus::queued}, {'d', TorrentStatus::queued}, {'1', TorrentStatus::downloading}},
                 unlimited);
  EXPECT_EQ(statuses(keys), "ddd");
}

TEST_F(QueueLimits, OverfullRestoreKeepsTheLimitAndLeavesPausedAndCompletedAlone) {
  auto s = settings();
  s.maxActiveDownloads = 5;
  auto keys = restore({{'1', TorrentStatus::downloading}, {'2', TorrentStatus::downloading},
                       {'3', TorrentStatus::downloading}, {'4', TorrentStatus::downloading},
                       {'5', TorrentStatus::downloading}, {'6', TorrentStatus::downloading},
                       {'7', TorrentStatus::paused}, {'8', TorrentStatus::completed}},
                      s);
  // Six downloads against a limit of 5, so the one at index 0 waits. Only the first six letters
  // are compared, because the completed torrent would also read as d.
  EXPECT_EQ(statuses(keys).substr(0, 6), "qddddd");
  EXPECT_EQ(statusOf(keys[6]), TorrentStatus::paused);
  EXPECT_EQ(statusOf(keys[7]), TorrentStatus::completed);
}

TEST_F(QueueLimits, RestoredSeedsPastTheLimitStayPausedAndNeverStart) {
  struct Case {
    std::set<char> forced;
    const char* expected;  // A, B, C, D in queue order (D heads it): s seeding, p paused
  };
  // With a limit of 2 the two seeds nearest the head run: C and D. If A is forced it uses up one
  // place, and the other goes to D at the head. Three forced seeds already exceed the limit, so D
  // is paused although it heads the queue.
  const Case cases[] = {
      {{}, "ppss"},
      {{'a'}, "spps"},
      {{'a', 'b', 'c'}, "sssp"},
  };
  // Goes into the torrent names and sample seeds, so each case works with new torrents and finds
  // no log lines left by an earlier one.
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    std::vector<PersistedTorrentRecord> records;
    std::vector<std::string> keys, names;
    std::set<std::string> forced;
    for (char digit : std::string("abcd")) {
      // Complete: the .torrent stored, the file in place, every piece in the bitfield.
      auto sample = test::makeSampleTorrent("seed-" + std::to_string(round) + digit, {{{"s.bin"}, 16384}},
                                            16384, false, static_cast<std::uint32_t>(round * 256 + digit));
      const auto key = sample.metainfo->infoHash.hexString();
      store_->ensureDirectories();
      store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
      test::writeSampleFiles(sample, dir_ / "downloads");
      auto r = record(key, TorrentStatus::seeding);
      r.displayName = sample.metainfo->name;
      r.bitfieldBase64 = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
      records.push_back(r);
      keys.push_back(key);
      names.push_back(r.displayName);
      if (c.forced.count(digit)) forced.insert(key);
    }
    store_->saveRecords(records);
    auto s = settings();
    s.maxActiveSeeds = 2;
    auto engine = make(s);
    // Set before the restore, since that is when the surplus seeds are picked out.
    Probe::setForceStarted(*engine, forced);
    runAwaitable(engine->restorePersistedSessions());
    EXPECT_EQ(statuses(keys), c.expected) << c.forced.size() << " force-started";
    // A seed the limit pauses was never started: no announce went out for it, and no
    // line tells of a stop.
    const auto lines = logLines();
    // Hides the fixture's helper of the same name: this one searches the lines copied above, and
    // only for lines that begin with the given text.
    auto logged = [&](const std::string& prefix) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(logged("swarm: Started torrent '" + names[i] + "'"), c.expected[i] == 's') << names[i];
      // Holds for running seeds as well as paused ones, so a seed that was started and then
      // stopped again cannot slip through.
      EXPECT_FALSE(logged("swarm: Paused torrent '" + names[i] + "'")) << names[i];
    }
    runAwaitable(engine_->shutdown());
  }
}

// Each torrent with its own tracker on loopback: those the limits stop were never
// started, so their trackers hear nothing, and the saved queue is what the limits make.
TEST_F(QueueLimits, RestoredTorrentsPastTheirLimitsNeverStartOrAnnounce) {
  struct Case {
    const char* kinds;  // in queue order (the last heads it): m magnet downloading, t torrent
                        // downloading, s complete seed, q magnet waiting in the queue
    std::set<std::size_t> forced;
    const char* expected;  // d downloading, s seeding, q queued, p paused
  };
  // Downloads are limited to 2 and seeds to 1. In smsmm the seeds are at 0 and 2, so 2 runs and 0
  // is paused; the downloads are at 1, 3 and 4, so 3 and 4 run and 1 is queued, giving pqsdd. In
  // mmtm with index 0 forced, that one takes a slot and the head takes the other, giving dqqd.
  const Case cases[] = {
      {"mmtm", {}, "qqdd"},
      {"mmtm", {0}, "dqqd"},
      {"mmtm", {0, 1, 2}, "dddq"},  // the one left past the limit yields
      {"smsmm", {}, "pqsdd"},  // seeds and downloads each against their own limit
      {"qmmm", {}, "qqdd"},    // the waiting one stays waiting
      {"qqm", {}, "qdd"},      // room left: the waiting one nearer the head starts
  };
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    const std::string kinds = c.kinds;
    std::vector<PersistedTorrentRecord> records;
    std::vector<std::string> keys;
    std::set<std::string> forced;
    // One server for each torrent, so a request shows by where it arrives which torrent sent it.
    std::vector<std::unique_ptr<test::ScriptedHTTPTracker>> trackers;
    store_->ensureDirectories();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const std::string name = "limits-" + std::to_string(round) + "-" + std::to_string(i);
      PersistedTorrentRecord r;
      if (kinds[i] == 's' || kinds[i] == 't') {
        auto sample = test::makeSampleTorrent(name, {{{name + ".bin"}, 16384}}, 16384, false,
                                              static_cast<std::uint32_t>(round * 64 + static_cast<int>(i)));
        const auto key = sample.metainfo->infoHash.hexString();
        store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
        r = record(key, kinds[i] == 's' ? TorrentStatus::seeding : TorrentStatus::downloading);
        if (kinds[i] == 's') {
          test::writeSampleFiles(sample, dir_ / "downloads");
          // The bitfield marks every piece as present and the files are on disk, so the torrent
          // can seed from the restore on.
          r.bitfieldBase64 = base64Encode(swarmtest::allPieces(sample.metainfo->pieceCount()));
        }
      } else {
        char hex[8];
        // Four hex digits after 36 letters make a full 40-digit hash. Round 1, index 3 gives 64 +
        // 3 = 67, which is written as 0043, so no two magnets share a hash.
        std::snprintf(hex, sizeof hex, "%04x", round * 64 + static_cast<int>(i));
        r = record(std::string(36, 'e') + hex, kinds[i] == 'q' ? TorrentStatus::queued : TorrentStatus::downloading);
      }
      r.displayName = name;
      trackers.push_back(std::make_unique<test::ScriptedHTTPTracker>());
      // The reply carries no peers, so a running torrent announces but finds nobody to connect to.
      trackers.back()->script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
      r.extraTrackers = {trackers.back()->announceURL()};
      records.push_back(r);
      keys.push_back(r.infoHashHex);
      if (c.forced.count(i)) forced.insert(r.infoHashHex);
    }
    store_->saveRecords(records);
    auto s = settings();
    s.maxActiveDownloads = 2;
    s.maxActiveSeeds = 1;
    auto engine = make(s);
    Probe::setForceStarted(*engine, forced);
    runAwaitable(engine->restorePersistedSessions());
    const std::string label = std::string(c.kinds) + " with " + std::to_string(c.forced.size()) + " force-started";
    EXPECT_EQ(statuses(keys), c.expected) << label;

    // Looks for the text anywhere in a request line, since the event is one of several query
    // parameters.
    auto announced = [&](std::size_t i, const char* event) {
      auto requests = trackers[i]->requests();
      return std::any_of(requests.begin(), requests.end(),
                         [&](const std::string& line) { return line.find(event) != std::string::npos; });
    };
    const auto lines = logLines();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool runs = c.expected[i] == 'd' || c.expected[i] == 's';
      const bool started = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("swarm: Started torrent '" + records[i].displayName + "'", 0) == 0;
      });
      EXPECT_EQ(started, runs) << label << ": " << records[i].displayName;
      if (runs) {
        // The announce goes out beside the restore and may come later, so it is waited for and not
        // read once.
        EXPECT_TRUE(pumpUntil([&] { return announced(i, "event=started"); })) << label << ": " << i;
      }
    }

    // Forced, so the file is written even if the engine sees no change, and the check reads this
    // round's queue.
    runAwaitable(engine->persistQueueNow(true));
    const auto saved = store_->loadQueue().records;
    ASSERT_EQ(saved.size(), keys.size()) << label;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Looked up by hash, because this test is about the saved states and not about the saved
      // order.
      const auto entry = std::find_if(saved.begin(), saved.end(),
                                      [&](const PersistedTorrentRecord& r) { return r.infoHashHex == keys[i]; });
      ASSERT_NE(entry, saved.end()) << label << ": " << i;
      const auto status = entry->status;
      // A running magnet is still fetching its metadata while a running .torrent is downloading;
      // both count as running here.
      const bool downloading = status == TorrentStatus::downloading || status == TorrentStatus::fetchingMetadata;
      // Unlike the statuses helper, an unexpected state becomes a question mark and matches no
      // case, so an error or a completed state saved by mistake is caught.
      const char savedAs = status == TorrentStatus::queued    ? 'q'
                           : status == TorrentStatus::paused  ? 'p'
                           : status == TorrentStatus::seeding ? 's'
                           : downloading                      ? 'd'
                                                              : '?';
      EXPECT_EQ(savedAs, c.expected[i]) << label << ": " << i;
    }

    // The stopped announces of the quit go only to those that ran.
    runAwaitable(engine_->shutdown());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (c.expected[i] == 'd' || c.expected[i] == 's') continue;
      // The first request is printed only when the check fails, and then there is one; the
      // streamed part is not evaluated on success, when the list is empty.
      EXPECT_TRUE(trackers[i]->requests().empty()) << label << ": " << i << " " << trackers[i]->requests().front();
    }
  }
}

TEST_F(QueueLimits, NothingChangesWhileTheBoundInterfaceIsOffline) {
  auto s = settings();
  s.maxActiveDownloads = 1;
  s.boundNetworkInterface = "zt-absent0";
  store_->saveRecords({record(hashOf('a'), TorrentStatus::downloading), record(hashOf('b'), TorrentStatus::downloading),
                       record(hashOf('c'), TorrentStatus::queued)});
  auto engine = make(s);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  auto state = runAwaitable(engine->state());
  EXPECT_FALSE(state.vpnInterfaceOnline);
  // Only the two that were meant to run are held back by the missing interface. C was waiting for
  // a slot anyway and is not among them.
  EXPECT_EQ(state.vpnSuspendedHashes, (std::set<std::string>{hashOf('a'), hashOf('b')}));
  // With a limit of 1 and two downloads, this call would normally queue A; while the interface is
  // away it must leave the queue as it is.
  runAwaitable(engine->reconcileQueueLimits());
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::downloading);  // kept, not started, not re-queued
  EXPECT_EQ(statusOf(hashOf('c')), TorrentStatus::queued);
}

class QueuePersistence : public EngineTest {};

TEST_F(QueuePersistence, RestoreKeysByTheParsedHashAndTheFirstRecordWins) {
  std::string upper = hashOf('a');
  // Turns each letter into its upper-case form, so both records name the same torrent in different
  // spellings.
  for (auto& ch : upper) ch = 'A';
  auto first = record(upper, TorrentStatus::paused);
  first.id = "first";
  auto second = record(hashOf('a'), TorrentStatus::paused);
  second.id = "second";
  // One digit short of the 40 that a SHA-1 info hash has in hex, so the entry cannot be restored.
  auto shortHash = record(std::string(39, 'b'), TorrentStatus::paused);
  auto other = record(hashOf('c'), TorrentStatus::paused);
  store_->saveRecords({first, shortHash, second, other});
  auto engine = make(settings());
  runAwaitable(engine->restorePersistedSessions());
  auto state = runAwaitable(engine->state());
  // The repeated and the short entry are gone, the rest keep their order, and the key is in lower
  // case even though the record that won had it in upper case.
  EXPECT_EQ(state.sessionOrder, (std::vector<std::string>{hashOf('a'), hashOf('c')}));
  EXPECT_EQ(runAwaitable(engine->session(hashOf('a')))->id(), "first");
  // The hand-edited entries are reported once, the file as it was being kept aside.
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("invalid or repeated info hash") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);

  // The next save writes the cleaned-up queue, so the bad entries do not come back at the next
  // start.
  runAwaitable(engine->persistQueueNow(false));
  auto saved = store_->loadRecords();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].id, "first");
  EXPECT_EQ(saved[0].infoHashHex, hashOf('a'));
  EXPECT_EQ(saved[1].infoHashHex, hashOf('c'));
}

TEST_F(QueuePersistence, TrackersOfTheStoredTorrentComeFirstWithoutRepeats) {
  auto sample = test::makeSampleTorrent("t", {{{"t.bin"}, 20000}}, 16384, false);
  auto meta = *sample.metainfo;
  // The sample is copied and given a tracker of its own, so that the stored .torrent and the
  // record have one address in common.
  meta.trackerTiers = {{"http://127.0.0.1:1/announce"}};
  auto bytes = meta.serializedTorrentData();
  // Taken from the bytes that are really stored, because the restore will check the torrent under
  // that hash.
  auto key = InfoHash::sha1(TorrentMetainfo::parse(bytes).rawInfoData).hexString();
  store_->ensureDirectories();
  store_->saveTorrentFile(bytes, key);
  auto r = record(key, TorrentStatus::paused);
  r.extraTrackers = {"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"};
  r.bitfieldBase64 = "not base64!";
  store_->saveRecords({r});
  auto engine = make(settings());
  runAwaitable(engine->restorePersistedSessions());
  auto snapshot = runAwaitable(runAwaitable(engine->session(key))->snapshot(0));
  // Three addresses go in and two come out: the shared one keeps its place in tier 0 from the
  // .torrent, and the record's other one follows in the next tier.
  ASSERT_EQ(snapshot.trackers.size(), 2u);
  EXPECT_EQ(snapshot.trackers[0].url, "http://127.0.0.1:1/announce");
  EXPECT_EQ(snapshot.trackers[0].tier, 0);
  EXPECT_EQ(snapshot.trackers[1].url, "http://127.0.0.1:2/announce");
  EXPECT_EQ(snapshot.trackers[1].tier, 1);
  EXPECT_EQ(snapshot.verifiedBytes, 0);  // a malformed bitfield counts as none
}

TEST_F(QueuePersistence, UnchangedQueueIsNotResavedAndAFailedSaveIsRetried) {
  store_->saveRecords({record(hashOf('a'), TorrentStatus::paused)});
  auto engine = make(settings());
  runAwaitable(engine->restorePersistedSessions());
  runAwaitable(engine->persistQueueNow(false));
  // The first save after a restore goes to disk and is remembered; later calls compare the queue
  // with this copy.
  ASSERT_TRUE(runAwaitable(engine->state()).lastPersistedRecords);

  // Deleting the file behind the engine's back makes a write visible: the file comes back only if
  // a save really reached the store.
  std::filesystem::remove(store_->queueFileURL());
  runAwaitable(engine->persistQueueNow(false));
  EXPECT_FALSE(std::filesystem::exists(store_->queueFileURL())) << "an unchanged queue reached the store";
  // The flag forces a write although the queue equals the remembered copy.
  runAwaitable(engine->persistQueueNow(true));
  EXPECT_TRUE(std::filesystem::exists(store_->queueFileURL()));

  // A save that cannot be written is logged and tried again on the next call,
  // though the queue has not changed since. (The first engine stops first, as a
  // program's engine does before the next one starts.)
  runAwaitable(engine->shutdown());
  auto fresh = make(settings());
  runAwaitable(fresh->restorePersistedSessions());
  std::filesystem::remove(store_->queueFileURL());
  // A folder with something in it stands where the queue file belongs, so the write fails whatever
  // permissions the test runs with.
  std::filesystem::create_directories(store_->queueFileURL() / "blocker");
  // Changed through the session, so the engine does not save by itself and the next call is the
  // one that meets the blocked path.
  runAwaitable(runAwaitable(fresh->session(hashOf('a')))->setCategory(TorrentCategory::movies));
  runAwaitable(fresh->persistQueueNow(false));
  // A failed save must not be remembered as done; otherwise the retry below would look unchanged
  // and be skipped.
  EXPECT_FALSE(runAwaitable(fresh->state()).lastPersistedRecords);
  EXPECT_TRUE(logged("storage: Could not save the torrent queue to " + store_->queueFileURL().string()));
  std::filesystem::remove_all(store_->queueFileURL());
  // Not forced, so it writes only because the engine still knows that its last attempt failed.
  runAwaitable(fresh->persistQueueNow(false));
  EXPECT_EQ(store_->loadRecords().size(), 1u);
  EXPECT_TRUE(runAwaitable(fresh->state()).lastPersistedRecords);
  runAwaitable(fresh->shutdown());
}

TEST_F(QueuePersistence, AnEmptyQueueSavesAnEmptyList) {
  auto engine = make(settings());
  // Nothing has been saved yet, so even an empty queue counts as a change and produces a file with
  // an empty list.
  runAwaitable(engine->persistQueueNow(false));
  EXPECT_TRUE(store_->loadQueue().records.empty());
  EXPECT_TRUE(std::filesystem::exists(store_->queueFileURL()));
}

// Completion with a real seed: the queued torrent starts and the queue is saved
// before the interface hears of it; a magnet's .torrent is stored when it resolves;
// the webhook plug-in hears of the completion.
class Completion : public EngineTest {};

TEST_F(Completion, OrderSeenFromOutsideWithALibtorrentSeed) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("done", {{{"done.bin"}, 100000}}, 16384, false, 7);
  swarmtest::SampleSeed seed(sample, dir_ / "seed", "done");
  ASSERT_TRUE(seed.port);
  const auto key = sample.metainfo->infoHash.hexString();

  // A magnet record (no stored .torrent) heads the queue; a second torrent waits behind it.
  auto magnet = record(key, TorrentStatus::downloading);
  auto waiting = record(hashOf('e'), TorrentStatus::queued);
  store_->saveRecords({waiting, magnet});
  auto s = settings();
  // One slot, held by the magnet, so the waiting torrent can start only when the magnet's download
  // has ended.
  s.maxActiveDownloads = 1;
  auto env = environment();
  env.clock = systemClock();
  test::WebhookReceiver receiver;
  const Json pluginConfig = {
      {"webhook-notifier",
       {{"isEnabled", true}, {"values", {{"format", "JSON"}, {"webhookURL", receiver.url("/done")}}}}}};
  // Written before the engine is made, so that the plug-in is already enabled when the engine
  // reads its settings.
  test::writeFile(dir_ / "state" / "plugins-config.json", writeJSON(pluginConfig));

  // What the completion callback saw at the moment it ran. The lock is there because the callback
  // may run on another thread, and the status begins as an error so that a value never filled in
  // cannot pass.
  struct Seen {
    std::mutex lock;
    std::vector<std::string> calls;
    TorrentStatus waitingStatus = TorrentStatus::error;
    std::vector<PersistedTorrentRecord> savedQueue;
  };
  auto seen = std::make_shared<Seen>();
  auto engine = make(s, env);
  // The callback is handed to the engine, so holding the engine strongly inside it could keep the
  // two alive through each other.
  std::weak_ptr<TorrentEngine> weak = engine;
  auto onCompleted = [seen, weak, store = store_, other = hashOf('e')](std::string id, std::string name) -> Task<void> {
    auto e = weak.lock();
    // The status is awaited before the lock is taken: a coroutine may resume on another thread,
    // and a mutex must be released by the thread that locked it.
    auto status = co_await (co_await e->session(other))->currentStatus();
    std::lock_guard guard(seen->lock);
    seen->calls.push_back(id + "|" + name);
    seen->waitingStatus = status;
    // Read from disk inside the callback, so it shows what was already saved when the interface
    // heard, not what was saved later.
    seen->savedQueue = store->loadRecords();
  };
  runAwaitable(engine->start(false, true, onCompleted, nullptr));
  EXPECT_EQ(statusOf(key), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(statusOf(hashOf('e')), TorrentStatus::queued);

  auto session = runAwaitable(engine->session(key));
  // The seed is handed straight to the session, so the test needs no tracker or other discovery to
  // find it.
  runAwaitable(session->injectDiscoveredPeers({DirectPeerEndpoint{"127.0.0.1", *seed.port}}));
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard guard(seen->lock);
    return !seen->calls.empty();
  }, 60s));
  std::lock_guard guard(seen->lock);
  EXPECT_EQ(seen->calls, std::vector<std::string>{magnet.id + "|done"});
  EXPECT_EQ(seen->waitingStatus, TorrentStatus::fetchingMetadata) << "the queued torrent had not started";
  ASSERT_EQ(seen->savedQueue.size(), 2u);
  // The magnet is the second record, and its new state must already be on disk at that moment.
  EXPECT_EQ(seen->savedQueue[1].status, TorrentStatus::seeding);

  auto stored = store_->loadTorrentFile(key);
  ASSERT_TRUE(stored) << "the resolved metadata was not stored";
  // The magnet came with a hash only, so a stored file with the same info hash shows that the
  // metadata fetched from the seed was kept.
  EXPECT_EQ(TorrentMetainfo::parse(*stored).infoHash, sample.metainfo->infoHash);
  EXPECT_EQ(readText(dir_ / "downloads" / sample.metainfo->name).size(), 100000u);

  // The plug-in event runs beside the engine and may arrive after the interface heard.
  ASSERT_TRUE(pumpUntil([&] { return !receiver.requests().empty(); }, 30s));
  auto requests = receiver.requests();
  // Exactly one request: a completion must not be reported twice.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/done");
  auto body = parseJSON(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["event"], "completed");
  EXPECT_EQ(body["hash"], key);
  EXPECT_EQ(body["name"], "done");
  // The plug-in is given the download folder, not the path of the finished file.
  EXPECT_EQ(body["path"], (dir_ / "downloads").string());
}

// Stopped halfway and started again: the queue comes back in its order, only the
// pieces missing from the saved bitfield are fetched, and a finished torrent seeds
// again without downloading anything.
TEST_F(Completion, RestartFetchesOnlyWhatTheSavedBitfieldLacks) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("half", {{{"half.bin"}, 64 * 16384}}, 16384, false, 11);
  auto finished = test::makeSampleTorrent("whole", {{{"whole.bin"}, 3 * 16384}}, 16384, false, 12);
  const auto key = sample.metainfo->infoHash.hexString();
  const auto finishedKey = finished.metainfo->infoHash.hexString();
  const auto total = static_cast<std::int64_t>(sample.content.size());

  auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "half.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  const auto seedStatus = dir_ / "seed.json";
  test::ServerProcess seed({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_limited_seed.py"),
                            torrentPath.string(), (dir_ / "seed").string(), seedStatus.string(), "131072"});
  // Reads one number from the status file the seed keeps writing. A file that is missing, half
  // written or without the field gives -1, so callers can simply poll.
  auto seedValue = [&](const char* field) -> std::int64_t {
    try {
      return parseJSON(readText(seedStatus))[field].get<std::int64_t>();
    } catch (...) {
      return -1;
    }
  };
  ASSERT_TRUE(pumpUntil([&] { return seedValue("port") > 0; }, 30s));
  const auto seedPort = static_cast<std::uint16_t>(seedValue("port"));

  store_->ensureDirectories();
  store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
  store_->saveTorrentFile(finished.metainfo->serializedTorrentData(), finishedKey);
  test::writeSampleFiles(finished, dir_ / "downloads");
  // The finished torrent claims its three pieces and a matching download count; the count is
  // compared at the end to show that nothing was fetched for it.
  auto done = record(finishedKey, TorrentStatus::seeding);
  done.bitfieldBase64 = base64Encode(swarmtest::allPieces(3));
  done.totalDownloadedBytes = 3 * 16384;
  store_->saveRecords({done, record(key, TorrentStatus::downloading)});
  auto env = environment();
  env.clock = systemClock();

  // One life of the engine: restore and start, connect the seed, wait for the given condition,
  // then shut down and drop it. The second run therefore knows only what the first left on disk.
  auto run = [&](auto until) {
    auto engine = make(settings(), env);
    runAwaitable(engine->start(false, true, nullptr, nullptr));
    EXPECT_EQ(runAwaitable(engine->state()).sessionOrder, (std::vector<std::string>{finishedKey, key}));
    EXPECT_EQ(statusOf(finishedKey), TorrentStatus::seeding);
    auto session = runAwaitable(engine->session(key));
    runAwaitable(session->injectDiscoveredPeers({DirectPeerEndpoint{"127.0.0.1", seedPort}}));
    EXPECT_TRUE(pumpUntil([&] { return until(runAwaitable(session->snapshot(0))); }, 90s));
    runAwaitable(engine->shutdown());
    engine_.reset();
  };
  // A third of 1048576 bytes is 349525, and verified data grows by whole pieces, so the first run
  // stops at 22 pieces or a few more.
  run([&](const TorrentSnapshot& s) { return s.verifiedBytes >= total / 3; });
  auto saved = store_->loadRecords();
  ASSERT_EQ(saved.size(), 2u);
  ASSERT_TRUE(saved[1].bitfieldBase64);
  std::int64_t savedPieces = 0;
  const auto bitfield = base64Decode(*saved[1].bitfieldBase64).value_or(Bytes{});
  // Each piece is one bit, so adding up the set bits gives the number of pieces saved; an
  // undecodable bitfield gives 0 and fails the next check.
  for (auto byte : bitfield) savedPieces += __builtin_popcount(byte);
  ASSERT_GT(savedPieces, 0);
  // If all 64 pieces were saved, the second run would have nothing to fetch and the comparison
  // below would prove nothing.
  ASSERT_LT(savedPieces, 64);
  // The seed reports its counter with a lag: read it once it has settled.
  std::int64_t uploadedBefore = -1;
  // Ends when two readings a second apart agree, or after 20 seconds. The last value is the
  // baseline for the second run; taken too early, it would count bytes of the first run as fetched
  // again.
  pumpUntil([&] {
    auto now = seedValue("uploaded");
    if (now == uploadedBefore) return true;
    uploadedBefore = now;
    std::this_thread::sleep_for(1s);
    return false;
  }, 20s);

  run([&](const TorrentSnapshot& s) { return s.status == TorrentStatus::seeding; });
  const auto fetchedAfter = seedValue("uploaded") - uploadedBefore;
  // With 22 pieces saved, 42 are missing, which is 42 * 16384 = 688128 bytes.
  const auto missing = (64 - savedPieces) * 16384;
  // Pieces that were only partly in when the engine stopped are fetched again whole.
  EXPECT_LE(fetchedAfter, missing + 8 * 16384) << savedPieces << " pieces were saved";
  // A full download would be 1048576 bytes. Staying below 917504, eight pieces less, is possible
  // only if saved pieces were used.
  EXPECT_LT(fetchedAfter, total - 8 * 16384) << "the saved pieces were fetched again";
  EXPECT_EQ(readText(dir_ / "downloads" / sample.metainfo->name).size(), static_cast<std::size_t>(total));
  auto finishedRecord = store_->loadRecords().at(0);
  EXPECT_EQ(finishedRecord.status, TorrentStatus::seeding);
  // Still the three pieces from the original record, after two starts.
  EXPECT_EQ(finishedRecord.totalDownloadedBytes, 3 * 16384);
}

TEST_F(Completion, ReportsForUnknownSessionsChangeNothing) {
  auto engine = make(settings());
  // A report may name a torrent that has no session; both calls must return quietly and must not
  // cause a save.
  runAwaitable(engine->handleSessionCompleted("nobody", "x"));
  runAwaitable(engine->handleSessionRatioReached("nobody"));
  EXPECT_FALSE(runAwaitable(engine->state()).lastPersistedRecords);
}

}  // namespace
}  // namespace zarn
