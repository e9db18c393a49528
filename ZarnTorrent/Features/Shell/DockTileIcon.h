#pragma once

#include <QIcon>
#include <QImage>

#include <memory>

#include "ZarnTorrent/Features/Shell/TorrentDockProgressController.h"

namespace zarn {

class LauncherEntry;

// The launcher tile on Linux: the drawn 128 × 128 canvas becomes the windows' icon, and
// progress, count and urgency go out as LauncherEntry updates.
class DockTileIcon final : public TorrentDockTileSurface {
 public:
  static constexpr int tileSize = 128;

  explicit DockTileIcon(const std::string& desktopId);
  ~DockTileIcon() override;

  [[nodiscard]] bool isAvailable() const override;
  void show(const TorrentDockTileImage& image) override;
  void restoreDefault() override;
  void updateLauncherEntry(const LauncherEntryState& state) override;

  // The program's plain icon and the canvas drawn over it.
  static QImage baseIcon();
  static QImage render(const TorrentDockTileImage& image, const QImage& base);
  [[nodiscard]] const QImage& currentImage() const { return current_; }

 private:
  QImage base_;
  QImage current_;
  std::unique_ptr<LauncherEntry> launcher_;
};

}  // namespace zarn
