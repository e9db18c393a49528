// The launcher tile's controller on a clock the test moves: what it draws and when,
// the rotation, the completion flash, the launcher entry and the suite's live tile.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"
#include "ZarnTorrent/Features/Shell/TorrentDockProgressController.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Timers and time that move only when the test says so.
class ManualShellTime final : public ShellTimers, public TimeSource {
 public:
  // Registers a one-shot timer. The list and the returned closure share it, so cancelling works at
  // any time: it only sets a flag, and the entry is dropped at the next advance() or pending().
  // Cancelling after it fired changes an object the list no longer holds.
  Cancel after(Duration delay, std::function<void()> fire) override {
    auto timer = std::make_shared<Timer>(Timer{now_ + delay, std::move(fire), false});
    timers_.push_back(timer);
    return [timer] { timer->cancelled = true; };
  }
  [[nodiscard]] MonoTime now() const override { return now_; }
  // Moves in step with the monotonic clock. That clock begins at one hour, so the first wall time
  // is 1'700'003'600 seconds.
  [[nodiscard]] WallTime wallNow() const override { return WallTime{std::chrono::seconds{1'700'000'000}} + (now_ - MonoTime{}); }

  // Fires every timer that falls due, in order, as time moves on by `d`.
  void advance(Duration d) {
    // Fixed before the loop, because now_ changes with each timer that fires.
    const MonoTime end = now_ + d;
    for (;;) {
      // Repeated on each pass, since a callback may have cancelled another timer that was due in
      // the same span.
      std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
      // The search starts afresh each time because a callback may add timers. On equal deadlines
      // min_element returns the first, so timers fire in the order they were registered.
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
      // A deadline equal to the end still fires. The tests rely on this when they advance to 1 ms
      // before a limit and then by that last millisecond.
      if (next == timers_.end() || (*next)->deadline > end) break;
      // Keeps the timer alive through its own callback; the erase below drops the list's share and
      // invalidates the iterator.
      auto timer = *next;
      timers_.erase(next);
      // The clock stands at the deadline while the callback runs, so a timer it re-arms counts
      // from there. Advancing 6 s over a 3 s rotation therefore fires twice and not once.
      now_ = timer->deadline;
      timer->fire();
    }
    // Covers the rest of the span after the last timer, or the whole of it when none was due.
    now_ = end;
  }
  // Counts live timers only. Cancelled ones linger in the list until they are swept, so they have
  // to be removed before counting.
  [[nodiscard]] std::size_t pending() {
    std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
    return timers_.size();
  }

 private:
  struct Timer {
    MonoTime deadline;
    std::function<void()> fire;
    bool cancelled;
  };
  MonoTime now_{std::chrono::hours(1)};
  std::vector<std::shared_ptr<Timer>> timers_;
};

// Records what the controller sends to the tile and the launcher. The lists keep the full history
// for counting calls, while showsDrawing tells whether the latest of show and restoreDefault left
// a drawing in place.
class RecordingSurface final : public TorrentDockTileSurface {
 public:
  // Tests set this to false to act as a session without an application tile.
  bool available = true;
  std::vector<TorrentDockTileImage> shown;
  int restored = 0;
  std::vector<LauncherEntryState> launcher;
  bool showsDrawing = false;

  [[nodiscard]] bool isAvailable() const override { return available; }
  void show(const TorrentDockTileImage& image) override {
    shown.push_back(image);
    showsDrawing = true;
  }
  void restoreDefault() override {
    ++restored;
    showsDrawing = false;
  }
  void updateLauncherEntry(const LauncherEntryState& state) override { launcher.push_back(state); }
};

// Builds a torrent whose whole size is wanted, so the expected percentage is simply verified /
// total: 420 of the default 1000 is 42%. Metadata is absent only in the fetching status. The hash
// repeats the first character of the id, so ids with the same first letter share one hash.
TorrentSnapshot transfer(std::string id, TorrentStatus status, std::int64_t verified, std::int64_t total = 1000,
                        TorrentCategory category = TorrentCategory::general) {
  TorrentSnapshot s;
  s.id = id;
  s.infoHashHex = std::string(40, id.front());
  s.name = "Torrent " + id;
  s.status = status;
  s.category = category;
  s.hasMetadata = status != TorrentStatus::fetchingMetadata;
  s.totalSizeBytes = total;
  s.wantedSizeBytes = total;
  s.verifiedBytes = verified;
  return s;
}

// Wires the controller to a manual clock, a recording surface and a bus in a temporary folder.
// Member order matters: the controller takes references to the members above it, so they must be
// constructed before it and destroyed after it.
class DockProgress : public ::testing::Test {
 protected:
  // The telemetry-updated notice goes nowhere.
  test::TempHome home;
  test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::TempDir folder;
  ZarnSuiteTelemetryBus bus{folder.path()};
  ManualShellTime time;
  RecordingSurface surface;
  // The same object serves as timer source and as clock, so deadlines and measured intervals
  // cannot drift apart. 4242 is the process id expected in the live tile.
  TorrentDockProgressController controller{surface, time, time, bus, 4242};

  std::filesystem::path liveTile() const { return folder / "LiveTiles" / "zarntorrent.json"; }
  // Reads the file afresh on each call, so it shows the last write. Parsing throws when the file
  // is absent, which fails the test.
  Json liveTileJSON() const {
    std::ifstream in(liveTile());
    return Json::parse(in);
  }
  // Sets the torrents directly and so bypasses the filter in feed(). A render can then see a queue
  // with nothing downloading, which feed() would have discarded.
  void render(std::vector<TorrentSnapshot> torrents, bool force = false) {
    controller.latestTorrents = std::move(torrents);
    controller.renderCurrentDockSlide(force);
  }
};

// Follows the rotation through its life: none for one slide, a start with three, wrapping, and a
// stop when the queue shrinks.
TEST_F(DockProgress, OneTransferDrawsWithoutRotationAndSeveralRotateEveryThreeSeconds) {
  render({transfer("a", TorrentStatus::downloading, 420)});
  ASSERT_EQ(surface.shown.size(), 1u);
  EXPECT_EQ(surface.shown[0].state.badgeText, "42%");
  EXPECT_FALSE(surface.shown[0].state.counterBadgeText);
  EXPECT_FALSE(controller.isRotating());
  // With a single slide no timer runs, so even ten seconds add no drawing.
  time.advance(10s);
  EXPECT_EQ(surface.shown.size(), 1u);

  render({transfer("a", TorrentStatus::downloading, 420), transfer("b", TorrentStatus::downloading, 100),
          transfer("c", TorrentStatus::queued, 0)});
  // The larger plan is drawn at once, without waiting for the first rotation. The queued torrent
  // counts as a slide too, hence 1/3.
  ASSERT_EQ(surface.shown.size(), 2u);
  EXPECT_EQ(surface.shown.back().state.counterBadgeText, "1/3");
  EXPECT_TRUE(controller.isRotating());
  time.advance(2999ms);
  EXPECT_EQ(surface.shown.size(), 2u);
  time.advance(1ms);
  ASSERT_EQ(surface.shown.size(), 3u);
  EXPECT_EQ(surface.shown.back().state.counterBadgeText, "2/3");
  time.advance(6s);
  // Six seconds are two rotations, to 3/3 and back to 1/3, which makes five drawings in all.
  ASSERT_EQ(surface.shown.size(), 5u);
  EXPECT_EQ(surface.shown.back().state.counterBadgeText, "1/3");  // wrapped
  EXPECT_EQ(time.pending(), 1u);  // one rotation timer, never two

  // Down to one transfer: the rotation stops.
  render({transfer("a", TorrentStatus::downloading, 430)});
  EXPECT_FALSE(controller.isRotating());
  // The timer itself must be gone; a flag alone would leave a callback that could still draw.
  EXPECT_EQ(time.pending(), 0u);
}

// Fed a queue with nothing downloading or checked, the controller keeps none of it and
// draws nothing; fed one download among them, it keeps them all and draws it.
TEST_F(DockProgress, AFeedWithNothingDownloadingKeepsNoCopy) {
  std::vector<TorrentSnapshot> seeding;
  for (int i = 0; i < 50; ++i) seeding.push_back(transfer("s" + std::to_string(i), TorrentStatus::seeding, 1000));
  // A queued torrent has data left but is not downloading or being checked, so it does not make
  // the feed worth keeping.
  seeding.push_back(transfer("q", TorrentStatus::queued, 0));
  controller.feed(seeding, true);
  EXPECT_TRUE(controller.latestTorrents.empty());
  controller.renderCurrentDockSlide(false);
  EXPECT_TRUE(surface.shown.empty());
  EXPECT_TRUE(controller.dockEnabled);

  seeding.push_back(transfer("d", TorrentStatus::downloading, 420));
  controller.feed(seeding, true);
  // All 52 are kept and not just the download, because the slides are chosen later, at render
  // time.
  EXPECT_EQ(controller.latestTorrents.size(), seeding.size());
  controller.renderCurrentDockSlide(false);
  ASSERT_EQ(surface.shown.size(), 1u);
  // The queued one and the download are the two slides.
  EXPECT_EQ(surface.shown[0].state.counterBadgeText, std::optional<std::string>("1/2"));

  seeding.pop_back();
  // One call carries both changes: the queue without its download empties the copy, and the flag
  // turns the tile off.
  controller.feed(seeding, false);
  EXPECT_TRUE(controller.latestTorrents.empty());
  EXPECT_FALSE(controller.dockEnabled);
}

// Two filters limit redraws: an unchanged plan is not drawn again, and a changed one that looks
// the same in slide, count and badge must wait 0.2 s. Forcing passes both.
TEST_F(DockProgress, SamePlanDrawsOnceAndQuickRedrawsOfTheSameSlideAreSkipped) {
  const auto a = transfer("a", TorrentStatus::downloading, 420);
  render({a});
  render({a});
  EXPECT_EQ(surface.shown.size(), 1u);

  // Forced renders draw even when nothing changed, also within 0.2 s.
  render({a}, true);
  render({a}, true);
  EXPECT_EQ(surface.shown.size(), 3u);

  // A change that keeps slide, count and badge within 0.2 s is skipped, later drawn.
  auto renamed = a;
  // The name alters the plan but not the 42% badge, so only the time limit holds this drawing
  // back.
  renamed.name = "Renamed";
  render({renamed});
  EXPECT_EQ(surface.shown.size(), 3u);
  // Exactly 0.2 s is enough. The skipped render must not have been remembered as drawn, or the
  // same plan would now be dropped as a duplicate.
  time.advance(200ms);
  render({renamed});
  ASSERT_EQ(surface.shown.size(), 4u);
  EXPECT_EQ(surface.shown.back().state.currentBar->name, "Renamed");
  // A new badge is drawn at once.
  render({transfer("a", TorrentStatus::downloading, 430)});
  // The clock has not moved since the previous drawing, so the change from 42% to 43% alone
  // overrides the time limit.
  EXPECT_EQ(surface.shown.size(), 5u);
}

TEST_F(DockProgress, IndeterminateBarPulsesOnEveryRedrawPastTheDeduplication) {
  const auto meta = transfer("m", TorrentStatus::fetchingMetadata, 0);
  render({meta});
  ASSERT_EQ(surface.shown.size(), 1u);
  EXPECT_EQ(surface.shown[0].state.badgeText, "META");
  // The phase advances by 0.16 for each drawing made, and the first drawing already includes one
  // step.
  EXPECT_DOUBLE_EQ(surface.shown[0].pulsePhase, 0.16);
  render({meta});  // within 0.2 s: skipped, the phase stays
  EXPECT_EQ(surface.shown.size(), 1u);
  EXPECT_DOUBLE_EQ(controller.pulsePhase(), 0.16);
  // Steps of 250 ms lie beyond the 0.2 s limit. The plan is identical each time, yet it is drawn,
  // because a bar without known progress has to keep moving.
  for (int i = 0; i < 6; ++i) {
    time.advance(250ms);
    render({meta});
  }
  ASSERT_EQ(surface.shown.size(), 7u);
  // Seven drawings give 1.12, which wraps to 0.12. The comparison allows a tolerance because
  // adding 0.16 repeatedly rounds differently from one multiplication.
  EXPECT_NEAR(surface.shown.back().pulsePhase, std::fmod(7 * 0.16, 1.0), 1e-9);
}

// A flash ends in one of two ways: its timer restores the icon after 1.6 s, or a plan with an
// active transfer takes its place. The launcher's urgent mark is raised with it and cleared again.
TEST_F(DockProgress, CompletionFlashLastsOneSixSecondsOrUntilTheNextVisiblePlan) {
  controller.flashCompletion(TorrentCategory::games, true);
  ASSERT_EQ(surface.shown.size(), 1u);
  EXPECT_EQ(surface.shown[0].completionFlashCategory, TorrentCategory::games);
  EXPECT_TRUE(surface.launcher.back().urgent);
  // A hidden plan leaves the flash up.
  render({transfer("a", TorrentStatus::seeding, 1000)});
  EXPECT_TRUE(surface.showsDrawing);
  time.advance(1599ms);
  EXPECT_TRUE(controller.isFlashingCompletion());
  time.advance(1ms);
  EXPECT_FALSE(controller.isFlashingCompletion());
  EXPECT_FALSE(surface.showsDrawing);
  EXPECT_FALSE(surface.launcher.back().urgent);

  // While a transfer is active the next render replaces the flash with the plan.
  render({transfer("a", TorrentStatus::downloading, 100)});
  controller.flashCompletion(TorrentCategory::music, true);
  EXPECT_FALSE(controller.isRotating());
  // Long enough to pass the 0.2 s redraw limit, short enough that the flash has not yet expired.
  time.advance(300ms);
  render({transfer("a", TorrentStatus::downloading, 200)});
  EXPECT_FALSE(controller.isFlashingCompletion());
  EXPECT_FALSE(surface.shown.back().completionFlashCategory);
  EXPECT_EQ(surface.shown.back().state.badgeText, "20%");
  // Runs well past the 1.6 s of the replaced flash. A timer left over from it would restore the
  // icon and wipe the plan.
  time.advance(5s);
  EXPECT_TRUE(surface.showsDrawing);

  // Switched off or without an application: no flash.
  const auto before = surface.shown.size();
  // The flag is false here while the surface is available, and the reverse holds below, so each
  // condition is tested alone.
  controller.flashCompletion(TorrentCategory::music, false);
  surface.available = false;
  controller.flashCompletion(TorrentCategory::music, true);
  EXPECT_EQ(surface.shown.size(), before);
}

// Changing the flag has no effect by itself; the next render sees it and restores the icon, even
// though a transfer is still active.
TEST_F(DockProgress, TurningTheTileOffRestoresTheIconAtTheNextRender) {
  render({transfer("a", TorrentStatus::downloading, 100)});
  controller.dockEnabled = false;
  render({transfer("a", TorrentStatus::downloading, 100)});
  EXPECT_EQ(surface.restored, 1);
  EXPECT_FALSE(surface.showsDrawing);
  render({transfer("a", TorrentStatus::downloading, 100)});
  EXPECT_EQ(surface.restored, 1);  // the icon is restored once, not on every render
}

TEST_F(DockProgress, LauncherEntryCarriesProgressCountFromTwoAndIsSentOnChangeOnly) {
  render({transfer("a", TorrentStatus::downloading, 250)});
  ASSERT_EQ(surface.launcher.size(), 1u);
  // The state has a visible progress of 0.25 and a count of 1 that is not shown. The count becomes
  // visible from two transfers on.
  EXPECT_EQ(surface.launcher[0], (LauncherEntryState{true, 0.25, false, 1, false}));
  render({transfer("a", TorrentStatus::downloading, 250)}, true);
  // The forced render draws the tile again, but the launcher state is equal to the last one sent,
  // so it is not sent a second time.
  EXPECT_EQ(surface.launcher.size(), 1u);
  render({transfer("a", TorrentStatus::downloading, 250), transfer("b", TorrentStatus::downloading, 750)});
  ASSERT_EQ(surface.launcher.size(), 2u);
  // Progress is taken over all bytes together: 250 + 750 of 2000 is 0.5.
  EXPECT_EQ(surface.launcher[1], (LauncherEntryState{true, 0.5, true, 2, false}));
  render({});
  // An empty queue sends the default state, which clears the progress and count left in the
  // launcher.
  EXPECT_EQ(surface.launcher.back(), LauncherEntryState{});
}

// Brings up everything the controller can leave behind, namely a rotation, a flash, a launcher
// entry and a live tile file, and then checks that teardown removes them and blocks later calls.
TEST_F(DockProgress, TearDownIsFinal) {
  RemainingTransfersOverview active = RemainingTransfersOverview::build({transfer("a", TorrentStatus::downloading, 100)});
  render({transfer("a", TorrentStatus::downloading, 100), transfer("b", TorrentStatus::downloading, 10)});
  controller.syncZarnNotchLiveTile(active, true);
  ASSERT_TRUE(std::filesystem::exists(liveTile()));
  controller.flashCompletion(TorrentCategory::general, true);

  controller.tearDown();
  EXPECT_FALSE(std::filesystem::exists(liveTile()));
  EXPECT_FALSE(surface.showsDrawing);
  EXPECT_EQ(surface.launcher.back(), LauncherEntryState{});
  // Neither the rotation nor the flash may leave a timer, as its callback would run after the
  // teardown.
  EXPECT_EQ(time.pending(), 0u);

  // A command that finishes during the quit brings nothing back.
  const auto shown = surface.shown.size();
  const auto launcher = surface.launcher.size();
  // Moves past the redraw and live tile time limits, so the silence below comes from the teardown
  // and not from throttling.
  time.advance(3s);
  render({transfer("a", TorrentStatus::downloading, 900)}, true);
  controller.flashCompletion(TorrentCategory::general, true);
  controller.syncZarnNotchLiveTile(active, true);
  EXPECT_EQ(surface.shown.size(), shown);
  EXPECT_EQ(surface.launcher.size(), launcher);
  EXPECT_FALSE(std::filesystem::exists(liveTile()));
}

// With several active torrents the title is their number and the second line names the first one.
// With one, its name is the title and the main figure is the rate, or the percentage when there is
// no rate; the second line then holds the bytes left and the percentage.
TEST_F(DockProgress, LiveTileTextsByActiveCountRateAndRemainingBytes) {
  auto withRate = [](TorrentSnapshot s, double rate) {
    s.downloadSpeedBytesPerSec = rate;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TorrentSnapshot> torrents;
    std::string titleEN, titleTR, primary;
    std::optional<std::string> secondary;
  };
  const std::vector<Case> cases = {
      {"two active", {transfer("a", TorrentStatus::downloading, 0, 0), transfer("b", TorrentStatus::checking, 0, 0)},
       "2 Active Torrents", "2 Aktif Torrent", "0%", "Torrent a"},
      {"one active with a rate", {withRate(transfer("a", TorrentStatus::downloading, 500), 2048)},
       "Torrent a", "Torrent a", ZarnByteFormatter::formatRate(2048), ZarnByteFormatter::format(500) + " \u00B7 50%"},
      {"one active, no rate", {transfer("a", TorrentStatus::downloading, 250)}, "Torrent a", "Torrent a", "25%",
       ZarnByteFormatter::format(750) + " \u00B7 25%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // More than the 1.2 s between writes; without it the later cases would read the tile of the
    // case before.
    time.advance(2s);
    controller.syncZarnNotchLiveTile(RemainingTransfersOverview::build(c.torrents), true);
    const Json tile = liveTileJSON();
    EXPECT_EQ(tile.at("titleEN"), c.titleEN);
    EXPECT_EQ(tile.at("titleTR"), c.titleTR);
    EXPECT_EQ(tile.at("primaryMetric"), c.primary);
    if (c.secondary) EXPECT_EQ(tile.at("secondaryMetric"), *c.secondary);
    else EXPECT_FALSE(tile.contains("secondaryMetric"));
    EXPECT_EQ(tile.at("symbolName"), "arrow.down.circle.fill");
    EXPECT_EQ(tile.at("priority"), 80);
    EXPECT_EQ(tile.at("senderPID"), 4242);
  }
}

TEST_F(DockProgress, LiveTileWrittenAtMostEveryOnePointTwoSecondsAndClearedOnce) {
  const auto overview = [](std::int64_t verified) {
    return RemainingTransfersOverview::build({transfer("a", TorrentStatus::downloading, verified)});
  };
  controller.syncZarnNotchLiveTile(overview(100), true);
  EXPECT_EQ(liveTileJSON().at("primaryMetric"), "10%");
  time.advance(1199ms);
  controller.syncZarnNotchLiveTile(overview(200), true);
  // The update to 20% came 1 ms too early and was dropped. It is not written later by itself; the
  // next call after the limit brings it.
  EXPECT_EQ(liveTileJSON().at("primaryMetric"), "10%");
  time.advance(1ms);
  controller.syncZarnNotchLiveTile(overview(200), true);
  EXPECT_EQ(liveTileJSON().at("primaryMetric"), "20%");

  // Switched off: deleted once; a tile written by someone else afterwards stays.
  controller.syncZarnNotchLiveTile(overview(200), false);
  // The clock has not moved since the last write, so deleting the tile is not subject to the 1.2 s
  // limit.
  EXPECT_FALSE(std::filesystem::exists(liveTile()));
  // Plays another writer using the same path after the controller has cleared its own tile.
  std::ofstream(liveTile()) << "{}";
  controller.syncZarnNotchLiveTile(overview(200), false);
  // An empty overview also means no tile, even when switched on. Neither this call nor the one
  // before may delete the file, because the controller has already cleared its tile once.
  controller.syncZarnNotchLiveTile(RemainingTransfersOverview::empty, true);
  EXPECT_TRUE(std::filesystem::exists(liveTile()));
}

}  // namespace
}  // namespace zarn
