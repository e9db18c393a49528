/*
 * Drives the launcher tile from the torrents last fed. feed only stores them; a later render asks
 * the planner for a plan, draws it or restores the plain icon, then brings the launcher entry in
 * line. Two one-shot timers act between renders, one moving to the next slide and one ending a
 * completion flash. lastRenderedState_ and tileShown_ record the last plan and whether a drawing
 * is up, and decide redraws, restores and launcher entry alike. The suite's live tile follows a
 * separate, throttled path that shares just the teardown flag.
 */
#include "ZarnTorrent/Features/Shell/TorrentDockProgressController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

namespace zarn {
namespace {

// Rounds rather than truncates: 0.996 becomes "100%" before the transfer is complete.
std::string wholePercent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", fraction * 100);
  return text;
}

}  // namespace

TorrentDockProgressController::TorrentDockProgressController(TorrentDockTileSurface& surface, ShellTimers& timers,
                                                             const TimeSource& time, const ZarnSuiteTelemetryBus& bus,
                                                             std::int32_t processID)
    : surface_(surface), timers_(timers), time_(time), bus_(bus), processID_(processID) {}

// Both timer callbacks capture this, so neither may outlive the controller. The icon and the live
// tile are left as they are here; tearDown puts those back.
TorrentDockProgressController::~TorrentDockProgressController() {
  stopFlash();
  stopRotation();
}

void TorrentDockProgressController::feed(const TorrentRows& torrents, bool enabled) {
  dockEnabled = enabled;
  // With nothing downloading or being checked the tile shows nothing: a seeding queue of
  // thousands is not kept a second time.
  const bool shown = std::any_of(torrents.begin(), torrents.end(),
                                 [](const TorrentSnapshot& s) { return s.isActivelyDownloadingOrVerifying(); });
  // The planner then sees an empty list when nothing is active, not rows from an earlier feed.
  if (shown) latestTorrents = torrents;
  else TorrentRows().swap(latestTorrents);
}

// The member is emptied before the cancel runs, so a repeated call finds nothing to cancel and
// isRotating is already false.
void TorrentDockProgressController::stopRotation() {
  if (auto cancel = std::exchange(rotationTimer_, nullptr)) cancel();
}

void TorrentDockProgressController::stopFlash() {
  if (auto cancel = std::exchange(flashClearTimer_, nullptr)) cancel();
}

void TorrentDockProgressController::renderCurrentDockSlide(bool force) {
  if (tornDown_ || !surface_.isAvailable()) return;
  const auto plan = TorrentDockProgressPlanner::plan(latestTorrents, dockEnabled, activeSlideIndex_);

  // The index goes back to 0 so the next visible plan starts at the first slide. During a flash
  // the card stays up: its timer finds the hidden state stored here and restores the icon.
  if (!plan.isVisible) {
    activeSlideIndex_ = 0;
    lastRenderedState_ = TorrentDockProgressState::hidden;
    stopRotation();
    if (!isFlashingCompletion_ && tileShown_) restoreDefaultDockIcon();
    publishLauncherEntry();
    return;
  }

  // The plan's own index is stored back, so rotation continues from the slide the planner chose,
  // not from the number that was asked for.
  activeSlideIndex_ = plan.slideIndex;
  if (plan.totalRemainingCount < 2) stopRotation();
  else ensureRotationTimerRunning();

  // A visible plan ends a completion flash.
  if (isFlashingCompletion_) {
    // The cancelled callback would have cleared the flag, so it has to be cleared here.
    stopFlash();
    isFlashingCompletion_ = false;
  }

  // An indeterminate bar also depends on pulsePhase_, which comparing plans does not see, so it
  // skips the equality shortcut below.
  const bool indeterminate = plan.currentBar && plan.currentBar->isIndeterminate;
  if (!force) {
    if (!indeterminate && plan == lastRenderedState_ && tileShown_) {
      publishLauncherEntry();
      return;
    }
    const auto& last = lastRenderedState_;
    // Changes within one slide are drawn at most once per 200 ms: after a draw at 0 ms, a render
    // at 150 ms is skipped and one at 200 ms draws. A skip leaves lastDisplayAt_ alone, so
    // frequent renders cannot postpone drawing forever.
    const bool sameSlide = last.isVisible && last.slideIndex == plan.slideIndex &&
                           last.totalRemainingCount == plan.totalRemainingCount && last.badgeText == plan.badgeText;
    if (sameSlide && lastDisplayAt_ && time_.now() - *lastDisplayAt_ < redrawDeduplication) {
      publishLauncherEntry();
      return;
    }
  }

  // Moves on only when a frame is drawn, and wraps: 0.96 + 0.16 gives 0.12.
  if (indeterminate) pulsePhase_ = std::fmod(pulsePhase_ + 0.16, 1.0);

  surface_.show({plan, std::nullopt, pulsePhase_});
  tileShown_ = true;
  lastRenderedState_ = plan;
  lastDisplayAt_ = time_.now();
  publishLauncherEntry();
}

// A wait already running is kept. Restarting it on each render would let frequent snapshots hold
// the same slide forever.
void TorrentDockProgressController::ensureRotationTimerRunning() {
  if (!rotationTimer_) scheduleRotation();
}

void TorrentDockProgressController::scheduleRotation() {
  rotationTimer_ = timers_.after(rotationInterval, [this] {
    // Still running between two waits: a render in between may stop it.
    rotationTimer_ = [] {};
    ++activeSlideIndex_;
    renderCurrentDockSlide(true);
    // The placeholder is still set unless the render stopped rotation. It also keeps
    // ensureRotationTimerRunning from starting a second timer during that render.
    if (rotationTimer_) scheduleRotation();
  });
}

void TorrentDockProgressController::flashCompletion(TorrentCategory category, bool enabled) {
  if (!enabled || tornDown_ || !surface_.isAvailable()) return;
  stopFlash();
  // A rotation step forces a render, and a visible plan would end the flash early.
  stopRotation();
  isFlashingCompletion_ = true;
  // lastRenderedState_ is not touched, so the launcher entry keeps the progress of a visible plan
  // while it is marked urgent.
  surface_.show({TorrentDockProgressState::hidden, category, pulsePhase_});
  tileShown_ = true;
  publishLauncherEntry();
  flashClearTimer_ = timers_.after(flashDuration, [this] {
    flashClearTimer_ = nullptr;
    isFlashingCompletion_ = false;
    if (!lastRenderedState_.isVisible) restoreDefaultDockIcon();
    publishLauncherEntry();
  });
}

void TorrentDockProgressController::restoreDefaultDockIcon() {
  lastRenderedState_ = TorrentDockProgressState::hidden;
  // Without a last display time, the next visible plan is not held back by the 200 ms limit.
  lastDisplayAt_.reset();
  if (tileShown_) {
    surface_.restoreDefault();
    tileShown_ = false;
  }
}

void TorrentDockProgressController::tearDown() {
  if (tornDown_) return;
  stopFlash();
  stopRotation();
  // The flag and the icon are reset before the last publish, so the entry that goes out has no
  // progress and is not urgent.
  isFlashingCompletion_ = false;
  restoreDefaultDockIcon();
  if (didPublishLiveTile_) {
    bus_.clearLiveTile(ZarnSuiteApp::zarnTorrent);
    didPublishLiveTile_ = false;
  }
  publishLauncherEntry();
  tornDown_ = true;
}

void TorrentDockProgressController::publishLauncherEntry() {
  LauncherEntryState state;
  if (tileShown_ && lastRenderedState_.isVisible) {
    state.progressVisible = true;
    // 37 percent becomes 0.37; the clamp keeps an aggregate outside 0 to 100 within the bar.
    state.progress = std::clamp(static_cast<double>(lastRenderedState_.aggregatePercent) / 100, 0.0, 1.0);
    state.count = lastRenderedState_.totalRemainingCount;
    state.countVisible = state.count >= 2;
  }
  state.urgent = isFlashingCompletion_;
  // The launcher starts with nothing shown: an empty state is sent only to clear one.
  if (lastLauncherEntry_ ? *lastLauncherEntry_ == state : state == LauncherEntryState{}) return;
  lastLauncherEntry_ = state;
  surface_.updateLauncherEntry(state);
}

void TorrentDockProgressController::syncZarnNotchLiveTile(const RemainingTransfersOverview& overview, bool enabled) {
  if (tornDown_) return;
  if (enabled && overview.activeCount >= 1) {
    const auto now = time_.now();
    // The interval limits updates of a tile already up. The first one, or one after a clear, goes
    // out at once, and clearing is not delayed either.
    if (didPublishLiveTile_ && lastLiveTilePublish_ && now - *lastLiveTilePublish_ < liveTileInterval) return;
    lastLiveTilePublish_ = now;

    const RemainingTransferItem* first = overview.items.empty() ? nullptr : &overview.items.front();
    std::string titleEN, titleTR;
    if (overview.activeCount == 1) {
      titleEN = titleTR = first ? first->name : "Torrent";
    } else {
      titleEN = std::to_string(overview.activeCount) + " Active Torrents";
      titleTR = std::to_string(overview.activeCount) + " Aktif Torrent";
    }
    const std::string percent = wholePercent(overview.aggregateProgress);
    // With no download speed the percentage takes the main line, so a stalled transfer at 42 %
    // reads "42%" instead of a zero rate.
    std::string primary = overview.totalDownloadSpeedBytesPerSec > 0
                              ? ZarnByteFormatter::formatRate(overview.totalDownloadSpeedBytesPerSec)
                              : percent;
    std::optional<std::string> secondary;
    if (overview.totalRemainingBytes >= 1)
      secondary = ZarnByteFormatter::format(overview.totalRemainingBytes) + " \u00B7 " + percent;
    else if (first)
      secondary = first->name;

    ZarnLiveActivityTile tile(ZarnSuiteApp::zarnTorrent, time_.wallNow(), processID_, titleEN, titleTR, primary,
                              secondary, overview.aggregateProgress, std::string("arrow.down.circle.fill"),
                              ZarnLiveActivityTile::Tone::active, 80);
    bus_.publishLiveTile(tile, true);
    didPublishLiveTile_ = true;
  } else if (didPublishLiveTile_) {
    bus_.clearLiveTile(ZarnSuiteApp::zarnTorrent);
    didPublishLiveTile_ = false;
  }
}

}  // namespace zarn
