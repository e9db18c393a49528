/*
 * Checks how a list of torrent snapshots is condensed into an overview of unfinished transfers and
 * into the state of a dock progress display. Both start from snapshots made by the two helpers,
 * torrent() and magnet(), and both must agree on which torrents come first. The expectations cover
 * order, counts, byte totals, rounding and wrap-around of the slide index. One test changes the
 * process-wide ICU default locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <limits>

#include <unicode/locid.h>

#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"
#include "ZarnTorrentCore/Model/TorrentDockProgressPlanner.h"

namespace zarn {
namespace {

using S = TorrentStatus;

// The target goes into the total size and the wanted size is left alone. Torrents get the same
// added time unless addedSecond is passed, so by default the name breaks the tie.
TorrentSnapshot torrent(std::string name, S status, std::int64_t target, std::int64_t verified, int addedSecond = 0) {
  TorrentSnapshot s;
  // Copies the name before the next line moves it away; swapped, the id would be taken from a
  // moved-from string.
  s.id = name;
  s.name = std::move(name);
  s.status = status;
  s.hasMetadata = true;
  s.totalSizeBytes = target;
  s.verifiedBytes = verified;
  s.addedAt = Date(std::chrono::seconds(1'700'000'000 + addedSecond));
  return s;
}

// A torrent whose size is not known yet: no metadata, and 0 for both target and verified bytes.
TorrentSnapshot magnet(std::string name, S status) {
  auto s = torrent(std::move(name), status, 0, 0);
  s.hasMetadata = false;
  return s;
}

std::vector<std::string> namesOf(const RemainingTransfersOverview& overview) {
  std::vector<std::string> out;
  for (const auto& item : overview.items) out.push_back(item.name);
  return out;
}

TEST(RemainingTransfersOverview, KeepsUnfinishedInDisplayOrder) {
  EXPECT_EQ(RemainingTransfersOverview::build({}), RemainingTransfersOverview::empty);
  EXPECT_EQ(RemainingTransfersOverview::build({torrent("s", S::seeding, 10, 10), torrent("c", S::completed, 10, 10)}),
            RemainingTransfersOverview::empty);

  // Given out of order on purpose. Downloading comes first, by added time and then name, followed
  // by checking, fetching metadata, queued, paused and error. "paused-done" is complete and drops
  // out.
  auto overview = RemainingTransfersOverview::build({
      torrent("paused-done", S::paused, 100, 100),
      torrent("err", S::error, 100, 10),
      torrent("queued", S::queued, 100, 0),
      torrent("beta", S::downloading, 100, 0, 5),
      torrent("Alpha", S::downloading, 100, 0, 5),
      torrent("early", S::downloading, 100, 0, 1),
      magnet("meta", S::fetchingMetadata),
      torrent("check", S::checking, 100, 0),
      magnet("paused-magnet", S::paused),
  });
  EXPECT_EQ(namesOf(overview), (std::vector<std::string>{"early", "Alpha", "beta", "check", "meta", "queued",
                                                         "paused-magnet", "err"}));
  // Active are the three downloads, the check and the metadata fetch. The torrent in error is
  // counted with the paused and queued ones, which makes three.
  EXPECT_EQ(overview.activeCount, 5);
  EXPECT_EQ(overview.pausedOrQueuedCount, 3);
  EXPECT_EQ(overview.totalCount(), 8);
  const auto& pausedMagnet = overview.items[6];
  EXPECT_EQ(pausedMagnet.remainingBytes, 0);
  // Six torrents of 100 bytes each make up the sum.
  EXPECT_EQ(overview.totalTargetBytes, 600);  // the magnets add nothing
}

// Names added in the same second are in the user's order, letter case ignored, also in
// the POSIX locale, whose own collation puts every capital before every small letter.
TEST(RemainingTransfersOverview, NamesIgnoreLetterCaseInEveryLocale) {
  // The ICU default locale belongs to the whole process, so it is kept here and restored after the
  // loop. The checks inside are EXPECTs, which do not return early, so a failed one still reaches
  // the restore.
  const icu::Locale saved = icu::Locale::getDefault();
  for (const char* locale : {"en_US", "en_US_POSIX", "tr_TR"}) {
    SCOPED_TRACE(locale);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    auto overview = RemainingTransfersOverview::build({torrent("delta", S::downloading, 100, 0),
                                                       torrent("Charlie", S::downloading, 100, 0),
                                                       torrent("alpha", S::downloading, 100, 0),
                                                       torrent("Bravo", S::downloading, 100, 0)});
    EXPECT_EQ(namesOf(overview), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(saved, status);
}

// Progress is total verified over total target bytes: 250 of 1000 is 0.25. A mean over the two
// torrents would give 0.125, because the magnet has no bytes to show.
TEST(RemainingTransfersOverview, AggregatesBytesNotMeanProgress) {
  auto overview = RemainingTransfersOverview::build({torrent("a", S::downloading, 1000, 250), magnet("m", S::queued)});
  EXPECT_DOUBLE_EQ(overview.aggregateProgress, 0.25);
  EXPECT_DOUBLE_EQ(overview.aggregateRemainingPercent(), 75);
  EXPECT_EQ(overview.totalRemainingBytes, 750);

  // With magnets alone the byte total is 0, and the progress must be 0 and not the result of
  // dividing by it.
  auto onlyMagnets = RemainingTransfersOverview::build({magnet("m1", S::queued), magnet("m2", S::paused)});
  EXPECT_DOUBLE_EQ(onlyMagnets.aggregateProgress, 0);

  struct Eta {
    double speed;
    std::int64_t remaining;
    std::optional<double> eta;
  };
  // The paused torrent adds its 10 bytes to the remainder but not its speed. At 129 the estimate
  // is 1300 / 129, about 10.08 seconds, so the eta field in the row just tells whether one is
  // expected; at 128 there is none.
  for (auto e : {Eta{128, 1290, std::nullopt}, Eta{129, 1290, 10.0}}) {
    auto t = torrent("t", S::downloading, 2000, 2000 - e.remaining);
    t.downloadSpeedBytesPerSec = e.speed;
    auto paused = torrent("p", S::paused, 10, 0);
    paused.downloadSpeedBytesPerSec = 1e9;  // only downloading torrents count
    auto o = RemainingTransfersOverview::build({t, paused});
    auto expectedRemaining = e.remaining + 10;
    if (e.eta) {
      ASSERT_TRUE(o.aggregateETASeconds);
      EXPECT_DOUBLE_EQ(*o.aggregateETASeconds, static_cast<double>(expectedRemaining) / e.speed);
    } else {
      EXPECT_EQ(o.aggregateETASeconds, std::nullopt);
    }
  }
  // Without the paused torrent the same numbers come out even: 2000 - 710 = 1290 bytes at 129 is
  // 10 seconds.
  auto solo = torrent("t", S::downloading, 2000, 710);
  solo.downloadSpeedBytesPerSec = 129;
  EXPECT_EQ(RemainingTransfersOverview::build({solo}).aggregateETASeconds, 10.0);
  // 425 of 1000 is 42.5 percent, which rounds up to 43.
  auto odd = torrent("t", S::downloading, 1000, 425);
  EXPECT_EQ(RemainingTransfersOverview::build({odd}).items[0].quantizedPercent, 43);
}

TEST(RemainingTransfersOverview, ByteTotalsSaturateOnHugeTorrents) {
  // .torrent files may claim sizes near the 64-bit limit; two of them must not wrap.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<TorrentSnapshot> huge = {torrent("a", S::downloading, kMax, 0), torrent("b", S::downloading, kMax, 0),
                                       torrent("c", S::downloading, 1000, 250)};
  // Adding the targets in plain 64-bit arithmetic would overflow, so both sums stop at the
  // maximum. The verified bytes stay exact at 250, and the ratio is tiny but not negative.
  auto overview = RemainingTransfersOverview::build(huge);
  EXPECT_EQ(overview.totalTargetBytes, kMax);
  EXPECT_EQ(overview.totalRemainingBytes, kMax);
  EXPECT_EQ(overview.totalVerifiedBytes, 250);
  EXPECT_GE(overview.aggregateProgress, 0.0);
  EXPECT_LT(overview.aggregateProgress, 1e-9);
  // Index 2 selects "c", third by name, whose own remainder of 1000 - 250 is unaffected by the
  // capped totals.
  auto dock = TorrentDockProgressPlanner::plan(huge, true, 2);
  EXPECT_EQ(dock.aggregatePercent, 0);
  EXPECT_EQ(dock.currentBar->remainingBytes, 750);

  // A negative target counts as 0 with nothing verified.
  auto odd = torrent("neg", S::downloading, -10, 5);
  auto withNegative = RemainingTransfersOverview::build({odd, torrent("ok", S::downloading, 100, 40)});
  EXPECT_EQ(withNegative.totalTargetBytes, 100);
  EXPECT_EQ(withNegative.totalVerifiedBytes, 40);
  EXPECT_EQ(withNegative.totalRemainingBytes, 60);
}

// Nothing is shown when the display is switched off, when there are no torrents, or when they are
// all merely queued or paused.
TEST(TorrentDockProgressPlanner, HiddenCases) {
  auto active = torrent("a", S::downloading, 100, 10);
  EXPECT_EQ(TorrentDockProgressPlanner::plan({active}, false, 0), TorrentDockProgressState::hidden);
  EXPECT_EQ(TorrentDockProgressPlanner::plan({}, true, 0), TorrentDockProgressState::hidden);
  EXPECT_EQ(TorrentDockProgressPlanner::plan({torrent("q", S::queued, 1, 0), torrent("p", S::paused, 1, 0)}, true, 0),
            TorrentDockProgressState::hidden);
}

TEST(TorrentDockProgressPlanner, SingleSlide) {
  // The paused and the seeding torrent get no slide, so one is left. Index 7 wraps to 0, and a
  // single slide has no counter badge.
  auto state = TorrentDockProgressPlanner::plan(
      {torrent("a", S::downloading, 1000, 425), torrent("p", S::paused, 10, 0), torrent("s", S::seeding, 1, 1)}, true,
      7);
  EXPECT_TRUE(state.isVisible);
  EXPECT_EQ(state.slideIndex, 0);
  EXPECT_EQ(state.totalRemainingCount, 1);
  ASSERT_TRUE(state.currentBar);
  EXPECT_EQ(state.currentBar->quantizedPercent, 43);
  EXPECT_EQ(state.currentBar->remainingBytes, 575);
  EXPECT_EQ(state.badgeText, "43%");
  EXPECT_EQ(state.counterBadgeText, std::nullopt);
  EXPECT_EQ(state.aggregatePercent, 43);
  EXPECT_EQ(state.slideCategories, std::vector<TorrentCategory>{TorrentCategory::general});
}

TEST(TorrentDockProgressPlanner, SlidesWrapAndCount) {
  std::vector<TorrentSnapshot> three = {torrent("c", S::queued, 100, 0), torrent("a", S::downloading, 100, 50),
                                        magnet("b", S::fetchingMetadata)};
  struct Case {
    std::int64_t active;
    std::int64_t index;
    std::string counter;
    std::string name;
  };
  // The index wraps like a mathematical modulo: -1 gives 2 and -7 gives -7 + 9 = 2, where the C++
  // remainder would be negative. INT64_MIN leaves -2, which becomes 1, and must be handled without
  // negating it. The queued torrent does get a slide here, since others are active.
  for (auto c : {Case{0, 0, "1/3", "a"}, Case{4, 1, "2/3", "b"}, Case{-1, 2, "3/3", "c"}, Case{-7, 2, "3/3", "c"},
                 Case{INT64_MIN, 1, "2/3", "b"}}) {
    auto state = TorrentDockProgressPlanner::plan(three, true, c.active);
    EXPECT_EQ(state.slideIndex, c.index) << c.active;
    EXPECT_EQ(state.counterBadgeText, c.counter);
    EXPECT_EQ(state.currentBar->name, c.name);
  }
  auto meta = TorrentDockProgressPlanner::plan(three, true, 1);
  // With no size known there is no percentage to show, so the badge reads "META" and the bar is
  // indeterminate.
  EXPECT_EQ(meta.badgeText, "META");
  EXPECT_TRUE(meta.currentBar->isIndeterminate);
  EXPECT_EQ(meta.currentBar->remainingBytes, 0);
  EXPECT_EQ(meta.aggregatePercent, 25);  // 50 of the 200 bytes whose size is known

  std::vector<TorrentSnapshot> eight;
  for (int i = 0; i < 8; ++i) {
    // A later added time for each keeps the slides in creation order, so the first category must
    // be that of t0, music.
    auto t = torrent("t" + std::to_string(i), S::downloading, 10, 0, i);
    t.category = i % 2 ? TorrentCategory::movies : TorrentCategory::music;
    eight.push_back(t);
  }
  auto many = TorrentDockProgressPlanner::plan(eight, true, 0);
  // The category list is cut at six while the counter still counts all eight slides.
  EXPECT_EQ(many.slideCategories.size(), 6u);
  EXPECT_EQ(many.slideCategories[0], TorrentCategory::music);
  EXPECT_EQ(many.counterBadgeText, "1/8");
}

// The constructor brings the values into range, 150 percent to 100 and -5 bytes to 0, so that
// fraction() stays at 1 or below here.
TEST(DockTorrentBarItem, ClampsOnConstruction) {
  DockTorrentBarItem bar("i", "n", TorrentCategory::games, S::downloading, 150, false, -5);
  EXPECT_EQ(bar.quantizedPercent, 100);
  EXPECT_EQ(bar.remainingBytes, 0);
  EXPECT_DOUBLE_EQ(bar.fraction(), 1.0);
}

}  // namespace
}  // namespace zarn
