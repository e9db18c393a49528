#include <fcntl.h>

#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

namespace zarn {
namespace telemetrytest {

using namespace enginetest;
using SessionProbe = TorrentSwarmSessionProbe;

class TelemetryTest : public EngineTest {
 protected:
  // A sleep lock that is a plain descriptor, counted each time one is taken.
  TorrentEngineEnvironment countingSleepLock() {
    auto env = environment();
    env.acquireSleepLock = [taken = sleepLocksTaken_] {
      ++*taken;
      return FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    };
    return env;
  }

  // The queue holds these records in this order; the engine restores them without starting any.
  std::shared_ptr<TorrentEngine> engineWith(const std::vector<std::string>& hashes, TorrentSettings s,
                                            TorrentEngineEnvironment env) {
    std::vector<PersistedTorrentRecord> records;
    for (const auto& hash : hashes) records.push_back(record(hash, TorrentStatus::paused));
    (void)store_->saveRecords(records);
    auto engine = make(std::move(s), std::move(env));
    runAwaitable(engine->restorePersistedSessions());
    return engine;
  }
  std::shared_ptr<TorrentSwarmSession> sessionOf(const std::string& key) {
    auto session = runAwaitable(engine_->session(key));
    if (!session) throw std::runtime_error("no session " + key);
    return session;
  }
  // Gives each session a measured rate: its down and up bytes over one second of the clock.
  void setRates(const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>& rates) {
    for (const auto& [key, down, up] : rates) {
      auto session = sessionOf(key);
      runAwaitable(session->peerDidDownloadBytes("peer", down));
      runAwaitable(session->peerDidUploadBytes("peer", up));
    }
    clock_->advance(std::chrono::seconds(1));
    for (const auto& rate : rates) SessionProbe::sample(*sessionOf(std::get<0>(rate)), clock_->now());
  }

  std::shared_ptr<std::atomic<int>> sleepLocksTaken_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(TelemetryTest, TorrentsFollowTheQueueOrderWithPositionsFromItsEnd) {
  struct Case {
    std::vector<char> order;    // the queue order; a digit outside `sessions` has no session
    std::vector<char> sessions;
    std::vector<std::pair<char, std::int64_t>> expected;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, {'a', 'b', 'c'}, {{'a', 3}, {'b', 2}, {'c', 1}}},
      {{'a', 'x', 'c'}, {'a', 'c'}, {{'a', 3}, {'c', 1}}},
      {{'c', 'a'}, {'a', 'c'}, {{'c', 2}, {'a', 1}}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> hashes, order;
    for (char d : c.sessions) hashes.push_back(hashOf(d));
    for (char d : c.order) order.push_back(hashOf(d));
    auto engine = engineWith(hashes, settings(), environment());
    Probe::setSessionOrder(*engine, order);
    auto t = runAwaitable(engine->telemetrySnapshot());
    ASSERT_EQ(t.torrents.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(t.torrents[i].infoHashHex, hashOf(c.expected[i].first)) << i;
      EXPECT_EQ(t.torrents[i].queuePosition, c.expected[i].second) << i;
    }
    runAwaitable(engine->shutdown());
  }
}

// The sessions are read a batch at a time: a queue of several batches, with a key that has
// no session, still lists each torrent once, in order, each with its own snapshot.
TEST_F(TelemetryTest, AQueueOfSeveralReadingBatchesListsEveryTorrentWithItsOwnSnapshot) {
  std::vector<std::string> hashes, order;
  for (int i = 0; i < 75; ++i) {
    char head[5];
    std::snprintf(head, sizeof head, "%04x", i + 1);
    const auto hash = head + std::string(36, '0');
    order.push_back(hash);
    if (i != 40) hashes.push_back(hash);
  }
  auto engine = engineWith(hashes, settings(), environment());
  Probe::setSessionOrder(*engine, order);
  auto t = runAwaitable(engine->telemetrySnapshot());
  ASSERT_EQ(t.torrents.size(), hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const auto at = std::find(order.begin(), order.end(), hashes[i]) - order.begin();
    EXPECT_EQ(t.torrents[i].infoHashHex, hashes[i]) << i;
    EXPECT_EQ(t.torrents[i].queuePosition, static_cast<std::int64_t>(order.size()) - at) << i;
    EXPECT_EQ(t.torrents[i].id, "id-" + hashes[i].substr(0, 4)) << i;
  }
  runAwaitable(engine->shutdown());
}

TEST_F(TelemetryTest, TotalsAndHistoriesKeepTheLastSixtySamples) {
  auto engine = engineWith({hashOf('a'), hashOf('b')}, settings(), environment());
  auto first = runAwaitable(engine->telemetrySnapshot());
  // Nothing moves yet: a zero sample pushes out one of the sixty zeros.
  EXPECT_EQ(first.totalDownloadSpeedBytesPerSec, 0);
  EXPECT_EQ(first.downloadHistory, std::vector<double>(60, 0.0));

  for (char d : {'a', 'b'}) SessionProbe::setStatus(*sessionOf(hashOf(d)), TorrentStatus::downloading);
  setRates({{hashOf('a'), 4000, 1000}, {hashOf('b'), 2000, 500}});
  SessionProbe::addActivePeer(*sessionOf(hashOf('a')), "p1", "127.0.0.2");
  SessionProbe::addActivePeer(*sessionOf(hashOf('b')), "p2", "127.0.0.3");
  SessionProbe::addActivePeer(*sessionOf(hashOf('b')), "p3", "127.0.0.4");
  auto moving = runAwaitable(engine->telemetrySnapshot());
  EXPECT_EQ(moving.totalDownloadSpeedBytesPerSec, 6000);
  EXPECT_EQ(moving.totalUploadSpeedBytesPerSec, 1500);
  EXPECT_EQ(moving.totalConnectedPeers, 3);
  ASSERT_EQ(moving.downloadHistory.size(), 60u);
  EXPECT_EQ(moving.downloadHistory.back(), 6000);
  EXPECT_EQ(moving.uploadHistory.back(), 1500);

  // Paused again: the rest of the samples are zeros. After 61 calls the moving sample is
  // the oldest one left; after 62 it is gone too.
  for (char d : {'a', 'b'}) SessionProbe::setStatus(*sessionOf(hashOf(d)), TorrentStatus::paused);
  EngineTelemetrySnapshot t;
  for (int call = 3; call <= 61; ++call) t = runAwaitable(engine->telemetrySnapshot());
  ASSERT_EQ(t.downloadHistory.size(), 60u);
  ASSERT_EQ(t.uploadHistory.size(), 60u);
  EXPECT_EQ(t.downloadHistory.front(), 6000);
  EXPECT_EQ(t.uploadHistory.front(), 1500);
  EXPECT_EQ(std::count(t.downloadHistory.begin(), t.downloadHistory.end(), 0.0), 59);
  t = runAwaitable(engine->telemetrySnapshot());
  EXPECT_EQ(t.downloadHistory, std::vector<double>(60, 0.0));
  EXPECT_EQ(t.uploadHistory, std::vector<double>(60, 0.0));
}

TEST_F(TelemetryTest, TheSleepGuardIsHeldOnlyWhileATorrentIsActiveAndTheSettingIsOn) {
  struct Case {
    const char* name;
    std::vector<TorrentStatus> statuses;
    bool preventSleep;
    bool held;
  };
  const Case cases[] = {
      {"paused and queued", {TorrentStatus::paused, TorrentStatus::queued}, true, false},
      {"only seeding", {TorrentStatus::seeding, TorrentStatus::paused}, true, true},
      {"checking", {TorrentStatus::checking}, true, true},
      {"downloading, setting off", {TorrentStatus::downloading}, false, false},
      {"completed and failed", {TorrentStatus::completed, TorrentStatus::error}, true, false},
      {"no torrents", {}, true, false},
  };
  for (const auto& c : cases) {
    *sleepLocksTaken_ = 0;
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) hashes.push_back(hashOf(static_cast<char>('a' + i)));
    auto s = settings();
    s.preventSystemSleep = c.preventSleep;
    auto engine = engineWith(hashes, s, countingSleepLock());
    // A lock held from before is given back when nothing is active.
    engine->sleepGuard().update(true);
    for (std::size_t i = 0; i < hashes.size(); ++i) SessionProbe::setStatus(*sessionOf(hashes[i]), c.statuses[i]);
    auto t = runAwaitable(engine->telemetrySnapshot());
    EXPECT_EQ(t.sleepGuardActive, c.held) << c.name;
    EXPECT_EQ(engine->sleepGuard().isActive(), c.held) << c.name;
    runAwaitable(engine->telemetrySnapshot());
    EXPECT_EQ(*sleepLocksTaken_, 1) << c.name;  // repeated calls take no second lock
    runAwaitable(engine->shutdown());
  }
}

// Without a bus or logind no lock can be had: the poll asks again after a minute, not at
// every pass, and at once when transfers stop and start again.
TEST_F(TelemetryTest, ASleepLockThatCannotBeTakenIsAskedForAgainOnlyAfterAMinute) {
  auto env = environment();
  auto tries = std::make_shared<std::atomic<int>>(0);
  env.acquireSleepLock = [tries] {
    ++*tries;
    return FileDescriptor();
  };
  auto s = settings();
  s.preventSystemSleep = true;
  const auto a = hashOf('a');
  auto engine = engineWith({a}, s, env);
  SessionProbe::setStatus(*sessionOf(a), TorrentStatus::seeding);
  const std::pair<std::chrono::seconds, int> passes[] = {{0s, 1}, {1s, 1}, {58s, 1}, {1s, 2}, {1s, 2}};
  for (const auto& [wait, expected] : passes) {
    clock_->advance(wait);
    EXPECT_FALSE(runAwaitable(engine->telemetrySnapshot()).sleepGuardActive);
    EXPECT_EQ(*tries, expected) << wait.count();
  }
  SessionProbe::setStatus(*sessionOf(a), TorrentStatus::paused);
  runAwaitable(engine->telemetrySnapshot());
  SessionProbe::setStatus(*sessionOf(a), TorrentStatus::seeding);
  runAwaitable(engine->telemetrySnapshot());
  EXPECT_EQ(*tries, 3);
  runAwaitable(engine->shutdown());
}

TEST_F(TelemetryTest, EngineFieldsAreReported) {
  auto s = settings();
  std::ofstream(dir_ / "list.p2p") << "bad:10.0.0.0-10.0.0.255\nworse:192.168.1.0-192.168.1.9\n";
  s.blocklistFilePath = (dir_ / "list.p2p").string();
  s.boundNetworkInterface = "";
  s.altSpeedEnabled = true;
  auto engine = make(s);
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  runAwaitable(Probe::blocklist(*engine)->banHost("198.51.100.4", "test"));
  EXPECT_TRUE(runAwaitable(Probe::blocklist(*engine)->isBlocked("10.0.0.9")));

  auto t = runAwaitable(engine->telemetrySnapshot());
  auto state = runAwaitable(engine->state());
  EXPECT_EQ(t.listeningPort, state.listeningPort);
  EXPECT_NE(t.listeningPort, 0);
  EXPECT_EQ(t.streamServerPort, state.streamServerPort);
  EXPECT_NE(t.streamServerPort, 0);
  EXPECT_FALSE(t.mappedExternalPort);
  EXPECT_FALSE(t.portMappingMethod);
  EXPECT_EQ(t.dhtNodeCount, 0);
  EXPECT_EQ(t.diskCacheStats.maxCacheBytes, 64 * 1'048'576);
  EXPECT_EQ(t.vpnBoundInterface, std::optional<std::string>(""));
  EXPECT_TRUE(t.vpnInterfaceOnline);
  EXPECT_FALSE(t.activeProxyLabel);
  EXPECT_FALSE(t.activeProxyStrictShield);
  EXPECT_EQ(t.activePluginsCount, runAwaitable(engine->pluginManager()->activePluginsCount()));
  EXPECT_EQ(t.blockedIPRulesCount, 2);
  EXPECT_EQ(t.autoBannedPeersCount, 1);
  EXPECT_EQ(t.blockedPeerAttempts, 1);
  EXPECT_TRUE(t.torrents.empty());
  // The alternative-speed switch is not the schedule.
  EXPECT_FALSE(t.scheduleTurtleActive);

  // Equal hours open the window all day.
  s.speedSchedule = SpeedScheduleConfig(true, 5, 5);
  runAwaitable(engine->updateSettings(s));
  EXPECT_TRUE(runAwaitable(engine->telemetrySnapshot()).scheduleTurtleActive);

  // A proxy plug-in on: its route, shield, the plug-in count and the exit address, as
  // the plug-ins answer them one by one.
  auto plugins = engine->pluginManager();
  runAwaitable(plugins->updatePluginConfig("socks5-http-proxy", {{"port", "1081"}, {"strictNoUDP", "true"}}, {}));
  runAwaitable(plugins->setPluginEnabled("socks5-http-proxy", true));
  runAwaitable(plugins->recordExitIP("203.0.113.7"));
  const auto proxy = runAwaitable(plugins->activeProxyConfig());
  ASSERT_TRUE(proxy);
  const auto withProxy = runAwaitable(engine->telemetrySnapshot());
  EXPECT_EQ(withProxy.activeProxyLabel, proxy->displayLabel());
  EXPECT_TRUE(withProxy.activeProxyStrictShield);
  EXPECT_EQ(withProxy.activePluginsCount, runAwaitable(plugins->activePluginsCount()));
  EXPECT_EQ(withProxy.activePluginsCount, t.activePluginsCount + 1);
  EXPECT_EQ(withProxy.detectedExitIP, std::optional<std::string>("203.0.113.7"));
}

TEST_F(TelemetryTest, AnIdlePassVisitsNoSessionAndEveryShownChangeIsPublished) {
  const auto a = hashOf('a'), b = hashOf('b');
  auto engine = engineWith({a, b}, settings(), environment());
  auto shownA = [&a](const EngineTelemetrySnapshot& t) {
    auto found = std::find_if(t.torrents.begin(), t.torrents.end(),
                              [&a](const TorrentSnapshot& s) { return s.infoHashHex == a; });
    if (found == t.torrents.end()) throw std::runtime_error("torrent a not shown");
    return *found;
  };
  auto reads = [this](const std::string& key) { return SessionProbe::reads(*sessionOf(key)); };

  auto before = runAwaitable(engine->telemetrySnapshot());
  const auto readsOfA = reads(a), readsOfB = reads(b);
  const auto idle = runAwaitable(engine->telemetrySnapshot());
  EXPECT_EQ(idle, before);
  EXPECT_EQ(reads(a), readsOfA);
  EXPECT_EQ(reads(b), readsOfB);

  const std::string tracker = "udp://127.0.0.1:9/announce";
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"category", [&] { runAwaitable(engine->setCategory(a, TorrentCategory::movies)); }},
      {"sequential", [&] { runAwaitable(engine->setSequentialMode(a, true)); }},
      {"speed limits", [&] { runAwaitable(engine->setTorrentSpeedLimits(a, 1000, 2000)); }},
      {"tracker added", [&] { runAwaitable(engine->addTracker(a, tracker)); }},
      {"tracker removed", [&] { (void)runAwaitable(engine->removeTracker(a, tracker)); }},
      {"error", [&] { runAwaitable(sessionOf(a)->showStoppedError("disk gone")); }},
      {"started", [&] { runAwaitable(engine->resumeTorrent(a)); }},
      {"paused", [&] { runAwaitable(engine->pauseTorrent(a)); }},
      {"queue order", [&] { runAwaitable(engine->moveTorrentInQueue(a, TorrentQueueMoveDirection::top)); }},
  };
  for (const auto& [field, change] : changes) {
    const auto readsOfOther = reads(b);
    change();
    auto t = runAwaitable(engine->telemetrySnapshot());
    const auto shown = shownA(t);
    EXPECT_NE(shown, shownA(before)) << field;
    // What the session itself shows now.
    EXPECT_EQ(shown, runAwaitable(sessionOf(a)->snapshot(shown.queuePosition))) << field;
    EXPECT_EQ(reads(b), readsOfOther) << field;
    before = std::move(t);
  }
  EXPECT_EQ(shownA(before).queuePosition, 1);
}

// A poller that holds the last revision gets nothing while nothing changed, and after any
// change it shows (of a session, of the queue or of the engine) what brings its copy to a
// full pass's.
TEST_F(TelemetryTest, ARevisionLeavesOutOnlyAnUnchangedSnapshot) {
  const auto a = hashOf('a'), b = hashOf('b');
  auto engine = engineWith({a, b}, settings(), environment());

  auto first = runAwaitable(engine->telemetrySince(0));
  ASSERT_TRUE(first.snapshot);
  EXPECT_NE(first.revision, 0);
  EXPECT_EQ(first.snapshot->torrents.size(), 2);
  auto known = first.revision;
  for (int pass = 0; pass < 3; ++pass) {
    auto idle = runAwaitable(engine->telemetrySince(known));
    EXPECT_EQ(idle.revision, known) << pass;
    EXPECT_FALSE(idle.snapshot) << pass;
  }
  // Whoever knows another revision (or none) gets the snapshot as it stands.
  EXPECT_EQ(runAwaitable(engine->telemetrySince(0)).snapshot, first.snapshot);

  // A change that leaves the entries where they stand hands over the changed ones alone
  // (none for an engine-wide field); the poller's copy patched with them is the full pass.
  struct Change {
    const char* field;
    std::function<void()> change;
    std::optional<std::vector<std::string>> entries;  // absent: the whole list
  };
  const Change changes[] = {
      {"category", [&] { runAwaitable(engine->setCategory(a, TorrentCategory::movies)); }, {{a}}},
      {"queue order", [&] { runAwaitable(engine->moveTorrentInQueue(a, TorrentQueueMoveDirection::top)); }, {}},
      {"banned peer", [&] { runAwaitable(Probe::blocklist(*engine)->banHost("198.51.100.4", "test")); }, {{}}},
      {"removed", [&] { runAwaitable(engine->removeTorrent(b, false)); }, {}},
  };
  auto held = *first.snapshot;
  for (const auto& [field, change, entries] : changes) {
    change();
    auto changed = runAwaitable(engine->telemetrySince(known));
    ASSERT_TRUE(changed.snapshot) << field;
    EXPECT_NE(changed.revision, known) << field;
    EXPECT_EQ(changed.partial, entries.has_value()) << field;
    if (entries) {
      std::vector<std::string> handed;
      for (const auto& torrent : changed.snapshot->torrents) handed.push_back(torrent.infoHashHex);
      EXPECT_EQ(handed, *entries) << field;
    }
    known = changed.revision;
    EXPECT_EQ(std::move(changed).applyTo(held), TelemetryReading::Applied::changed) << field;
    // The same as a full pass right after.
    EXPECT_EQ(held, runAwaitable(engine->telemetrySnapshot())) << field;
    EXPECT_FALSE(runAwaitable(engine->telemetrySince(known)).snapshot) << field;
  }
  auto last = runAwaitable(engine->telemetrySnapshot());
  ASSERT_EQ(last.torrents.size(), 1);
  EXPECT_EQ(last.torrents[0].category, TorrentCategory::movies);
  EXPECT_EQ(last.autoBannedPeersCount, 1);

  // A session that changed but shows what it showed moves no revision: it is read again
  // and found the same.
  const auto readsBefore = SessionProbe::reads(*sessionOf(a));
  SessionProbe::setStatus(*sessionOf(a), last.torrents[0].status);
  auto same = runAwaitable(engine->telemetrySince(known));
  EXPECT_GT(SessionProbe::reads(*sessionOf(a)), readsBefore);
  EXPECT_EQ(same.revision, known);
  EXPECT_FALSE(same.snapshot);
}

// The poller holds the engine's own rows, one copy of each torrent between them; a change
// the engine makes reaches the poller's list only through a reading, never in place.
TEST_F(TelemetryTest, ThePollerHoldsTheEnginesRowsAndAChangeReachesItOnlyThroughAReading) {
  const auto a = hashOf('a'), b = hashOf('b');
  auto engine = engineWith({a, b}, settings(), environment());
  auto first = runAwaitable(engine->telemetrySince(0));
  ASSERT_TRUE(first.snapshot);
  auto held = std::move(*first.snapshot);
  ASSERT_EQ(held.torrents.size(), 2);
  const auto slotOf = [&](const std::string& key) { return held.torrents[0].infoHashHex == key ? 0u : 1u; };
  const auto sharesEveryRow = [&](const TorrentRows& rows, std::initializer_list<std::string> keys) {
    for (const auto& key : keys) {
      if (!held.torrents.sameRow(slotOf(key), rows, slotOf(key))) return false;
    }
    return true;
  };
  EXPECT_TRUE(sharesEveryRow(runAwaitable(engine->telemetrySince(0)).snapshot->torrents, {a, b}));

  const auto before = held.torrents[slotOf(a)].category;
  runAwaitable(engine->setCategory(a, TorrentCategory::movies));
  auto changed = runAwaitable(engine->telemetrySince(first.revision));
  ASSERT_TRUE(changed.snapshot && changed.partial);
  EXPECT_EQ(held.torrents[slotOf(a)].category, before);  // not changed under the poller
  EXPECT_EQ(std::move(changed).applyTo(held), TelemetryReading::Applied::changed);
  EXPECT_EQ(held.torrents[slotOf(a)].category, TorrentCategory::movies);
  EXPECT_TRUE(sharesEveryRow(runAwaitable(engine->telemetrySince(0)).snapshot->torrents, {a, b}));
}

// A reader waiting for a change is answered at once when it holds no revision, sleeps
// through passes that show nothing new, is answered by the first pass after any change
// (an entry, the order, an engine-wide field, a removal), and at the shutdown.
TEST_F(TelemetryTest, AReaderWaitingForAChangeIsAnsweredByThePassThatShowsOne) {
  const auto a = hashOf('a'), b = hashOf('b');
  auto engine = engineWith({a, b}, settings(), environment());
  auto first = runAwaitable(engine->telemetryChangeSince(0, std::chrono::hours(1)));
  ASSERT_TRUE(first.snapshot);
  auto known = first.revision;
  auto held = *first.snapshot;

  std::optional<TelemetryReading> answer;
  auto wait = [&](Duration recheck) {
    answer.reset();
    asio::co_spawn(test::sharedTestContext(), engine->telemetryChangeSince(known, recheck),
                   [&](std::exception_ptr failure, TelemetryReading reading) {
                     if (!failure) answer = std::move(reading);
                   });
  };
  // Runs what is ready now: a pass started by the clock ends and its reader sleeps again.
  auto settle = [] {
    auto& io = test::sharedTestContext();
    io.restart();
    while (io.poll() > 0) {
    }
  };
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"category", [&] { runAwaitable(engine->setCategory(a, TorrentCategory::movies)); }},
      {"queue order", [&] { runAwaitable(engine->moveTorrentInQueue(a, TorrentQueueMoveDirection::top)); }},
      {"banned peer", [&] { runAwaitable(Probe::blocklist(*engine)->banHost("198.51.100.4", "test")); }},
      {"removed", [&] { runAwaitable(engine->removeTorrent(b, false)); }},
  };
  for (const auto& [what, change] : changes) {
    wait(std::chrono::seconds(1));
    for (int pass = 0; pass < 3; ++pass) {
      settle();
      clock_->advance(std::chrono::seconds(1));
    }
    settle();
    EXPECT_FALSE(answer) << what;
    change();
    ASSERT_TRUE(pumpUntil([&] {
      if (!answer) clock_->advance(std::chrono::seconds(1));
      return answer.has_value();
    })) << what;
    ASSERT_TRUE(answer->snapshot) << what;
    EXPECT_NE(answer->revision, known) << what;
    known = answer->revision;
    EXPECT_EQ(std::move(*answer).applyTo(held), TelemetryReading::Applied::changed) << what;
    EXPECT_EQ(held, runAwaitable(engine->telemetrySnapshot())) << what;
  }

  // An hour between passes: the shutdown answers it.
  wait(std::chrono::hours(1));
  settle();
  EXPECT_FALSE(answer);
  runAwaitable(runtime_->shutdown());
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->revision, known);
}

// The shown torrents and the queue's records are patched where they stand: after one
// session's change only it is read again, only its entry differs and only it goes to a
// poller, and after every change (of a session, of the order, an add, a removal) the list
// shown, the poller's patched copy and the queue file saved are what reading every
// session afresh gives.
TEST_F(TelemetryTest, KeptSnapshotsAndRecordsArePatchedAndMatchAFreshReadOfEverySession) {
  const auto a = hashOf('a'), b = hashOf('b'), c = hashOf('c'), d = hashOf('d'), e = hashOf('e');
  auto engine = engineWith({a, b, c, d}, settings(), environment());
  // Every listed session's snapshot at its position, and the queue file a save of all
  // their records writes.
  auto freshRead = [&] {
    const auto order = runAwaitable(engine->state()).sessionOrder;
    const auto count = static_cast<std::int64_t>(order.size());
    std::vector<TorrentSnapshot> snapshots;
    std::vector<PersistedTorrentRecord> records;
    for (std::int64_t index = 0; index < count; ++index) {
      auto session = runAwaitable(engine->session(order[static_cast<std::size_t>(index)]));
      if (!session) continue;
      snapshots.push_back(runAwaitable(session->snapshot(count - index)));
      records.push_back(runAwaitable(session->persistedRecord()));
    }
    TorrentPersistenceStore full(dir_ / "full");
    EXPECT_EQ(full.saveRecords(records), SaveOutcome::written);
    return std::pair{snapshots, readText(full.queueFileURL())};
  };
  using Reads = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
  auto readsOfAll = [&](const TorrentRows& listed) {
    Reads reads;
    for (const auto& shown : listed) {
      auto session = sessionOf(shown.infoHashHex);
      reads[shown.infoHashHex] = {SessionProbe::reads(*session), SessionProbe::recordReads(*session)};
    }
    return reads;
  };
  auto addStopped = [&](const std::string& hash) {
    AddTorrentRequest request;
    request.magnetURI = "magnet:?xt=urn:btih:" + hash;
    request.saveDirectory = dir_ / "downloads";
    request.startImmediately = false;
    runAwaitable(engine->addTorrent(std::move(request)));
  };
  auto withKeyWithoutSession = [&] {
    auto order = runAwaitable(engine->state()).sessionOrder;
    order.insert(order.begin() + 1, hashOf('9'));
    Probe::setSessionOrder(*engine, order);
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> only;  // the one session changed, when just one is
    bool moved;                       // the entries moved: a poller gets the whole list
  };
  const Step steps[] = {
      {"category", [&] { runAwaitable(engine->setCategory(b, TorrentCategory::movies)); }, b, false},
      {"speed limits", [&] { runAwaitable(engine->setTorrentSpeedLimits(d, 1000, 2000)); }, d, false},
      {"moved to the top", [&] { runAwaitable(engine->moveTorrentInQueue(d, TorrentQueueMoveDirection::top)); }, {},
       true},
      // The first entry's position moves, the others stand.
      {"a key without a session in the order", withKeyWithoutSession, {}, false},
      {"added", [&] { addStopped(e); }, {}, true},
      {"removed", [&] { runAwaitable(engine->removeTorrent(a, false)); }, {}, true},
      {"changed and moved",
       [&] {
         runAwaitable(engine->setCategory(c, TorrentCategory::music));
         runAwaitable(engine->moveTorrentInQueue(c, TorrentQueueMoveDirection::bottom));
       },
       {},
       true},
      {"sequential", [&] { runAwaitable(engine->setSequentialMode(e, true)); }, e, false},
  };
  // A poller's copy, patched with what each reading hands over.
  auto first = runAwaitable(engine->telemetrySince(0));
  auto held = *first.snapshot;
  auto known = first.revision;
  auto shown = runAwaitable(engine->telemetrySnapshot()).torrents;
  runAwaitable(engine->persistQueueNow(false));
  for (const auto& [what, change, only, moved] : steps) {
    const auto readsBefore = readsOfAll(shown);
    change();
    runAwaitable(engine->persistQueueNow(false));
    auto reading = runAwaitable(engine->telemetrySince(known));
    known = reading.revision;
    EXPECT_EQ(reading.partial, !moved) << what;
    if (only) {
      ASSERT_TRUE(reading.snapshot) << what;
      ASSERT_EQ(reading.changedSlots.size(), 1u) << what;
      EXPECT_EQ(held.torrents.at(reading.changedSlots[0]).infoHashHex, *only) << what;
      EXPECT_EQ(reading.snapshot->torrents.at(0).infoHashHex, *only) << what;
    }
    if (reading.partial) {
      // Entries handed over for another list are refused, that list left as it was.
      auto other = EngineTelemetrySnapshot::empty;
      other.torrents = std::vector<TorrentSnapshot>(held.torrents.rbegin(), held.torrents.rend());
      const auto before = other;
      EXPECT_EQ(TelemetryReading(reading).applyTo(other), TelemetryReading::Applied::misfit) << what;
      EXPECT_EQ(other, before) << what;
    }
    EXPECT_NE(std::move(reading).applyTo(held), TelemetryReading::Applied::misfit) << what;
    auto listed = runAwaitable(engine->telemetrySnapshot()).torrents;
    EXPECT_EQ(held.torrents, listed) << what;
    if (only) {
      const auto readsAfter = readsOfAll(listed);
      ASSERT_EQ(listed.size(), shown.size()) << what;
      for (std::size_t slot = 0; slot < listed.size(); ++slot) {
        const auto& key = listed[slot].infoHashHex;
        EXPECT_EQ(listed[slot] == shown[slot], key != *only) << what << " " << key;
        if (key != *only) {
          EXPECT_EQ(readsAfter.at(key), readsBefore.at(key)) << what << " " << key;
        }
      }
    }
    const auto [snapshots, queueFile] = freshRead();
    EXPECT_EQ(listed, snapshots) << what;
    EXPECT_EQ(readText(store_->queueFileURL()), queueFile) << what;
    shown = std::move(listed);
  }
  EXPECT_EQ(shown.size(), 4u);
}

TEST_F(TelemetryTest, MaintenanceAsksOnlyActiveOrChangedSessionsForTheirStatus) {
  const auto a = hashOf('a'), b = hashOf('b'), c = hashOf('c');
  auto engine = engineWith({a, b, c}, settings(), environment());
  auto reads = [this](const std::string& key) { return SessionProbe::reads(*sessionOf(key)); };
  auto readsOfAll = [&] { return std::vector<std::uint64_t>{reads(a), reads(b), reads(c)}; };

  EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::idleInterval);
  auto first = readsOfAll();
  EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::idleInterval);
  EXPECT_EQ(readsOfAll(), first);

  runAwaitable(engine->setCategory(b, TorrentCategory::music));
  EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::idleInterval);
  auto second = readsOfAll();
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1] + 1);
  EXPECT_EQ(second[2], first[2]);

  // A seeding session keeps the engine busy and is asked every time.
  SessionProbe::setStatus(*sessionOf(c), TorrentStatus::seeding);
  for (int pass = 1; pass <= 2; ++pass) {
    EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::busyInterval) << pass;
    EXPECT_EQ(reads(c), second[2] + pass) << pass;
  }

  // Once a snapshot finds the seed still (no link, nothing moving) it is neither asked
  // nor keeps the engine busy; a change to it makes it busy again at the next look.
  runAwaitable(engine->telemetrySnapshot());
  ASSERT_TRUE(sessionOf(c)->isStill());
  const auto seen = readsOfAll();
  for (int pass = 1; pass <= 2; ++pass) {
    EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::idleInterval) << pass;
    EXPECT_EQ(readsOfAll(), seen) << pass;
  }
  runAwaitable(engine->setCategory(c, TorrentCategory::movies));
  EXPECT_EQ(Probe::maintenanceInterval(*engine), TorrentEngine::busyInterval);
  EXPECT_EQ(reads(c), seen[2] + 1);
}

}  // namespace telemetrytest
}  // namespace zarn
