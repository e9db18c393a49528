// The tracker list's announce rules on their own: which trackers are reached, the
// requests they get, and how an answer or a failure sets the next announce.

#include "ZarnTorrentCore/Swarm/TrackerAnnouncer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Each case offers two trackers but asks only for index 1, so the test can tell an accepted
// tracker, a disabled one and an untouched one apart.
TEST(TrackerAnnouncer, PrepareReachesOnlyTrackersItCanSpeakTo) {
  struct Case {
    const char* url;
    // Passed to prepare as its last argument. When true it disables the udp tracker, yet the https
    // one still goes out, and an unknown scheme keeps its own message even then.
    bool strict;
    TrackerStatus status;
    const char* message;
  };
  // The upper-case HTTPS and UDP rows show that the scheme is matched without regard to case.
  const Case cases[] = {
      {"http://t.example/announce", false, TrackerStatus::updating, ""},
      {"HTTPS://t.example/announce", true, TrackerStatus::updating, ""},
      {"udp://t.example:80", false, TrackerStatus::updating, ""},
      {"UDP://t.example:80", true, TrackerStatus::disabled, "Blocked by Proxy Leak Shield"},
      {"ftp://t.example/announce", false, TrackerStatus::disabled, "Unsupported scheme"},
      {"wss://t.example/announce", true, TrackerStatus::disabled, "Unsupported scheme"},
  };
  TrackerAnnounceRequest base;
  // BitTorrent peer IDs are exactly 20 bytes long.
  base.peerID = Bytes(20, 7);
  base.listenPort = 6881;
  base.left = 99;
  base.event = TrackerAnnounceEvent::started;
  base.numWant = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<TrackerState> trackers{TrackerAnnouncer::newTracker("http://other/", 0),
                                       TrackerAnnouncer::newTracker(c.url, 1)};
    // An index past the end (the list was edited meanwhile) is skipped.
    auto pending = TrackerAnnouncer::prepare(trackers, {1, 2, -1}, base, c.strict);
    // prepare edits the list in place, so the new status shows before any answer has been
    // recorded.
    EXPECT_EQ(trackers[1].status, c.status);
    EXPECT_EQ(trackers[1].repliesSoFar().lastMessage, c.message);
    // Index 0 was not asked for, so it must stay idle.
    EXPECT_EQ(trackers[0].status, TrackerStatus::idle);
    if (c.status != TrackerStatus::updating) {
      EXPECT_TRUE(pending.empty());
      // A disabled tracker leaves pending empty, and the pending[0] reads below would run past its
      // end.
      continue;
    }
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].index, 1);
    EXPECT_EQ(pending[0].trackerID, trackers[1].id());
    EXPECT_EQ(pending[0].request.trackerURL, c.url);
    EXPECT_EQ(pending[0].request.peerID, base.peerID);
    EXPECT_EQ(pending[0].request.left, 99);
    EXPECT_EQ(pending[0].request.event, TrackerAnnounceEvent::started);
    EXPECT_EQ(pending[0].request.numWant, 100);
  }
}

TEST(TrackerAnnouncer, OutcomesSetStatusAndTheNextAnnounce) {
  // The schedule runs on the monotonic clock and the displayed time on the wall clock. Fixing both
  // lets the offsets be compared exactly.
  const MonoTime now{std::chrono::hours(5)};
  const Date wall{std::chrono::seconds(1'700'000'000)};
  // One tracker goes through the whole test, so order matters: the three failures come first, and
  // the first success must then bring the failure count from 3 back to 0.
  auto tracker = TrackerAnnouncer::newTracker("udp://u", 0);

  // Failures back off and count up.
  for (std::int64_t failures = 1; failures <= 3; ++failures) {
    TrackerAnnounceOutcome failed{0, tracker.id(), std::make_exception_ptr(std::runtime_error("refused"))};
    EXPECT_TRUE(TrackerAnnouncer::record(tracker, std::move(failed), now, wall).empty());
    EXPECT_EQ(tracker.status, TrackerStatus::error);
    EXPECT_EQ(tracker.repliesSoFar().consecutiveFailures, failures);
    EXPECT_EQ(tracker.repliesSoFar().lastMessage, "refused");
    EXPECT_EQ(tracker.repliesSoFar().lastAnnounceAt, wall);
    // The expected delay comes from retryBackoffSeconds itself, cut to whole seconds. This pins
    // that record uses the count including the current failure, not what the delays are.
    const auto backoff = std::chrono::seconds(static_cast<std::int64_t>(TrackerAnnouncer::retryBackoffSeconds(failures)));
    EXPECT_EQ(*tracker.nextAnnounceAt - now, backoff);
    EXPECT_EQ(*tracker.repliesSoFar().nextAnnounceWallAt - wall, backoff);  // the time shown is the time scheduled
  }

  struct Case {
    std::int64_t interval;
    // When present, the warning replaces the "OK" text as the last message, though the announce
    // still counts as working.
    std::optional<std::string> warning;
    std::size_t peers;
    Duration next;
    std::string message;
  };
  const Case cases[] = {
      {900, std::nullopt, 2, 900s, "OK (2 peers)"},
      {60, "slow down", 0, 60s, "slow down"},
      // An absurd interval is bounded to a week instead of wrapping round.
      {std::numeric_limits<std::int64_t>::max(), std::nullopt, 1, std::chrono::hours(24 * 7), "OK (1 peers)"},
  };
  for (const auto& c : cases) {
    TrackerAnnounceResponse response;
    response.interval = c.interval;
    response.seeders = 4;
    response.leechers = 5;
    response.warningMessage = c.warning;
    for (std::size_t i = 0; i < c.peers; ++i) response.peers.push_back({"10.0.0." + std::to_string(i + 1), 6881});
    auto peers = TrackerAnnouncer::record(tracker, TrackerAnnounceOutcome{0, tracker.id(), response}, now, wall);
    EXPECT_EQ(peers.size(), c.peers);
    EXPECT_EQ(tracker.status, TrackerStatus::working);
    EXPECT_EQ(tracker.repliesSoFar().consecutiveFailures, 0);
    EXPECT_EQ(tracker.repliesSoFar().seeders, 4);
    EXPECT_EQ(tracker.repliesSoFar().leechers, 5);
    // The count is that of the latest answer, not a running total: the cases give 2, 0, 1 rather
    // than 2, 2, 3.
    EXPECT_EQ(tracker.repliesSoFar().peersDiscovered, static_cast<std::int64_t>(c.peers));
    // The interval is kept as the tracker sent it, even in the last case, where the scheduled
    // delay is cut to 168 hours.
    EXPECT_EQ(tracker.repliesSoFar().interval, c.interval);
    EXPECT_EQ(tracker.repliesSoFar().lastMessage, c.message);
    EXPECT_EQ(*tracker.nextAnnounceAt - now, c.next);
    EXPECT_EQ(*tracker.repliesSoFar().nextAnnounceWallAt - wall, c.next);
  }

  // Only trackers whose time has come are due; one never scheduled never is.
  std::vector<TrackerState> list{tracker, TrackerAnnouncer::newTracker("http://h", 1), tracker};
  // Only this copy becomes due now. list[0] keeps the week-long delay from the last case above.
  list[2].nextAnnounceAt = now;
  EXPECT_EQ(TrackerAnnouncer::dueIndices(list, now), (std::vector<std::int64_t>{2}));
  // Exactly seven days on is list[0]'s own time, so a tracker is due at that instant and not only
  // after it.
  EXPECT_EQ(TrackerAnnouncer::dueIndices(list, now + 7 * 24h), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(TrackerAnnouncer::allIndices(list), (std::vector<std::int64_t>{0, 1, 2}));
  // The tiers are 0, 1 and 0, so the result is the highest tier plus one, not the list's length of
  // 3.
  EXPECT_EQ(TrackerAnnouncer::nextTier(list), 2);
  EXPECT_EQ(TrackerAnnouncer::nextTier({}), 0);

  // A copy shares the replies until one of them records another outcome: what one
  // records never shows in the other.
  auto copy = tracker;
  TrackerAnnounceOutcome failed{0, copy.id(), std::make_exception_ptr(std::runtime_error("gone"))};
  TrackerAnnouncer::record(copy, std::move(failed), now, wall);
  EXPECT_EQ(copy.repliesSoFar().lastMessage, "gone");
  // The copy starts from the count of 0 left by the last success, so its first failure makes 1.
  EXPECT_EQ(copy.repliesSoFar().consecutiveFailures, 1);
  EXPECT_EQ(tracker.repliesSoFar().lastMessage, cases[2].message);
  EXPECT_EQ(tracker.repliesSoFar().consecutiveFailures, 0);
  // list[0] was copied before the failure, so it too must keep the last success's message.
  EXPECT_EQ(list[0].repliesSoFar().lastMessage, cases[2].message);
  // A tracker that never announced reads empty replies.
  const auto fresh = TrackerAnnouncer::newTracker("http://h", 1);
  EXPECT_EQ(fresh.repliesSoFar().interval, TrackerState::defaultInterval);
  EXPECT_TRUE(fresh.repliesSoFar().lastMessage.empty());
  EXPECT_FALSE(fresh.repliesSoFar().lastAnnounceAt);
}

}  // namespace
}  // namespace zarn
