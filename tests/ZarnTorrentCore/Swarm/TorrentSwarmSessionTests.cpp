/*
 * Exercises a torrent swarm session from its construction to full transfers with independent
 * clients. Most tests fill an Arguments value, build a session with make, drive it with
 * runAwaitable, and read the result from a snapshot, the persisted record or the Probe helper,
 * which reaches state the public calls do not return. Time is mostly the fixture's manual clock,
 * so intervals and cool-downs pass only when a test advances it, while pumpUntil spends real time
 * letting background work run. The fixture's blocklist, hook counters and temporary directory are
 * shared by the sessions of one test. The end-to-end tests at the bottom use real sockets and
 * processes, and skip themselves when the programs they need are not installed.
 */
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {

namespace {

using namespace swarmtest;

// Flattens each tracker to its id, an @ and its tier, so that one vector comparison checks
// identity, tier number and order together. A URL A in the first tier reads "0:A@0".
std::vector<std::string> ids(const std::vector<TrackerState>& trackers) {
  std::vector<std::string> out;
  for (const auto& t : trackers) out.push_back(t.id() + "@" + std::to_string(t.tier));
  return out;
}

// MARK: - Construction

TEST_F(SwarmSessionTest, TrackersFromTiersAndBoosters) {
  // Each row feeds listed tiers, dynamic boosters, the boost switch and privacy into a new
  // session, and names the exact trackers that must come out, in order.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> tiers;
    std::vector<std::string> dynamic;
    bool boost;
    bool privateTorrent;
    std::vector<std::string> expected;
  };
  // The built-in list is checked first because the rows below index builtIn[0] to builtIn[3]; a
  // shorter list has to end the test here, before those reads.
  const auto& builtIn = TorrentSwarmSession::boosterPublicTrackers();
  ASSERT_EQ(builtIn.size(), 4u);
  for (const auto& url : builtIn) {
    EXPECT_EQ(url.rfind("udp://", 0), 0u) << url;
    EXPECT_NE(url.find("/announce"), std::string::npos) << url;
  }
  // Skipped entries still use up their number. In the first row the empty second tier counts, so C
  // lands in tier 2, and the repeated A is dropped from there. In the dynamic row the second X is
  // skipped but keeps index 1, so Y becomes boost:2 in tier 2. Dynamic boosters take the place of
  // the built-in ones, and a single listed tracker is enough to leave boosters out.
  const std::vector<Case> cases = {
      {"tiers keep the first of a repeated URL and count empty tiers", {{"A", "B"}, {}, {"A", "C"}}, {}, true, false,
       {"0:A@0", "0:B@0", "2:C@2"}},
      {"built-in boosters for a magnet link", {}, {}, true, false,
       {"boost:0:" + builtIn[0] + "@0", "boost:1:" + builtIn[1] + "@1", "boost:2:" + builtIn[2] + "@2",
        "boost:3:" + builtIn[3] + "@3"}},
      {"dynamic boosters count skipped duplicates", {}, {"X", "X", "Y"}, true, false, {"boost:0:X@0", "boost:2:Y@2"}},
      {"no boosters for a private torrent", {}, {}, true, true, {}},
      {"no boosters when switched off", {}, {"X"}, false, false, {}},
      {"no boosters beside one listed tracker", {{"A"}}, {"X"}, true, false, {"0:A@0"}},
  };
  for (const auto& c : cases) {
    auto a = arguments();
    a.initialTrackers = c.tiers;
    a.dynamicBoosterTrackers = c.dynamic;
    a.settings.autoBoostPublicTrackers = c.boost;
    // Privacy is known only from metadata, so only this row is given any; the others stay magnet
    // links.
    if (c.privateTorrent) a.metainfo = sample(true);
    auto session = make(std::move(a));
    auto trackers = Probe::trackers(*session);
    EXPECT_EQ(ids(trackers), c.expected) << c.name;
    for (const auto& t : trackers) {
      // A tracker that has not been announced to starts idle with an interval of 1800 seconds and
      // no next announce time.
      EXPECT_EQ(t.status, TrackerStatus::idle);
      EXPECT_EQ(t.repliesSoFar().interval, 1800);
      EXPECT_FALSE(t.nextAnnounceAt);
    }
  }
}

TEST_F(SwarmSessionTest, ConstructionStoresPeersLimitsAndName) {
  auto a = arguments();
  // Three addresses go in and two are kept: the known peers are keyed by host and port, so the
  // repeat falls together, and an IPv6 host is put in brackets to keep its colons apart from the
  // port's.
  a.initialDirectPeers = {{"::1", 6881}, {"10.0.0.5", 6881}, {"10.0.0.5", 6881}};
  // A limit of 0 means no limit and reads back as empty, while 1 is the smallest limit that is
  // kept as given.
  a.initialDownloadLimitBytesPerSec = 0;
  a.initialUploadLimitBytesPerSec = 1;
  a.metainfo = sample();
  auto session = make(std::move(a));
  auto known = Probe::knownPeers(*session);
  ASSERT_EQ(known.size(), 2u);
  EXPECT_TRUE(known.contains("[::1]:6881"));
  EXPECT_TRUE(known.contains("10.0.0.5:6881"));
  EXPECT_FALSE(Probe::sessionDownloadLimit(*session));

  auto snap = runAwaitable(session->snapshot(3));
  EXPECT_EQ(snap.name, "sample");  // the metadata's name wins
  EXPECT_EQ(snap.status, TorrentStatus::queued);
  EXPECT_FALSE(snap.extras().downloadLimitBytesPerSec);
  EXPECT_EQ(snap.extras().uploadLimitBytesPerSec, 1);
  EXPECT_EQ(snap.queuePosition, 3);
  EXPECT_EQ(snap.knownPeers, 2);
  EXPECT_TRUE(snap.extras().downloadHistory.empty());  // idle: no samples held
  EXPECT_EQ(snap.files.size(), 1u);

  // Zero and negative limits both become no limit. A limit held as 0 would otherwise be open to
  // being read as a full stop.
  for (std::int64_t bad : {0, -5}) {
    auto b = arguments();
    b.initialDownloadLimitBytesPerSec = bad;
    EXPECT_FALSE(Probe::sessionDownloadLimit(*make(std::move(b))));
  }
  auto c = arguments();
  c.initialDownloadLimitBytesPerSec = 1;
  EXPECT_EQ(Probe::sessionDownloadLimit(*make(std::move(c))), 1);
}

// What few torrents hold (an error's reason, web seeds, the peers a link names, a magnet's
// priorities and stored pieces, a storage conflict) is made when first set. A torrent
// that never set it reads it as empty without making it, and what one torrent set never
// shows in another, made before it or after.
TEST_F(SwarmSessionTest, PartsMadeAtFirstNeedReadEmptyUntilThenAndStayApart) {
  // One plain session is made before the marked one and one after it, so state leaking in either
  // direction would show in the loop below.
  auto before = make(arguments());
  auto a = arguments();
  a.initialStatus = TorrentStatus::error;
  a.lastError = "disk gone";
  a.webSeeds = {"http://w.example/f"};
  a.initialDirectPeers = {{"10.0.0.5", 6881}};
  a.filePriorities = {{1, FilePriority::skip}};
  // This session has no metadata, so the piece count is unknown; the stored bitfield must still
  // come back unchanged in the record for the pieces not to be lost over a restart.
  a.initialBitfield = Bytes{0x80};
  auto marked = make(std::move(a));
  auto after = make(arguments());

  auto snap = runAwaitable(marked->snapshot(0));
  EXPECT_EQ(snap.extras().lastError, "disk gone");
  EXPECT_EQ(snap.knownPeers, 1);
  auto record = runAwaitable(marked->persistedRecord());
  EXPECT_EQ(record.lastError, "disk gone");
  EXPECT_EQ(record.filePriorities, (std::map<std::int64_t, FilePriority>{{1, FilePriority::skip}}));
  EXPECT_EQ(record.bitfieldBase64, base64Encode(Bytes{0x80}));
  EXPECT_EQ(record.magnetURI, MagnetURI::buildURI(kHash, "magnet name", {}, {"http://w.example/f"},
                                                  {DirectPeerEndpoint{"10.0.0.5", 6881}}));
  // The hold decides what a start would lead to: statusOnStart gives error here, while the plain
  // sessions below, with no hold, give fetchingMetadata.
  runAwaitable(marked->holdForStorageConflict("another torrent's files"));
  EXPECT_EQ(runAwaitable(marked->statusOnStart()), TorrentStatus::error);

  for (const auto& plain : {before, after}) {
    // A release of a hold it never had is no need either.
    runAwaitable(plain->holdForStorageConflict(std::nullopt));
    auto plainSnap = runAwaitable(plain->snapshot(0));
    EXPECT_FALSE(plainSnap.extras().lastError);
    EXPECT_EQ(plainSnap.knownPeers, 0);
    EXPECT_FALSE(plainSnap.extras().checkingProgress);
    EXPECT_TRUE(plainSnap.extras().downloadHistory.empty());
    auto plainRecord = runAwaitable(plain->persistedRecord());
    EXPECT_FALSE(plainRecord.lastError);
    EXPECT_TRUE(plainRecord.filePriorities.empty());
    EXPECT_FALSE(plainRecord.bitfieldBase64);
    EXPECT_EQ(plainRecord.magnetURI, MagnetURI::buildURI(kHash, "magnet name", {}, {}));
    EXPECT_EQ(runAwaitable(plain->statusOnStart()), TorrentStatus::fetchingMetadata);
    // This has to come last. It shows that none of the reads above, nor the release of a hold that
    // was never there, made either optional part.
    EXPECT_EQ(Probe::partsMade(*plain), std::pair(false, false));
  }
}

// Sessions made with the same services, hooks and peer id (an engine's) hold one record
// of them; a session made with any one of them different holds its own, and those made
// before it keep theirs.
TEST_F(SwarmSessionTest, SessionsShareTheirServicesOnlyWhenAllAreTheSame) {
  const auto down = std::make_shared<BandwidthThrottle>(executor(), std::nullopt);
  const auto up = std::make_shared<BandwidthThrottle>(executor(), std::nullopt);
  const auto hooks = std::make_shared<const TorrentSessionCallbacks>(counter_.callbacks());
  const auto changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Builds a fresh Arguments each time around the same shared objects, so two calls differ in
  // nothing the comparison of services looks at. The hooks go in as a shared pointer; hooks given
  // by value would keep the sessions apart, as the last check of this test shows.
  auto base = [&] {
    auto a = arguments();
    a.downloadThrottle = down;
    a.uploadThrottle = up;
    a.sharedCallbacks = hooks;
    a.sharedChangeCount = changes;
    return a;
  };
  // Compares every service field the rows below change with its base value. The interface binding
  // and the tracker time limit are not set by base, so their defaults count: no binding and 15
  // seconds.
  auto holdsBase = [&](const auto& s) {
    return s.clock == clock_ && s.diskIO == diskIO_ && s.blocklist == blocklist_ && s.downloadThrottle == down &&
           s.uploadThrottle == up && s.callbacks == hooks && s.sharedChangeCount == changes &&
           s.localPeerID == Bytes(20, 'p') && !s.interfaceBinding && s.httpTrackerTimeoutSeconds == 15;
  };
  const auto otherClock = std::make_shared<ManualClock>();
  const auto otherDisk = std::make_shared<DiskIOCoordinator>(executor(), 1 << 20, 8);
  const auto otherBlocklist = std::make_shared<PeerBlocklist>(executor());
  const auto otherThrottle = std::make_shared<BandwidthThrottle>(executor(), std::nullopt);
  const auto otherHooks = std::make_shared<const TorrentSessionCallbacks>();
  const auto otherChanges = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto binding = std::make_shared<const InterfaceBinding>(std::string("lo"));
  // A row holds one change to the arguments and a check that the changed value reached the
  // session's services. A new field in the shared record needs a row here and a term in holdsBase,
  // or a wrongly shared record could go unnoticed.
  struct Case {
    const char* name;
    std::function<void(TorrentSwarmSession::Arguments&)> change;
    std::function<bool(const TorrentSwarmSession&)> holdsChange;
  };
  const std::vector<Case> cases = {
      {"clock", [&](auto& a) { a.clock = otherClock; },
       [&](const auto& s) { return Probe::services(s).clock == otherClock; }},
      {"disk", [&](auto& a) { a.diskIO = otherDisk; },
       [&](const auto& s) { return Probe::services(s).diskIO == otherDisk; }},
      {"blocklist", [&](auto& a) { a.blocklist = otherBlocklist; },
       [&](const auto& s) { return Probe::services(s).blocklist == otherBlocklist; }},
      {"download throttle", [&](auto& a) { a.downloadThrottle = otherThrottle; },
       [&](const auto& s) { return Probe::services(s).downloadThrottle == otherThrottle; }},
      {"upload throttle", [&](auto& a) { a.uploadThrottle = otherThrottle; },
       [&](const auto& s) { return Probe::services(s).uploadThrottle == otherThrottle; }},
      {"peer id", [&](auto& a) { a.localPeerID = Bytes(20, 'q'); },
       [&](const auto& s) { return Probe::services(s).localPeerID == Bytes(20, 'q'); }},
      {"hooks", [&](auto& a) { a.sharedCallbacks = otherHooks; },
       [&](const auto& s) { return Probe::services(s).callbacks == otherHooks; }},
      {"change count", [&](auto& a) { a.sharedChangeCount = otherChanges; },
       [&](const auto& s) { return Probe::services(s).sharedChangeCount == otherChanges; }},
      {"interface", [&](auto& a) { a.interfaceBinding = binding; },
       [&](const auto& s) { return Probe::services(s).interfaceBinding == binding; }},
      {"tracker time limit", [&](auto& a) { a.httpTrackerTimeoutSeconds = 3; },
       [&](const auto& s) { return Probe::services(s).httpTrackerTimeoutSeconds == 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two equal sessions come first, to prove that sharing happens at all; without that the later
    // EXPECT_FALSE checks would pass even if nothing were ever shared.
    const auto first = make(base());
    const auto second = make(base());
    EXPECT_TRUE(Probe::shareServices(*first, *second));
    auto a = base();
    c.change(a);
    const auto changed = make(std::move(a));
    EXPECT_FALSE(Probe::shareServices(*first, *changed));
    EXPECT_TRUE(c.holdsChange(*changed));
    // Making the changed session must not write into the record that first already holds, so first
    // is checked again after it.
    EXPECT_TRUE(holdsBase(Probe::services(*first)));
    // A base session made right after the changed one must not pick up that latest record merely
    // because it is the newest; it has to get the base values again.
    const auto after = make(base());
    EXPECT_FALSE(Probe::shareServices(*changed, *after));
    EXPECT_TRUE(holdsBase(Probe::services(*after)));
  }
  // Hooks given by value are each session's own.
  EXPECT_FALSE(Probe::shareServices(*make(arguments()), *make(arguments())));
}

// Metadata arrives in parts of 16384 bytes, in no fixed order and each with the sender's claim of
// the total size. The assembler returns nothing until the last missing part is in, and then the
// whole.
TEST(MetadataAssembler, AssemblesInIndexOrderAndKeepsTheFirstSize) {
  MetadataAssembler assembler;
  // 40000 bytes make three parts: two of 16384 and a last one of 40000 - 32768 = 7232.
  Bytes whole(40000);
  // The bytes repeat every 256. Part 2 goes in first, and joined in order of arrival its 7232
  // bytes (28 x 256 + 64) would shift the pattern by 64, so the final comparison would fail.
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 7);
  auto part = [&](int i) {
    auto begin = whole.begin() + i * 16384;
    auto end = i == 2 ? whole.end() : begin + 16384;
    return Bytes(begin, end);
  };
  EXPECT_FALSE(assembler.insert(0, 0, part(0)));  // no size yet: nothing stored
  // 16777217 is 16 MiB plus one byte and is refused as a total. The size must stay 0 afterwards,
  // so that a later, acceptable size can still be the first.
  EXPECT_FALSE(assembler.insert(0, 16777217, part(0)));
  EXPECT_EQ(assembler.totalSize, 0);
  EXPECT_TRUE(assembler.missingPieces().empty());

  // The first accepted size fixes the number of parts at three, and this call also stores part 2,
  // so only 0 and 1 are still missing.
  EXPECT_FALSE(assembler.insert(2, 40000, part(2)));
  EXPECT_EQ(assembler.totalPieces, 3);
  EXPECT_EQ(assembler.missingPieces(), (std::vector<std::int64_t>{0, 1}));
  // With three parts the valid indexes are 0 to 2, so index 3 is turned away.
  EXPECT_FALSE(assembler.insert(3, 40000, Bytes(10)));
  // Only the differing size is ignored; the part itself is kept. That is why part 1 alone
  // completes the metadata two steps below.
  EXPECT_FALSE(assembler.insert(0, 99999, part(0)));  // a later size does not replace the first
  EXPECT_EQ(assembler.totalSize, 40000);
  auto done = assembler.insert(1, 40000, part(1));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, whole);
}

// MARK: - Pure rules

TEST(SwarmSessionRules, TrackerRetryBackoff) {
  // The wait starts at 120 seconds, doubles with each failure in a row and stops at 1800. Four
  // failures give 120 x 8 = 960; five would give 1920 and are cut to 1800. Counts of zero or less
  // are treated like one failure, and a count as large as 40 still gives the cap.
  const std::vector<std::pair<std::int64_t, double>> table = {{-3, 120}, {0, 120},  {1, 120},  {2, 240},
                                                              {3, 480},  {4, 960}, {5, 1800}, {40, 1800}};
  for (auto [failures, seconds] : table) {
    EXPECT_EQ(TorrentSwarmSession::trackerRetryBackoffSeconds(failures), seconds) << failures;
  }
}

TEST(SwarmSessionRules, HealthScore) {
  struct Case {
    TorrentStatus status;
    std::int64_t peers, seeds, trackerSeeds;
    double availability, speed;
    std::int64_t webSeeds, expected;
  };
  // Seeding and completed score 100 with every other input at zero, and error scores 0 with every
  // other input high, so for these three the status alone settles the score. The remaining rows
  // add up contributions from peers, seeds, availability and speed, and the busiest one ends at
  // 100.
  const std::vector<Case> cases = {
      {TorrentStatus::downloading, 3, 1, 2, 0.5, 50'000, 0, 31},
      {TorrentStatus::downloading, 15, 4, 20, 3.0, 2'000'000, 1, 100},
      {TorrentStatus::downloading, 0, 0, 0, 0, 0, 0, 0},
      {TorrentStatus::fetchingMetadata, 0, 0, 0, 0.99, 100'001, 0, 19 + 10},
      {TorrentStatus::paused, 0, 0, 10, 1.0, 0, 0, 15 + 10},
      {TorrentStatus::seeding, 0, 0, 0, 0, 0, 0, 100},
      {TorrentStatus::completed, 0, 0, 0, 0, 0, 0, 100},
      {TorrentStatus::error, 50, 9, 9, 9, 9e9, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TorrentSwarmSession::computeHealthScore(c.status, c.peers, c.seeds, c.trackerSeeds, c.availability,
                                                      c.speed, c.webSeeds),
              c.expected)
        << rawValue(c.status) << " " << c.availability;
  }
}

TEST(SwarmSessionRules, ShareRatioDenominator) {
  EXPECT_EQ(TorrentSwarmSession::shareRatio(2000, 0, 1000), 2.0);     // added complete: size counts
  EXPECT_EQ(TorrentSwarmSession::shareRatio(3000, 3000, 1000), 1.0);  // re-downloaded: downloaded counts
  // With nothing downloaded and no size known the divisor acts as 1, so the ratio is finite: 5 / 1
  // = 5.
  EXPECT_EQ(TorrentSwarmSession::shareRatio(5, 0, std::nullopt), 5.0);
}

// MARK: - Throughput and snapshot

TEST_F(SwarmSessionTest, ThroughputSamplesSmoothAndFloor) {
  auto a = arguments();
  a.initialStatus = TorrentStatus::downloading;
  auto session = make(std::move(a));
  const auto t0 = clock_->now();
  // These bytes are counted at once in the total but wait for the next accepted sample to show as
  // speed.
  runAwaitable(session->peerDidDownloadBytes("x", 100'000));
  // The early call must leave both the pending bytes and the sample time alone. The next one, a
  // full second after the start, then sees 100'000 bytes over 1 s; had this call moved the time,
  // the rate would come out differently.
  Probe::sample(*session, t0 + 500ms);  // too soon: nothing changes
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.downloadSpeedBytesPerSec, 0);
  EXPECT_EQ(snap.totalDownloadedBytes, 100'000);

  // The first movement after standing still is taken as it is, without smoothing: 100'000 bytes in
  // one second read as 100'000.
  Probe::sample(*session, t0 + 1s);
  EXPECT_EQ(runAwaitable(session->snapshot(0)).downloadSpeedBytesPerSec, 100'000);
  // No new bytes arrived, so only the old speed's share is left: 0.45 x 100'000 = 45'000. Each
  // further empty sample shrinks it again by the same factor until the floor turns it into exactly
  // 0.
  Probe::sample(*session, t0 + 2s);
  EXPECT_DOUBLE_EQ(runAwaitable(session->snapshot(0)).downloadSpeedBytesPerSec, 45'000);
  for (int i = 3; i < 40; ++i) Probe::sample(*session, t0 + std::chrono::seconds(i));
  snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.downloadSpeedBytesPerSec, 0);  // decayed below the floor
  ASSERT_EQ(snap.extras().downloadHistory.size(), 60u);
  // The history has 60 places and fills from the back. Samples were taken at seconds 1 to 39, so
  // the oldest sits at index 21, the 45'000 after it at 22, and the places before 21 are zeros
  // that stand for no sample.
  EXPECT_EQ(snap.extras().downloadHistory[60 - 39], 100'000);  // 39 samples so far, newest last
  EXPECT_EQ(snap.extras().downloadHistory[60 - 38], 45'000);
  EXPECT_EQ(snap.extras().downloadHistory[0], 0);

  runAwaitable(session->peerDidDownloadBytes("x", 1'000'000));
  // The new bytes give the session a speed again just before the pause, so the 0 read afterwards
  // comes from the pause and not from the decay.
  Probe::sample(*session, t0 + 41s);
  runAwaitable(session->pause(false));
  EXPECT_EQ(runAwaitable(session->snapshot(0)).downloadSpeedBytesPerSec, 0);  // paused shows nothing
}

// An all-zero history takes no storage: snapshots carry an empty vector, and chartedHistory turns
// that back into 60 zeros for drawing. Download and upload are handled separately, so one can be
// filled while the other stays empty.
TEST_F(SwarmSessionTest, AHistoryOfZerosIsHeldEmptyAndChartedAsZeros) {
  auto a = arguments();
  a.initialStatus = TorrentStatus::downloading;
  auto session = make(std::move(a));
  const auto t0 = clock_->now();
  const std::vector<double> zeros(60, 0.0);
  Probe::sample(*session, t0 + 1s);  // a zero sample into a history of zeros
  auto idle = runAwaitable(session->snapshot(0));
  EXPECT_TRUE(idle.extras().downloadHistory.empty() && idle.extras().uploadHistory.empty());
  EXPECT_EQ(TorrentSnapshot::chartedHistory(idle.extras().downloadHistory), zeros);

  runAwaitable(session->peerDidDownloadBytes("x", 100'000));
  // The zero sample at second 1 still moved the sample time, so these bytes are spread over one
  // second and read as 100'000.
  Probe::sample(*session, t0 + 2s);
  auto moving = runAwaitable(session->snapshot(0));
  ASSERT_EQ(moving.extras().downloadHistory.size(), 60u);
  EXPECT_EQ(moving.extras().downloadHistory.back(), 100'000);
  EXPECT_EQ(std::count(moving.extras().downloadHistory.begin(), moving.extras().downloadHistory.end(), 0.0), 59);
  EXPECT_EQ(TorrentSnapshot::chartedHistory(moving.extras().downloadHistory), moving.extras().downloadHistory);
  EXPECT_TRUE(moving.extras().uploadHistory.empty());  // nothing went up

  // The speed decays below its floor within a dozen samples; sixty zeros later the
  // history is empty again.
  for (int i = 3; i <= 60; ++i) Probe::sample(*session, t0 + std::chrono::seconds(i));
  // The window now covers seconds 1 to 60 and still includes the fast sample of second 2, so the
  // history has to keep its full length.
  EXPECT_EQ(runAwaitable(session->snapshot(0)).extras().downloadHistory.size(), 60u);
  // After second 90 the window covers 31 to 90. The fast samples have left it and only zeros
  // remain, which lets the history be emptied.
  for (int i = 61; i <= 90; ++i) Probe::sample(*session, t0 + std::chrono::seconds(i));
  EXPECT_TRUE(runAwaitable(session->snapshot(0)).extras().downloadHistory.empty());
}

TEST_F(SwarmSessionTest, PersistedRecord) {
  auto a = arguments();
  a.initialTrackers = {{"http://t.example/announce"}};
  a.webSeeds = {"http://w.example/f"};
  a.initialStatus = TorrentStatus::checking;
  a.filePriorities = {{0, FilePriority::high}};
  a.totalUploadedBytes = 7;
  // The arguments are copied in, not moved, because the same value is changed and reused for the
  // sessions further down.
  auto magnet = make(a);
  auto record = runAwaitable(magnet->persistedRecord());
  EXPECT_EQ(record.status, TorrentStatus::paused);  // checking is saved as paused
  EXPECT_EQ(record.infoHashHex, kHash.hexString());
  // Without metadata or a stored bitfield there is no piece count to write one for, so the field
  // stays empty rather than holding zeros.
  EXPECT_FALSE(record.bitfieldBase64);
  EXPECT_EQ(record.filePriorities, a.filePriorities);
  EXPECT_EQ(record.extraTrackers, std::vector<std::string>{"http://t.example/announce"});
  EXPECT_EQ(record.magnetURI,
            MagnetURI::buildURI(kHash, "magnet name", {"http://t.example/announce"}, {"http://w.example/f"}));
  EXPECT_EQ(record.totalUploadedBytes, 7);
  EXPECT_EQ(record.saveDirectoryPath, dir_.path().string());

  a.metainfo = sample();
  a.initialStatus = TorrentStatus::seeding;
  // 0xA0 is 1010 0000 in bits: of the three pieces, the first and the last are present.
  a.initialBitfield = Bytes{0xA0};
  auto full = runAwaitable(make(a)->persistedRecord());
  EXPECT_EQ(full.status, TorrentStatus::seeding);
  EXPECT_EQ(full.bitfieldBase64, base64Encode(Bytes{0xA0}));
  EXPECT_EQ(full.filePriorities.at(0), FilePriority::high);

  // With metadata the record always has a bitfield. When none was given, the three pieces fit in
  // one byte and it is saved as a single zero byte, which differs from the empty field of the
  // magnet case.
  a.initialBitfield.reset();
  EXPECT_EQ(runAwaitable(make(a)->persistedRecord()).bitfieldBase64, base64Encode(Bytes{0x00}));
}

// MARK: - Peers

TEST_F(SwarmSessionTest, DiscoveredPeersAreFilteredAndCapped) {
  runAwaitable(blocklist_->loadRulesFromText("bad:10.9.0.0-10.9.255.255\n"));
  auto session = make(arguments());  // queued: stores, dials nobody
  // Of the five addresses, one has port 0 and cannot be dialled, one lies in the blocked range,
  // and one repeats another, which leaves two.
  runAwaitable(session->injectDiscoveredPeers(
      {{"10.0.0.1", 0}, {"10.9.1.1", 7000}, {"::1", 6881}, {"10.0.0.5", 6881}, {"10.0.0.5", 6881}}));
  auto known = Probe::knownPeers(*session);
  EXPECT_EQ(known.size(), 2u);
  EXPECT_TRUE(known.contains("[::1]:6881"));
  EXPECT_TRUE(known.contains("10.0.0.5:6881"));

  std::vector<DirectPeerEndpoint> many;
  for (int i = 0; i < 900; ++i) many.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 1});
  runAwaitable(session->injectDiscoveredPeers(many));
  EXPECT_EQ(Probe::knownPeers(*session).size(), TorrentSwarmSession::maxKnownPeers);
  // When the list is full a new address is dropped and no older one is pushed out to make room for
  // it.
  runAwaitable(session->injectDiscoveredPeers({{"10.0.0.5", 6881}, {"10.2.2.2", 5}}));
  EXPECT_FALSE(Probe::knownPeers(*session).contains("10.2.2.2:5"));
}

TEST_F(SwarmSessionTest, DialSelectionHonoursStatusBudgetCooldownAndBlocklist) {
  runAwaitable(blocklist_->loadRulesFromText("10.9.0.1\n"));
  auto a = arguments();
  a.initialDirectPeers = {{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.9.0.1", 1}};
  a.settings.maxPeersPerTorrent = 50;
  auto session = make(std::move(a));
  // Dialling depends on the status before anything else: the same known peers give no candidates
  // here and three once the session is downloading. Seeding is among the silent ones, so a seeding
  // session relies on others to connect.
  for (auto status : {TorrentStatus::queued, TorrentStatus::seeding, TorrentStatus::paused, TorrentStatus::checking}) {
    Probe::setStatus(*session, status);
    EXPECT_TRUE(Probe::dialCandidates(*session).empty()) << rawValue(status);
  }
  Probe::setStatus(*session, TorrentStatus::downloading);
  // The blocked address was given at construction and is still a known peer; it is filtered here,
  // at the time of choosing.
  EXPECT_EQ(Probe::dialCandidates(*session), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1"}));

  // 48 open of 50: two slots; a connected peer and a blocked one use none.
  for (int i = 0; i < 47; ++i) Probe::addActivePeer(*session, "in:x" + std::to_string(i), "10.5.0.1");
  // This peer has the id of a known address, so it must be left out as already connected. It is
  // also the 48th link, and the two remaining slots go to the other two peers.
  Probe::addActivePeer(*session, "10.0.0.1:1", "10.0.0.1");
  EXPECT_EQ(Probe::dialCandidates(*session), (std::vector<std::string>{"10.0.0.2:1", "10.0.0.3:1"}));

  // A peer that left 10 s ago waits; at 18 s it is back.
  runAwaitable(session->peerDidDisconnect("10.0.0.2:1"));
  // An inbound link's id does not name an address to dial, so its leaving frees a slot but adds no
  // candidate.
  runAwaitable(session->peerDidDisconnect("in:x0"));  // inbound: no cool-down
  clock_->advance(10s);
  EXPECT_EQ(Probe::dialCandidates(*session), (std::vector<std::string>{"10.0.0.3:1"}));
  clock_->advance(8s);
  EXPECT_EQ(Probe::dialCandidates(*session), (std::vector<std::string>{"10.0.0.2:1", "10.0.0.3:1"}));
}

TEST_F(SwarmSessionTest, HashFailuresStrikeEachHostOncePerPiece) {
  auto session = make(arguments());
  // Two links of one host under different ids, one inbound and one dialled. Strikes and the ban go
  // by host, so both must count as the same peer.
  Probe::addActivePeer(*session, "in:a", "10.0.0.7");
  Probe::addActivePeer(*session, "10.0.0.7:1", "10.0.0.7");
  Probe::addActivePeer(*session, "10.0.0.8:1", "10.0.0.8");
  // A host that sent several blocks of one bad piece is named several times.
  runAwaitable(session->peerDidFailPieceHash(PieceIndex(1), {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.8"}));
  runAwaitable(session->peerDidFailPieceHash(PieceIndex(2), {}));
  // After this call each host stands at two strikes: one from piece 1, however often it was named
  // there, none from piece 2, which named nobody, and one from piece 3.
  runAwaitable(session->peerDidFailPieceHash(PieceIndex(3), {"10.0.0.7", "10.0.0.8"}));
  EXPECT_FALSE(runAwaitable(blocklist_->isBlocked("10.0.0.7")));
  EXPECT_EQ(Probe::activePeerCount(*session), 3u);
  runAwaitable(session->peerDidFailPieceHash(PieceIndex(4), {"10.0.0.7"}));
  EXPECT_TRUE(runAwaitable(blocklist_->isBlocked("10.0.0.7")));
  EXPECT_FALSE(runAwaitable(blocklist_->isBlocked("10.0.0.8")));
  EXPECT_EQ(Probe::activePeerCount(*session), 1u);  // both links to the banned host, inbound too
}

TEST_F(SwarmSessionTest, PeerExchangeRespectsPrivacyAndSetting) {
  struct Case {
    bool withPrivateMetadata;
    bool enablePEX;
    std::size_t expected;
  };
  // Peers from an exchange are taken only when the setting is on and the torrent is not known to
  // be private. A magnet link without metadata counts as not private, which is why the first row
  // stores the peer.
  for (const auto& c : std::vector<Case>{{false, true, 1}, {true, true, 0}, {false, false, 0}}) {
    auto a = arguments();
    a.settings.enablePEX = c.enablePEX;
    if (c.withPrivateMetadata) a.metainfo = sample(true);
    auto session = make(std::move(a));
    runAwaitable(session->peerDidReceivePEX("x", {{"10.3.3.3", 3}}));
    EXPECT_EQ(Probe::knownPeers(*session).size(), c.expected);
  }
}

// MARK: - Trackers

TEST_F(SwarmSessionTest, AnnounceAppliesRepliesAndBacksOff) {
  test::ScriptedHTTPTracker tracker;
  std::vector<DirectPeerEndpoint> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({"10.4.0." + std::to_string(i), 6000});
  // The reply asks for an interval of 900 seconds, lists twelve peers and reports 4 seeders and 5
  // leechers. It is also the only scripted answer so far, so a second request would show up in the
  // request count below.
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(900, twelve, std::nullopt, 4, 5)}});
  auto a = arguments();
  a.initialTrackers = {{tracker.announceURL()}};
  auto session = make(std::move(a));

  Probe::announce(*session, {}, TrackerAnnounceEvent::started);  // nothing to do
  EXPECT_TRUE(tracker.requests().empty());
  // Indexes past the end are skipped without disturbing the valid ones, so a stale index cannot
  // make the announce fail.
  Probe::announce(*session, {0, 1}, TrackerAnnounceEvent::started);  // index 1 is past the list
  auto t = Probe::trackers(*session)[0];
  EXPECT_EQ(t.status, TrackerStatus::working);
  EXPECT_EQ(t.repliesSoFar().lastMessage, "OK (12 peers)");
  EXPECT_EQ(t.repliesSoFar().peersDiscovered, 12);
  EXPECT_EQ(t.repliesSoFar().seeders, 4);
  EXPECT_EQ(t.repliesSoFar().leechers, 5);
  EXPECT_EQ(t.repliesSoFar().interval, 900);
  EXPECT_EQ(t.nextAnnounceAt, clock_->now() + 900s);
  EXPECT_EQ(Probe::knownPeers(*session).size(), 12u);
  ASSERT_EQ(tracker.requests().size(), 1u);
  // The size is unknown without metadata, and trackers take left=0 to mean a seed, so 1 is sent
  // instead. The trailing & keeps larger numbers that begin with 1 from matching.
  EXPECT_NE(tracker.requests()[0].find("left=1&"), std::string::npos);  // no metadata yet
  EXPECT_NE(tracker.requests()[0].find("event=started"), std::string::npos);
  EXPECT_NE(tracker.requests()[0].find("port=6881"), std::string::npos);

  tracker.script({{500, {}}});
  // The same scripted failure answers all three announces. The clock moves between them, which
  // shows that the retry time is counted from the latest failure: the third waits 120 x 4 = 480
  // seconds from now.
  for (int failure = 1; failure <= 3; ++failure) {
    clock_->advance(1s);
    Probe::announce(*session, {0}, TrackerAnnounceEvent::none);
  }
  t = Probe::trackers(*session)[0];
  EXPECT_EQ(t.status, TrackerStatus::error);
  EXPECT_EQ(t.repliesSoFar().consecutiveFailures, 3);
  EXPECT_NE(t.repliesSoFar().lastMessage.find("HTTP 500"), std::string::npos) << t.repliesSoFar().lastMessage;
  EXPECT_EQ(t.nextAnnounceAt, clock_->now() + 480s);
  EXPECT_EQ(t.repliesSoFar().interval, 900);  // kept from the last success
  EXPECT_EQ(t.repliesSoFar().peersDiscovered, 12);

  // A reply with a message but no failure is a success: it sets the failure count back to 0,
  // replaces the last message and brings in the new interval of 60 seconds.
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(60, {}, "slow down")}});
  Probe::announce(*session, {0}, TrackerAnnounceEvent::none);
  t = Probe::trackers(*session)[0];
  EXPECT_EQ(t.repliesSoFar().consecutiveFailures, 0);
  EXPECT_EQ(t.repliesSoFar().lastMessage, "slow down");
  EXPECT_EQ(t.nextAnnounceAt, clock_->now() + 60s);
}

TEST_F(SwarmSessionTest, SilentUDPTrackerTimesOutIntoTheBackoff) {
  // Bound but never answering: the announce ends only by its 5-second limit.
  asio::io_context silentIO;
  asio::ip::udp::socket silent(silentIO, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto a = arguments();
  a.initialTrackers = {{"udp://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/announce"}};
  auto session = make(std::move(a));
  for (int failure = 1; failure <= 2; ++failure) {
    // The announce runs on the shared context with a future instead of through runAwaitable,
    // because that would block this thread, and this thread has to advance the clock for the
    // announce ever to end.
    auto done = asio::co_spawn(test::sharedTestContext(),
                               Probe::announceTask(*session, {0}, TrackerAnnounceEvent::none), asio::use_future);
    auto ready = [&] { return done.wait_for(0s) == std::future_status::ready; };
    // Each attempt's wait is its one sleeper on the clock. Time moves only once that
    // sleeper is there, and up to just before its deadline the attempt is still out;
    // the last deadline is the 5-second limit.
    const auto waits = UDPTrackerClient::attemptWaitsMs(5000);
    // The waits of the separate attempts must add up to the whole limit, or the loop below would
    // stop short of the deadline or run past it.
    ASSERT_EQ(std::accumulate(waits.begin(), waits.end(), std::int64_t{0}), 5000);
    for (auto wait : waits) {
      // The wait also ends if the announce is already done, so that an early end is reported by
      // the next check at once instead of as a missing sleeper. Advancing before the sleeper
      // exists would lose that time, since its deadline is counted from when it starts.
      ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() == 1 || ready(); }));
      ASSERT_FALSE(ready()) << "the announce ended before its time limit";
      clock_->advance(std::chrono::milliseconds(wait) - 1ms);
      ASSERT_EQ(clock_->sleeperCount(), 1u) << "an attempt ended before its wait";
      clock_->advance(1ms);
    }
    ASSERT_TRUE(pumpUntil(ready));
    done.get();
    auto t = Probe::trackers(*session)[0];
    EXPECT_EQ(t.status, TrackerStatus::error);
    EXPECT_EQ(t.repliesSoFar().consecutiveFailures, failure);
    // Both rounds use one session, so the failures add up: the first gives 120 seconds and the
    // second 240, counted from the clock as it stands when the limit is reached.
    EXPECT_EQ(t.nextAnnounceAt, clock_->now() + std::chrono::seconds(failure == 1 ? 120 : 240));
  }
}

TEST_F(SwarmSessionTest, SchemeDispatchAndLeakShield) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
  // The scheme is in capitals on purpose: the choice of protocol must ignore case, while the
  // stored URL must stay as it was given.
  const auto refusedUDP = "UDP://127.0.0.1:" + std::to_string(test::freeLoopbackPort(true)) + "/announce";
  auto a = arguments();
  a.initialTrackers = {{tracker.announceURL(), refusedUDP, "wss://t.example/announce"}};
  a.metainfo = sample();
  a.initialBitfield = Bytes{0xE0};  // complete
  auto session = make(a);
  Probe::announce(*session, {0, 1, 2}, TrackerAnnounceEvent::completed);
  auto trackers = Probe::trackers(*session);
  EXPECT_EQ(trackers[0].status, TrackerStatus::working);
  EXPECT_NE(tracker.requests().back().find("left=0&"), std::string::npos);
  EXPECT_EQ(trackers[1].status, TrackerStatus::error);  // tried as UDP despite the capitals
  EXPECT_EQ(trackers[1].url, refusedUDP);
  EXPECT_TRUE(trackers[1].nextAnnounceAt);
  EXPECT_EQ(trackers[2].status, TrackerStatus::disabled);
  EXPECT_EQ(trackers[2].repliesSoFar().lastMessage, "Unsupported scheme");
  EXPECT_FALSE(trackers[2].nextAnnounceAt);  // never picked up by the loop

  a.activeProxy = ActiveProxyConfig("p", "proxy", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt,
                                    std::nullopt, false, false, true);
  auto shielded = make(a);
  // The first two trackers are tried again with the proxy set. The HTTP one still works, but the
  // UDP one is disabled with a message of its own instead of being tried and failing, as it did
  // without the proxy.
  Probe::announce(*shielded, {0, 1}, TrackerAnnounceEvent::started);
  trackers = Probe::trackers(*shielded);
  EXPECT_EQ(trackers[0].status, TrackerStatus::working);
  EXPECT_EQ(trackers[1].status, TrackerStatus::disabled);
  EXPECT_EQ(trackers[1].repliesSoFar().lastMessage, "Blocked by Proxy Leak Shield");
}

TEST_F(SwarmSessionTest, OpentrackerIntroducesTwoSessionsOverHTTPAndUDP) {
  if (!test::haveProgram("opentracker")) GTEST_SKIP() << "opentracker is not installed";
  test::OpenTrackerServer opentracker({kHash.hexString()});
  // Each transport gets its own pair of ports. A peer found in the UDP round at port 7101
  // therefore cannot be left over from the HTTP round, which used 7001.
  for (bool udp : {false, true}) {
    auto first = arguments();
    first.initialTrackers = {{udp ? opentracker.udpAnnounceURL() : opentracker.httpAnnounceURL()}};
    first.listenPort = udp ? 7101 : 7001;
    auto second = first;
    second.localPeerID = Bytes(20, 'q');
    second.listenPort = udp ? 7102 : 7002;
    auto a = make(first);
    auto b = make(second);
    // The order matters: the first session has to be registered before the second asks, because
    // only the second one's reply is checked for the other's address.
    Probe::announce(*a, {0}, TrackerAnnounceEvent::started);
    Probe::announce(*b, {0}, TrackerAnnounceEvent::started);
    auto t = Probe::trackers(*b)[0];
    EXPECT_EQ(t.status, TrackerStatus::working) << t.repliesSoFar().lastMessage;
    EXPECT_TRUE(Probe::knownPeers(*b).contains("127.0.0.1:" + std::to_string(first.listenPort))) << udp;
  }
}

// MARK: - Loop, pause, completion

TEST_F(SwarmSessionTest, LoopAnnouncesWhenDueAndStopsOnPause) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
  auto a = arguments();
  // The second tier's scheme is not supported, so it sends nothing to the scripted server and must
  // not hold up the tracker that works.
  a.initialTrackers = {{tracker.announceURL()}, {"wss://t.example/announce"}};
  a.metainfo = sample();
  a.initialBitfield = Bytes{0x80};  // one of three pieces
  auto session = make(std::move(a));
  runAwaitable(session->start());
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::downloading);
  ASSERT_TRUE(pumpUntil([&] { return tracker.requests().size() == 1; }));
  EXPECT_NE(tracker.requests()[0].find("event=started"), std::string::npos);
  // The loop must be asleep on the manual clock before time moves. An advance made earlier would
  // not count towards a sleep that starts after it, and the loop would then wake late.
  ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() > 0; }));

  // One second short of the interval of 1800: the loop wakes, finds nothing due and goes back to
  // sleep.
  clock_->advance(1799s);
  ASSERT_TRUE(pumpUntil([&] { return clock_->sleeperCount() > 0; }));
  clock_->advance(1s);  // the loop's sleep ends; the tracker is due on the next tick
  clock_->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return tracker.requests().size() == 2; }));
  EXPECT_EQ(tracker.requests()[1].find("event="), std::string::npos);  // a regular announce
  // Only trackers whose last answer was read get the stopped announce: wait for it.
  ASSERT_TRUE(pumpUntil([&] { return Probe::trackers(*session)[0].status == TrackerStatus::working; }));

  runAwaitable(session->pause(true));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::paused);
  ASSERT_TRUE(pumpUntil([&] { return tracker.requests().size() == 3; }));
  const auto stopped = tracker.requests()[2];
  EXPECT_NE(stopped.find("event=stopped"), std::string::npos);
  // One full piece of 16384 is verified, so 23616 of the 40000 bytes are left; the number comes
  // from verified pieces, not from bytes received.
  EXPECT_NE(stopped.find("left=" + std::to_string(40000 - 16384)), std::string::npos) << stopped;
  clock_->advance(3600s);
  // The predicate is never true, so this simply lets pending work run for a second of real time. A
  // loop still alive would have used the hour advanced above to send a fourth request.
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(tracker.requests().size(), 3u);

  // Pausing again sends nothing more; queueing leaves the status queued.
  runAwaitable(session->markQueued(true));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::queued);
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(tracker.requests().size(), 3u);
}

TEST_F(SwarmSessionTest, CompletionAnnouncesAndRatioStopFinishesOnce) {
  test::ScriptedHTTPTracker tracker;
  tracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {})}});
  auto a = arguments();
  a.initialTrackers = {{tracker.announceURL()}};
  a.metainfo = sample();
  // All three pieces are marked present although the status is downloading. The piece reported
  // next therefore finds nothing missing, which triggers completion without a real transfer.
  a.initialBitfield = Bytes{0xE0};
  a.initialStatus = TorrentStatus::downloading;
  a.settings.stopSeedingAtRatio = 2.0;
  auto session = make(std::move(a));
  // Piece 2 is the last and the short one: 40000 - 2 x 16384 = 7232 bytes. The status, the hook
  // count and the announce are checked straight after, because this call has finished all three
  // when it returns.
  runAwaitable(session->peerDidCompletePiece("10.0.0.1:1", PieceIndex(2), 7232));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  EXPECT_EQ(counter_.completed->load(), 1);
  ASSERT_EQ(tracker.requests().size(), 1u);
  EXPECT_NE(tracker.requests()[0].find("event=completed"), std::string::npos);
  EXPECT_TRUE(runAwaitable(session->snapshot(0)).completedAt);

  // 79'999 / 40'000 is 1.999975, still under the limit, so the session has to go on seeding.
  runAwaitable(session->peerDidUploadBytes("x", 79'999));  // ratio just under 2 of 40000 bytes
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  // The first of these bytes makes the ratio exactly 2.0, which already counts as reached. The
  // other four arrive while the stop may still be under way and must not set it off again, so the
  // hook is counted once.
  for (int i = 0; i < 5; ++i) runAwaitable(session->peerDidUploadBytes("x", 1));
  ASSERT_TRUE(pumpUntil([&] { return counter_.ratioReached->load() > 0; }));
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::completed);
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(counter_.ratioReached->load(), 1);
  ASSERT_TRUE(pumpUntil([&] { return tracker.requests().size() == 2; }));
  EXPECT_NE(tracker.requests()[1].find("event=stopped"), std::string::npos);
  EXPECT_NE(tracker.requests()[1].find("left=0&"), std::string::npos);
}

TEST_F(SwarmSessionTest, RatioLimitsThatNeverStop) {
  // No limit, zero and a negative number all mean seeding without end. A plain comparison would
  // find 0 and -1 already passed by the ratio of 1'000'000 / 40'000 = 25.
  for (std::optional<double> limit : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-1.0}}) {
    auto a = arguments();
    a.metainfo = sample();
    a.initialStatus = TorrentStatus::seeding;
    a.initialBitfield = Bytes{0xE0};
    a.settings.stopSeedingAtRatio = limit;
    auto session = make(std::move(a));
    runAwaitable(session->peerDidUploadBytes("x", 1'000'000));
    pumpUntil([] { return false; }, 1s);
    EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  }
  // The counter belongs to the fixture and is shared by the three sessions, so one check after the
  // loop covers them all.
  EXPECT_EQ(counter_.ratioReached->load(), 0);
}

TEST_F(SwarmSessionTest, StartPicksTheStatusAndStopCleansUp) {
  auto magnet = make(arguments());
  runAwaitable(magnet->start());
  EXPECT_EQ(runAwaitable(magnet->currentStatus()), TorrentStatus::fetchingMetadata);
  runAwaitable(magnet->stopAndCleanup(true));  // nothing to delete without metadata
  EXPECT_EQ(runAwaitable(magnet->currentStatus()), TorrentStatus::paused);

  // Real files are needed from here on, since the test looks at whether they stay or go. They lie
  // in a folder named after the torrent.
  auto torrent = test::makeSampleTorrent("kept", {{{"a.bin"}, 40000}}, 16384, true);
  test::writeSampleFiles(torrent, dir_.path());
  auto a = arguments();
  a.infoHash = torrent.metainfo->infoHash;
  a.metainfo = torrent.metainfo;
  a.initialBitfield = Bytes{0xE0};
  auto complete = make(a);
  // With all three pieces marked present, start goes directly to seeding instead of downloading.
  runAwaitable(complete->start());
  EXPECT_EQ(runAwaitable(complete->currentStatus()), TorrentStatus::seeding);
  runAwaitable(complete->stopAndCleanup(false));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kept" / "a.bin"));
  // A second session for the same files is cleaned up without ever being started: deleting depends
  // on the metadata and the save folder, not on a running loop.
  auto again = make(a);
  runAwaitable(again->stopAndCleanup(true));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "kept" / "a.bin"));
}

TEST_F(SwarmSessionTest, DisconnectPeersByHostForgetsTheHost) {
  auto a = arguments();
  // The host has two known ports and, below, one dialled and one inbound link. Disconnecting by
  // host must close both links and forget both addresses, including port 2, which was never
  // connected.
  a.initialDirectPeers = {{"10.0.0.7", 1}, {"10.0.0.7", 2}, {"10.0.0.8", 1}};
  auto session = make(std::move(a));
  Probe::addActivePeer(*session, "10.0.0.7:1", "10.0.0.7");
  Probe::addActivePeer(*session, "in:10.0.0.7:5:ABCDEF", "10.0.0.7");
  Probe::addActivePeer(*session, "10.0.0.8:1", "10.0.0.8");
  // The result counts closed links, not forgotten addresses; an unknown host gives 0 and changes
  // nothing.
  EXPECT_EQ(runAwaitable(session->disconnectPeers("10.0.0.7")), 2);
  EXPECT_EQ(Probe::activePeerCount(*session), 1u);
  EXPECT_EQ(Probe::knownPeers(*session).size(), 1u);
  EXPECT_EQ(runAwaitable(session->disconnectPeers("10.0.0.9")), 0);
  EXPECT_EQ(runAwaitable(session->disconnectPeers("10.0.0.8")), 1);
  EXPECT_TRUE(Probe::knownPeers(*session).empty());
}

// MARK: - End to end

// Our disk failing to take a verified piece stops the torrent in its error state
// with the disk error's text; the seed that sent good data is not blamed.
TEST_F(SwarmSessionTest, DiskWriteErrorStopsTheTorrentWithoutBlamingThePeer) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("blocked", {{{"a.bin"}, 100000}, {{"b.bin"}, 5000}}, 16384, true, 3);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "blocked.torrent");
  test::writeSampleFiles(sample, dir_ / "lt-seed");
  auto seed = startLibtorrentSeed(torrentPath, dir_ / "lt-seed", dir_ / "lt.json");
  auto port = waitForStatusPort(dir_ / "lt.json");
  ASSERT_TRUE(port) << "the libtorrent seed did not start";

  // A file where the torrent's folder belongs: every write below it fails.
  std::filesystem::create_directories(dir_ / "download");
  // A plain file takes the name of the torrent's folder, so the folder cannot be created. The
  // seed's data is good, and the failure comes only after a piece has passed its hash check.
  std::ofstream(dir_ / "download" / "blocked") << "in the way";
  auto a = liveArguments(sample, dir_ / "download");
  a.initialDirectPeers = {{"127.0.0.1", *port}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::error; }, 60s))
      << "the torrent did not enter its error state";
  // Let any piece still verifying report in: the error state stays as it is.
  pumpUntil([] { return false; }, 300ms);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.status, TorrentStatus::error);
  ASSERT_TRUE(snap.extras().lastError);
  // Only the start of the text is compared, which pins the kind of error and leaves any detail
  // after it free.
  EXPECT_TRUE(snap.extras().lastError->starts_with(TorrentError::fileIOFailed("").errorDescription()))
      << *snap.extras().lastError;
  EXPECT_EQ(snap.connectedPeers, 0);
  EXPECT_EQ(snap.completedPieces, 0);
  // A failed write must not be counted as a bad hash. Such a count leads to strikes, and enough of
  // them would ban the honest seed checked just below.
  EXPECT_EQ(snap.failedHashPieces, 0);
  EXPECT_EQ(snap.downloadSpeedBytesPerSec, 0);
  EXPECT_EQ(counter_.completed->load(), 0);
  EXPECT_FALSE(runAwaitable(blocklist_->isBlocked("127.0.0.1")));
  // The loop has stopped: nothing dials the seed again.
  pumpUntil([] { return false; }, 1500ms);
  EXPECT_EQ(runAwaitable(session->snapshot(0)).connectedPeers, 0);
  // start() clears the error and tries again.
  runAwaitable(session->start());
  // The file in the way is still there, so this checks only the state right after start: the error
  // text is gone and the status is downloading again.
  auto restarted = runAwaitable(session->snapshot(0));
  EXPECT_FALSE(restarted.extras().lastError);
  EXPECT_EQ(restarted.status, TorrentStatus::downloading);
  runAwaitable(session->pause(false));
}


// Inbound links come through the listener to the session; a python3-libtorrent
// leecher dialling in gets every file from us, byte for byte.
TEST_F(SwarmSessionTest, SeedsToAnIndependentLeecherThatDialsInThroughTheListener) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("served", {{{"a.bin"}, 200000}, {{"sub", "b.bin"}, 70001}, {{"c.bin"}, 1}},
                                        32768, true, 11);
  const auto torrentPath = writeTorrentFile(sample, dir_ / "served.torrent");
  test::writeSampleFiles(sample, dir_ / "ours");
  auto a = liveArguments(sample, dir_ / "ours");
  // Marking every piece as present makes start go to seeding; with no bitfield the session would
  // look for the data elsewhere.
  a.initialBitfield = allPieces(sample.metainfo->pieceCount());
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);

  // The listener accepts connections and hands them to the session. It gets the port that the
  // leecher is told to dial, so it has to be up before the leecher starts.
  auto [listener, port] = listenFor(session, blocklist_);

  std::filesystem::create_directories(dir_ / "leech");
  std::filesystem::create_directories(dir_ / "leech-status");
  test::ServerProcess leecher({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"),
                               "leech", torrentPath.string(), (dir_ / "leech").string(),
                               (dir_ / "leech-status").string(), std::to_string(port)});
  const bool done = pumpUntil([&] { return std::filesystem::exists(dir_ / "leech-status" / "done.json"); }, 90s);
  // Read before the assertion so that a failed run can say how far the upload came and how many
  // peers were linked.
  auto snap = runAwaitable(session->snapshot(0));
  ASSERT_TRUE(done) << "the leecher did not finish: uploaded " << snap.totalUploadedBytes << " bytes to "
                    << snap.connectedPeers << " peers";
  // Compares contents and not just sizes. The third file has a single byte, so a mistake at a file
  // boundary would show.
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "leech"), sample.content);
  // Upload reports come in batches: the last one may still be on its way.
  EXPECT_TRUE(pumpUntil([&] {
    return runAwaitable(session->snapshot(0)).totalUploadedBytes >= sample.metainfo->totalLength;
  }, 20s)) << "uploaded " << runAwaitable(session->snapshot(0)).totalUploadedBytes;
  EXPECT_EQ(runAwaitable(session->currentStatus()), TorrentStatus::seeding);
  runAwaitable(listener->stop());
  runAwaitable(session->pause(false));
}

// A scripted seed that offers every piece and answers each request with garbage,
// one link after another, until its acceptor closes.
Task<void> serveCorruptBlocks(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, InfoHash infoHash,
                              std::int64_t pieceCount) {
  for (;;) {
    // The accept stands outside the try on purpose. When the acceptor is closed it throws, and
    // that exception ends the coroutine; inside the try it would be swallowed and the loop would
    // spin on a closed acceptor.
    auto socket = co_await acceptor->async_accept(asio::use_awaitable_t<Executor>{});
    auto remote = NWPeerTransport::accepted(std::move(socket));
    try {
      co_await answerHandshake(*remote, infoHash, false, true, Bytes(20, 'x'));
      // A bitfield is valid only as the first message after the handshake, so it goes in front of
      // the unchoke. Both are joined into one buffer and sent together.
      Bytes opening = PeerWireCodec::encode(PeerWireMessage::bitfield(allPieces(pieceCount)));
      Bytes unchoke = PeerWireCodec::encode(PeerWireMessage::unchoke());
      opening.insert(opening.end(), unchoke.begin(), unchoke.end());
      co_await remote->send(std::move(opening));
      for (;;) {
        auto body = co_await remote->readLengthPrefixedFrame(PeerWireCodec::maxMessageLength, 30s);
        // A frame without a body holds no message to decode, so reading simply goes on.
        if (!body) continue;
        auto message = PeerWireCodec::decodePayload(*body);
        auto* request = message.as<PeerWireMessage::Request>();
        if (!request) continue;
        // The block has the requested index, offset and length, so it is accepted as an answer;
        // only the hash check of the finished piece can tell that its bytes are wrong.
        Bytes reply = PeerWireCodec::encode(PeerWireMessage::piece(request->index, request->begin, Bytes(request->length, 0xEE)));
        co_await remote->send(std::move(reply));
      }
    } catch (...) {
      remote->close();  // the link ended; wait for the next one
    }
  }
}

// A peer serving corrupt data is banned on its third bad piece and cut off; the
// download then completes from an honest seed.
TEST_F(SwarmSessionTest, PeerServingCorruptPiecesIsBannedOnTheThirdAndTheDownloadStillCompletes) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // One block per piece: every bad piece has exactly one contributor.
  auto sample = test::makeSampleTorrent("honest", {{{"a.bin"}, 16384 * 8 + 100}}, 16384, true, 5);
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  const auto corruptPort = acceptor->local_endpoint().port();
  // The empty handler takes the exception that ends the coroutine when the acceptor is closed at
  // the end of the test.
  auto corrupt = spawnTask(executor(), serveCorruptBlocks(acceptor, sample.metainfo->infoHash,
                                                          sample.metainfo->pieceCount()),
                           [](std::exception_ptr) {});

  auto a = liveArguments(sample, dir_ / "download");
  a.initialDirectPeers = {{"127.0.0.2", corruptPort}};
  auto session = make(std::move(a));
  runAwaitable(session->start());
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(blocklist_->isBlocked("127.0.0.2")); }, 60s))
      << "the corrupt peer was not banned";
  auto atBan = runAwaitable(session->snapshot(0));
  // The ban falls on the third bad piece, but more pieces may have been requested already and fail
  // before the count is read, so the count can be above three.
  EXPECT_GE(atBan.failedHashPieces, 3);
  EXPECT_EQ(atBan.completedPieces, 0);
  EXPECT_TRUE(pumpUntil([&] { return runAwaitable(session->snapshot(0)).connectedPeers == 0; }, 10s));

  // An honest seed turns up; the torrent completes with the right bytes.
  const auto torrentPath = writeTorrentFile(sample, dir_ / "honest.torrent");
  test::writeSampleFiles(sample, dir_ / "lt-seed");
  auto seed = startLibtorrentSeed(torrentPath, dir_ / "lt-seed", dir_ / "lt.json");
  auto seedPort = waitForStatusPort(dir_ / "lt.json");
  ASSERT_TRUE(seedPort) << "the libtorrent seed did not start";
  // The honest seed is handed over as a peer-exchange result while the session is running, which
  // shows that the torrent still takes in and dials new peers after a ban.
  runAwaitable(session->peerDidReceivePEX("pex", {{"127.0.0.1", *seedPort}}));
  ASSERT_TRUE(pumpUntil([&] { return runAwaitable(session->currentStatus()) == TorrentStatus::seeding; }, 90s))
      << "the download did not complete";
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  EXPECT_FALSE(runAwaitable(blocklist_->isBlocked("127.0.0.1")));
  runAwaitable(session->pause(false));
  // Closing the acceptor ends the pending accept, and the cancel covers a link still being served.
  // The short pump then lets the coroutine unwind before the fixture goes away.
  acceptor->close();
  corrupt.cancel();
  pumpUntil([] { return false; }, 100ms);
}

TEST_F(SwarmSessionTest, DownloadsAMultiFileTorrentFromIndependentSeedsFoundDirectlyAndThroughATracker) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  auto sample = test::makeSampleTorrent("mixed", {{{"a.bin"}, 300000}, {{"sub", "b.bin"}, 123457}, {{"c.bin"}, 1}},
                                        32768, true, 7);
  // Declared out here, and not inside the if, so that the server lives until the end of the test;
  // the same holds for the aria2 process below.
  std::optional<test::OpenTrackerServer> opentracker;
  if (test::haveProgram("opentracker")) opentracker.emplace(std::vector<std::string>{sample.metainfo->infoHash.hexString()});

  const auto torrentPath = writeTorrentFile(sample, dir_ / "mixed.torrent");
  test::writeSampleFiles(sample, dir_ / "lt-seed");
  test::ServerProcess libtorrentSeed = startLibtorrentSeed(torrentPath, dir_ / "lt-seed", dir_ / "lt.json");
  auto libtorrentPort = waitForStatusPort(dir_ / "lt.json");
  ASSERT_TRUE(libtorrentPort) << "the libtorrent seed did not start";
  std::vector<DirectPeerEndpoint> seeds{{"127.0.0.1", *libtorrentPort}};

  std::optional<test::ServerProcess> aria2;
  if (test::haveProgram("aria2c")) {
    test::writeSampleFiles(sample, dir_ / "aria2-seed");
    const auto port = test::freeLoopbackPort();
    // aria2c checks the files already in its folder and then seeds them; a seed ratio of 0.0 keeps
    // it from stopping by itself. DHT, local discovery and peer exchange are off, so the seed can
    // be found only by the ways this test sets up.
    aria2.emplace(std::vector<std::string>{"aria2c", "--dir=" + (dir_ / "aria2-seed").string(), "--check-integrity=true",
                                           "--seed-ratio=0.0", "--listen-port=" + std::to_string(port),
                                           "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                                           "--enable-peer-exchange=false", "--quiet=true", torrentPath.string()});
    ASSERT_TRUE(test::waitForPort(port, 30s)) << "aria2c did not start seeding";
    seeds.push_back({"127.0.0.1", port});
  }

  auto a = liveArguments(sample, dir_ / "download");
  if (opentracker) {
    a.initialTrackers = {{opentracker->httpAnnounceURL()}};
    // The libtorrent seed is left for the tracker to introduce.
    a.initialDirectPeers = {seeds.begin() + 1, seeds.end()};
    // Announce the seed's address to the tracker under its own port, as the seed would.
    announceSeedToTracker(opentracker->httpAnnounceURL(), sample.metainfo->infoHash, *libtorrentPort);
  } else {
    a.initialDirectPeers = seeds;
  }
  auto session = make(std::move(a));
  runAwaitable(session->start());
  // The status turns to seeding before the "completed" announce and hook have run: wait for the hook.
  const bool completed = pumpUntil([&] { return counter_.completed->load() == 1; }, 90s);
  // On failure the state of every peer and tracker is put in the message, since a time-out alone
  // would not tell whether no seed was found or a transfer stalled.
  if (!completed) {
    auto s = runAwaitable(session->snapshot(0));
    std::string peers;
    for (const auto& p : s.extras().peers)
      peers += " " + p.displayAddress() + "/" + p.clientName + "/" + std::to_string(p.progress);
    for (const auto& t : s.trackers) peers += " tracker:" + t.lastMessage;
    FAIL() << "download did not complete: verified " << s.verifiedBytes << " known " << s.knownPeers << " peers"
           << peers;
  }
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, dir_ / "download"), sample.content);
  auto snap = runAwaitable(session->snapshot(0));
  EXPECT_EQ(snap.verifiedBytes, sample.metainfo->totalLength);
  // Received bytes may exceed the torrent's length, because a block can arrive more than once;
  // verified bytes must match it exactly.
  EXPECT_GE(snap.totalDownloadedBytes, sample.metainfo->totalLength);
  EXPECT_TRUE(snap.completedAt);
  EXPECT_EQ(counter_.completed->load(), 1);
  if (opentracker) {
    EXPECT_EQ(snap.trackers.at(0).status, TrackerStatus::working) << snap.trackers.at(0).lastMessage;
    EXPECT_GE(snap.knownPeers, 1);
  }
  runAwaitable(session->pause(true));
  EXPECT_EQ(runAwaitable(session->snapshot(0)).connectedPeers, 0);

  // Pause and restart keep the verified pieces: a restart goes straight to seeding.
  auto record = runAwaitable(session->persistedRecord());
  // The restart uses the plain arguments with no trackers or peers, so reaching seeding can come
  // only from the saved bitfield.
  auto b = arguments();
  b.infoHash = sample.metainfo->infoHash;
  b.metainfo = sample.metainfo;
  b.saveDirectory = dir_ / "download";
  // The next line dereferences the field, so an empty one has to stop the test here.
  ASSERT_TRUE(record.bitfieldBase64);
  b.initialBitfield = base64Decode(*record.bitfieldBase64);
  auto resumed = make(std::move(b));
  runAwaitable(resumed->start());
  EXPECT_EQ(runAwaitable(resumed->currentStatus()), TorrentStatus::seeding);
  runAwaitable(resumed->pause(false));
}

}  // namespace
}  // namespace zarn
