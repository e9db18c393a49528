#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ZarnKit/Platform/LauncherEntry.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Features/Shell/ShellTimers.h"
#include "ZarnTorrent/Features/Shell/TorrentDockTileCanvas.h"
#include "ZarnTorrent/Common/DesktopSinks.h"
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"
#include "ZarnTorrentCore/Model/TorrentDockProgressPlanner.h"

namespace zarn {

class ZarnSuiteTelemetryBus;

// Where the controller draws: the window icon and the launcher entry of the program.
class TorrentDockTileSurface {
 public:
  virtual ~TorrentDockTileSurface() = default;
  // False without an application to show a tile for: nothing is drawn then.
  [[nodiscard]] virtual bool isAvailable() const = 0;
  // The drawn tile replaces the plain icon (or the previous drawing).
  virtual void show(const TorrentDockTileImage& image) = 0;
  // Back to the plain icon.
  virtual void restoreDefault() = 0;
  // Only called when the state differs from the last one sent.
  virtual void updateLauncherEntry(const LauncherEntryState& state) = 0;
};

// Turns the latest snapshots into the launcher tile: draws the plan, rotates between
// transfers every 3.0 s, flashes a completion card for 1.6 s, and keeps the suite's live
// tile while a transfer is active. Main thread only; the view model feeds it as its
// launcher sink.
class TorrentDockProgressController final : public DockProgressSink {
 public:
  static constexpr Duration rotationInterval = std::chrono::milliseconds(3000);
  static constexpr Duration flashDuration = std::chrono::milliseconds(1600);
  static constexpr Duration redrawDeduplication = std::chrono::milliseconds(200);
  static constexpr Duration liveTileInterval = std::chrono::milliseconds(1200);

  TorrentDockProgressController(TorrentDockTileSurface& surface, ShellTimers& timers, const TimeSource& time,
                                const ZarnSuiteTelemetryBus& bus, std::int32_t processID);
  ~TorrentDockProgressController() override;  // stops both timers
  TorrentDockProgressController(const TorrentDockProgressController&) = delete;
  TorrentDockProgressController& operator=(const TorrentDockProgressController&) = delete;

  // Set by the view model before each render.
  TorrentRows latestTorrents;
  bool dockEnabled = true;

  void renderCurrentDockSlide(bool force);
  void syncZarnNotchLiveTile(const RemainingTransfersOverview& overview, bool enabled);
  void flashCompletion(TorrentCategory category, bool enabled) override;
  // Final: restores the icon, removes the live tile, and from then on nothing is drawn
  // or published (a command finishing during the quit must not bring them back).
  void tearDown() override;

  // The view model's sink.
  void feed(const TorrentRows& torrents, bool enabled) override;
  void renderCurrentSlide(bool force) override { renderCurrentDockSlide(force); }
  void syncLiveTile(const RemainingTransfersOverview& overview, bool enabled) override {
    syncZarnNotchLiveTile(overview, enabled);
  }

  [[nodiscard]] std::int64_t activeSlideIndex() const { return activeSlideIndex_; }
  [[nodiscard]] const TorrentDockProgressState& lastRenderedState() const { return lastRenderedState_; }
  [[nodiscard]] bool isFlashingCompletion() const { return isFlashingCompletion_; }
  [[nodiscard]] bool isRotating() const { return static_cast<bool>(rotationTimer_); }
  [[nodiscard]] double pulsePhase() const { return pulsePhase_; }
  [[nodiscard]] bool didPublishLiveTile() const { return didPublishLiveTile_; }
  [[nodiscard]] bool isTornDown() const { return tornDown_; }

 private:
  void ensureRotationTimerRunning();
  void scheduleRotation();
  void stopRotation();
  void stopFlash();
  void restoreDefaultDockIcon();
  void publishLauncherEntry();

  TorrentDockTileSurface& surface_;
  ShellTimers& timers_;
  const TimeSource& time_;
  const ZarnSuiteTelemetryBus& bus_;
  std::int32_t processID_;

  bool tileShown_ = false;
  std::int64_t activeSlideIndex_ = 0;
  TorrentDockProgressState lastRenderedState_ = TorrentDockProgressState::hidden;
  std::optional<MonoTime> lastDisplayAt_;
  ShellTimers::Cancel flashClearTimer_;
  ShellTimers::Cancel rotationTimer_;
  bool isFlashingCompletion_ = false;
  double pulsePhase_ = 0;
  std::optional<MonoTime> lastLiveTilePublish_;
  bool didPublishLiveTile_ = false;
  bool tornDown_ = false;
  std::optional<LauncherEntryState> lastLauncherEntry_;
};

}  // namespace zarn
