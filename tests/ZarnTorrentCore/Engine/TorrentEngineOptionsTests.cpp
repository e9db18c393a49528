/*
 * Drives the engine's per-torrent options, queue moves, tracker edits, export and peer bans, and
 * checks each one both in the running engine and in what reaches the store. Most tests save
 * records first, then build an engine that restores them without being started, call one operation
 * at a time and read the saved record back from disk. Torrents with metadata are made by the
 * external mktorrent program, and the others are bare records known only by their hash. The ban
 * test is the exception: it starts the engine fully and connects it to a separate libtorrent
 * process. Tests that depend on an outside program skip themselves when it is not installed.
 */
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"

namespace zarn {
namespace optionstest {

using namespace enginetest;
using Direction = TorrentQueueMoveDirection;

class Options : public EngineTest {
 protected:
  // The records have to be in the store before the restore, which is where the engine reads them
  // from. The engine is not started, so a test sees only the effects of the restore and of its own
  // calls.
  std::shared_ptr<TorrentEngine> restore(const std::vector<PersistedTorrentRecord>& records, TorrentSettings s) {
    store_->saveRecords(records);
    auto engine = make(std::move(s));
    runAwaitable(engine->restorePersistedSessions());
    return engine;
  }

  // A .torrent made by mktorrent over two files, stored in the state folder; its record.
  PersistedTorrentRecord madeByMktorrent(const std::string& name, bool isPrivate, std::filesystem::path* file = nullptr) {
    // The two files hold 40000 + 9000 = 49000 bytes. With mktorrent's -l 15 a piece is 2^15 =
    // 32768 bytes, so the torrent has two pieces and the second one spans both files.
    const auto content = dir_ / ("content-" + name) / name;
    std::filesystem::create_directories(content / "sub");
    test::writeFile(content / "a.bin", std::string(40000, 'a'));
    test::writeFile(content / "sub" / "b.bin", std::string(9000, 'b'));
    const auto path = dir_ / (name + ".torrent");
    std::vector<std::string> argv{"mktorrent", "-l", "15", "-c", "made for a test", "-a",
                                  "http://127.0.0.1:1/announce", "-a", "http://127.0.0.1:2/announce"};
    // The private flag is part of the info dictionary, so it also changes the info hash.
    if (isPrivate) argv.push_back("-p");
    argv.insert(argv.end(), {"-o", path.string(), content.string()});
    auto made = test::runProgram(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const auto bytes = *readFileBytes(path);
    // The hash depends on what mktorrent wrote, so the key is computed from the finished file and
    // cannot be a constant.
    const auto key = TorrentMetainfo::parse(bytes).infoHash.hexString();
    store_->ensureDirectories();
    store_->saveTorrentFile(bytes, key);
    if (file) *file = path;
    auto r = record(key, TorrentStatus::paused);
    r.displayName = name;
    return r;
  }

  // Gives nothing when the file cannot be opened, which differs from an empty file: that gives an
  // empty byte string.
  static std::optional<Bytes> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // transmission-show's account of a .torrent, less the line naming the file itself.
  static std::string shown(const std::filesystem::path& torrent) {
    auto r = test::runProgram({"transmission-show", torrent.string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    std::istringstream in(r.output);
    std::string line, out;
    while (std::getline(in, line)) {
      // Only a line that begins with the label is dropped, since the two files compared have
      // different paths; the rest of the output must match.
      if (line.rfind("File: ", 0) != 0) out += line + "\n";
    }
    return out;
  }

  // Reads the queue from disk on each call, so it shows what was really saved and not what the
  // engine holds in memory. A missing key throws and so fails the test.
  PersistedTorrentRecord savedRecord(const std::string& key) {
    for (const auto& r : store_->loadRecords()) {
      if (r.infoHashHex == key) return r;
    }
    throw std::runtime_error("no saved record " + key);
  }

  // Asks the live session, in the order the session lists its trackers; comparing this with
  // savedRecord shows whether memory and disk agree.
  std::vector<std::string> trackerURLs(const std::string& key) {
    std::vector<std::string> urls;
    for (const auto& t : runAwaitable(runAwaitable(engine_->session(key))->snapshot(0)).trackers) urls.push_back(t.url);
    return urls;
  }
};

TEST_F(Options, QueueMovesAndWhatIsSaved) {
  const auto a = hashOf('a'), b = hashOf('b'), c = hashOf('c');
  struct Case {
    std::string key;
    Direction direction;
    std::vector<std::string> expected;
  };
  // The top of the queue is the last index and the bottom is index 0. So A to the top turns A, B,
  // C into B, C, A, while A up only swaps it with B and gives B, A, C. Moves past either end, such
  // as C up or A down, leave the order as it was.
  const Case cases[] = {
      {a, Direction::top, {b, c, a}},    {c, Direction::up, {a, b, c}},    {c, Direction::down, {a, c, b}},
      {b, Direction::bottom, {b, a, c}}, {a, Direction::down, {a, b, c}}, {a, Direction::up, {b, a, c}},
      {c, Direction::top, {a, b, c}},    {c, Direction::bottom, {c, a, b}},
  };
  for (const auto& k : cases) {
    auto engine = restore({record(a, TorrentStatus::paused), record(b, TorrentStatus::paused),
                           record(c, TorrentStatus::paused)},
                          settings());
    runAwaitable(engine->moveTorrentInQueue(k.key, k.direction));
    EXPECT_EQ(runAwaitable(engine->state()).sessionOrder, k.expected) << k.key[0] << " " << rawValue(k.direction);
    std::vector<std::string> saved;
    for (const auto& r : store_->loadRecords()) saved.push_back(r.infoHashHex);
    EXPECT_EQ(saved, k.expected) << k.key[0] << " " << rawValue(k.direction);
    // The engine stops before the next round writes a new starting queue to the same store.
    runAwaitable(engine->shutdown());
  }

  // A key not in the order, or an order of one, changes and saves nothing.
  auto engine = restore({record(a, TorrentStatus::paused)}, settings());
  for (auto direction : allTorrentQueueMoveDirections) {
    runAwaitable(engine->moveTorrentInQueue(a, direction));
    runAwaitable(engine->moveTorrentInQueue(b, direction));
  }
  // The restore alone does not count as a save, so an empty value here means that none of the
  // moves above reached the store.
  EXPECT_FALSE(runAwaitable(engine->state()).lastPersistedRecords);
}

// The queue limits start waiting torrents from the head of the queue (its last index),
// so a move decides which one takes the next free slot.
TEST_F(Options, QueueMoveDecidesWhichWaitingTorrentStarts) {
  const auto a = hashOf('a'), b = hashOf('b'), c = hashOf('c');
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, Direction>> move;
    std::string starts, waits;
  };
  // The starting order is A, B, C with C running, so B is nearer the head and goes next when
  // nothing is moved. The other three rows each place A nearer the head than B: B, C, A for the
  // first and B, A, C for the last two.
  const Case cases[] = {
      {"no move", std::nullopt, b, a},
      {"A to the top", std::pair{a, Direction::top}, a, b},
      {"B to the bottom", std::pair{b, Direction::bottom}, a, b},
      {"A up", std::pair{a, Direction::up}, a, b},
  };
  for (const auto& k : cases) {
    auto s = settings();
    s.maxActiveDownloads = 1;
    auto engine = restore({record(a, TorrentStatus::queued), record(b, TorrentStatus::queued),
                           record(c, TorrentStatus::downloading)},
                          s);
    // C has no metadata, so running means fetching it; that already fills the only download slot.
    ASSERT_EQ(statusOf(c), TorrentStatus::fetchingMetadata);
    if (k.move) runAwaitable(engine->moveTorrentInQueue(k.move->first, k.move->second));
    // A move alone must not start anything while the slot is taken.
    EXPECT_EQ(statusOf(a), TorrentStatus::queued) << k.name;
    EXPECT_EQ(statusOf(b), TorrentStatus::queued) << k.name;
    // Pausing frees the slot, and the engine must refill it within this call, because nothing else
    // here asks it to apply the limits.
    runAwaitable(engine->pauseTorrent(c));
    EXPECT_EQ(statusOf(k.starts), TorrentStatus::fetchingMetadata) << k.name;
    EXPECT_EQ(statusOf(k.waits), TorrentStatus::queued) << k.name;
    runAwaitable(engine->shutdown());
  }
}

TEST_F(Options, TorrentOptionsReachTheSavedRecord) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent is not installed";
  auto withMetadata = madeByMktorrent("options", false);
  const auto key = withMetadata.infoHashHex;
  const auto magnet = hashOf('d');
  auto engine = restore({withMetadata, record(magnet, TorrentStatus::paused)}, settings());

  runAwaitable(engine->setSequentialMode(key, true));
  runAwaitable(engine->setCategory(key, TorrentCategory::movies));
  // Zero means no limit and is saved as an absent value, not as the number 0.
  runAwaitable(engine->setTorrentSpeedLimits(key, 5000, 0));
  auto r = savedRecord(key);
  EXPECT_TRUE(r.isSequential);
  EXPECT_EQ(r.category, TorrentCategory::movies);
  EXPECT_EQ(r.downloadLimitBytesPerSec, 5000);
  EXPECT_FALSE(r.uploadLimitBytesPerSec);
  // A negative limit counts as none too. The call replaces both directions at once, so the earlier
  // 5000 is gone and not kept beside the new upload limit.
  runAwaitable(engine->setTorrentSpeedLimits(key, -1, 7000));
  r = savedRecord(key);
  EXPECT_FALSE(r.downloadLimitBytesPerSec);
  EXPECT_EQ(r.uploadLimitBytesPerSec, 7000);
  runAwaitable(engine->setTorrentSpeedLimits(key, std::nullopt, std::nullopt));
  EXPECT_FALSE(savedRecord(key).uploadLimitBytesPerSec);

  // With metadata the files are known, so the one call is saved as an entry for each of the two
  // file indexes.
  runAwaitable(engine->setAllFilePriorities(key, FilePriority::high));
  EXPECT_EQ(savedRecord(key).filePriorities,
            (std::map<std::int64_t, FilePriority>{{0, FilePriority::high}, {1, FilePriority::high}}));
  runAwaitable(engine->setFilePriority(key, 1, FilePriority::skip));
  EXPECT_EQ(savedRecord(key).filePriorities.at(1), FilePriority::skip);

  // Without metadata one file's priority is kept for later; all at once changes nothing.
  runAwaitable(engine->setAllFilePriorities(magnet, FilePriority::high));
  EXPECT_TRUE(savedRecord(magnet).filePriorities.empty());
  // Index 3 cannot be checked against a file list yet, so it is accepted and saved as given.
  runAwaitable(engine->setFilePriority(magnet, 3, FilePriority::low));
  EXPECT_EQ(savedRecord(magnet).filePriorities, (std::map<std::int64_t, FilePriority>{{3, FilePriority::low}}));
  // With no file list there is nothing to apply this to, and it must not overwrite the one
  // priority already waiting.
  runAwaitable(engine->setAllFilePriorities(magnet, FilePriority::skip));
  EXPECT_EQ(savedRecord(magnet).filePriorities, (std::map<std::int64_t, FilePriority>{{3, FilePriority::low}}));
}

TEST_F(Options, TrackerEditsAndCatalogueBoosters) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent is not installed";
  auto open = madeByMktorrent("open", false);
  auto closed = madeByMktorrent("closed", true);
  auto engine = restore({open, closed}, settings());
  const auto key = open.infoHashHex;
  const std::vector<std::string> own{"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"};
  ASSERT_EQ(trackerURLs(key), own);

  struct Step {
    const char* url;
    std::vector<std::string> extra;  // beyond the .torrent's own
  };
  // The steps build on each other, and each row lists what has been added so far. Whitespace
  // around an address is trimmed, a blank one is ignored, and one already present is not added
  // again, whether it came from the .torrent or from an earlier step.
  const Step adds[] = {
      {"  http://127.0.0.1:5/announce\n", {"http://127.0.0.1:5/announce"}},
      {" \t\n", {"http://127.0.0.1:5/announce"}},
      {"http://127.0.0.1:2/announce", {"http://127.0.0.1:5/announce"}},
      {"http://127.0.0.1:5/announce", {"http://127.0.0.1:5/announce"}},
      {"udp://127.0.0.1:6/announce", {"http://127.0.0.1:5/announce", "udp://127.0.0.1:6/announce"}},
  };
  for (const auto& step : adds) {
    runAwaitable(engine->addTracker(key, step.url));
    auto expected = own;
    expected.insert(expected.end(), step.extra.begin(), step.extra.end());
    EXPECT_EQ(trackerURLs(key), expected) << step.url;
    // After an edit the saved list holds the .torrent's own trackers as well as the added ones.
    EXPECT_EQ(savedRecord(key).extraTrackers, expected) << step.url;
  }
  auto snapshot = runAwaitable(runAwaitable(engine->session(key))->snapshot(0));
  EXPECT_EQ(snapshot.trackers[2].tier, 2);  // each added tracker in a tier of its own
  EXPECT_EQ(snapshot.trackers[3].tier, 3);

  // With the queue file deleted, its absence after the next call proves that a removal that finds
  // nothing also saves nothing.
  std::filesystem::remove(store_->queueFileURL());
  EXPECT_FALSE(runAwaitable(engine->removeTracker(key, "http://127.0.0.1:9/announce")));
  EXPECT_FALSE(std::filesystem::exists(store_->queueFileURL()));
  EXPECT_TRUE(runAwaitable(engine->removeTracker(key, " http://127.0.0.1:5/announce ")));
  // A tracker from the .torrent itself can be removed as well, and the saved list must no longer
  // hold it.
  EXPECT_TRUE(runAwaitable(engine->removeTracker(key, "http://127.0.0.1:1/announce")));
  const std::vector<std::string> left{"http://127.0.0.1:2/announce", "udp://127.0.0.1:6/announce"};
  EXPECT_EQ(trackerURLs(key), left);
  EXPECT_EQ(savedRecord(key).extraTrackers, left);

  // The catalogue's public trackers; a second boost finds them all present, and a
  // private torrent takes none.
  const auto boosters = runAwaitable(engine->searchEngine()->discoverCatalogState()).publicTrackers;
  // With an empty catalogue the counts below would be zero for any reason, so the test needs at
  // least one entry.
  ASSERT_FALSE(boosters.empty());
  // The result is the number of trackers really added; here that is the whole catalogue, as none
  // of it was in the list before.
  EXPECT_EQ(runAwaitable(engine->boostTrackersFromCatalog(key)), static_cast<std::int64_t>(boosters.size()));
  auto expected = left;
  expected.insert(expected.end(), boosters.begin(), boosters.end());
  EXPECT_EQ(trackerURLs(key), expected);
  EXPECT_EQ(savedRecord(key).extraTrackers, expected);
  EXPECT_EQ(runAwaitable(engine->boostTrackersFromCatalog(key)), 0);
  // This torrent was made with the private flag, so its tracker list must stay exactly as
  // mktorrent wrote it.
  EXPECT_EQ(runAwaitable(engine->boostTrackersFromCatalog(closed.infoHashHex)), 0);
  EXPECT_EQ(trackerURLs(closed.infoHashHex), own);
}

TEST_F(Options, ExportGivesWhatTransmissionShowSeesInTheOriginal) {
  if (!test::haveProgram("mktorrent") || !test::haveProgram("transmission-show")) {
    GTEST_SKIP() << "mktorrent or transmission-show is not installed";
  }
  std::filesystem::path original;
  auto made = madeByMktorrent("export", false, &original);
  const auto key = made.infoHashHex;
  const auto magnet = hashOf('d');
  auto engine = restore({made, record(magnet, TorrentStatus::paused)}, settings());
  // Rebuilt from the metadata, so a missing stored file does not matter.
  store_->deleteTorrentFile(key);

  auto exported = runAwaitable(engine->exportTorrentData(key));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->name, "export");
  const auto out = dir_ / "exported.torrent";
  test::writeFile(out, std::string(exported->data.begin(), exported->data.end()));
  EXPECT_EQ(shown(out), shown(original));
  // Comparing two outputs would also pass if both were empty, so this checks for a known line, and
  // that the creator field outlives the export.
  EXPECT_NE(shown(out).find("Created by: mktorrent"), std::string::npos);

  // Without metadata: the stored file as it is, named as the torrent shows.
  EXPECT_FALSE(runAwaitable(engine->exportTorrentData(magnet)));
  // These two bytes are an empty bencoded dictionary with no info part. Getting them back
  // unchanged shows that the stored file is passed on without being rebuilt.
  const Bytes stored{'d', 'e'};
  store_->saveTorrentFile(stored, magnet);
  exported = runAwaitable(engine->exportTorrentData(magnet));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->name, "torrent dddd");
  EXPECT_EQ(exported->data, stored);
  EXPECT_FALSE(runAwaitable(engine->state()).lastPersistedRecords);
}

// A ban closes the live connection of an independent peer in every torrent, keeps it
// out, and clearing the bans lets it in again.
TEST_F(Options, BanClosesALiveLibtorrentPeer) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("live", {{{"live.bin"}, 128 * 16384}}, 16384, false, 21);
  const auto key = sample.metainfo->infoHash.hexString();
  auto torrentPath = swarmtest::writeTorrentFile(sample, dir_ / "live.torrent");
  test::writeSampleFiles(sample, dir_ / "seed");
  const auto seedStatus = dir_ / "seed.json";
  // Slow, so the download is still running when the ban comes.
  test::ServerProcess seed({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_limited_seed.py"),
                            torrentPath.string(), (dir_ / "seed").string(), seedStatus.string(), "16384"});
  auto seedPort = swarmtest::waitForStatusPort(seedStatus);
  ASSERT_TRUE(seedPort);

  store_->ensureDirectories();
  store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
  // The second torrent is paused and has no connections, so the ban also passes over a torrent
  // where there is nothing to close.
  store_->saveRecords({record(key, TorrentStatus::downloading), record(hashOf('d'), TorrentStatus::paused)});
  auto env = environment();
  env.clock = systemClock();
  auto engine = make(settings(), env);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  auto session = runAwaitable(engine->session(key));
  auto connected = [&] { return runAwaitable(session->snapshot(0)).connectedPeers; };
  runAwaitable(engine->injectDirectPeer(key, {"127.0.0.1", *seedPort}));
  // The ban has to meet a live connection; without this wait it could pass by merely blocking an
  // address nobody was using.
  ASSERT_TRUE(pumpUntil([&] { return connected() == 1; }, 60s));

  // A blank host is ignored without a log line, which the exact list of security lines below
  // confirms.
  runAwaitable(engine->banPeerHost(" \n", "nothing"));
  runAwaitable(engine->banPeerHost("  127.0.0.1\n", "by hand"));
  // Read at once and without polling, so the connection must already be closed when the ban call
  // returns.
  EXPECT_EQ(connected(), 0);
  EXPECT_TRUE(runAwaitable(Probe::blocklist(*engine)->isBlocked("127.0.0.1")));
  std::vector<std::string> security;
  for (const auto& line : logLines()) {
    if (line.rfind("security: ", 0) == 0) security.push_back(line);
  }
  EXPECT_EQ(security,
            std::vector<std::string>{"security: Banned peer host 127.0.0.1 (disconnected 1 active connection(s))"});

  // Despite its name, this call also lifts a ban that was set by hand.
  runAwaitable(engine->clearAutoBannedPeers());
  EXPECT_TRUE(logged("security: Cleared auto-banned peer list"));
  EXPECT_FALSE(runAwaitable(Probe::blocklist(*engine)->isBlocked("127.0.0.1")));
  // The peer is offered again by the test, so the reconnection does not depend on the engine
  // remembering an address it had banned.
  runAwaitable(engine->injectDirectPeer(key, {"127.0.0.1", *seedPort}));
  EXPECT_TRUE(pumpUntil([&] { return connected() == 1; }, 60s)) << "the peer was kept out after the bans were cleared";
}

}  // namespace optionstest
}  // namespace zarn
