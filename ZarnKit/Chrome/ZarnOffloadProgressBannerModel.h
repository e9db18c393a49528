#pragma once

#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"

namespace zarn {

// What the offload progress banner shows for one record of the memory sibling's
// offload run. The record may come straight from a status file: every figure is
// checked before it is drawn.
struct ZarnOffloadProgressBannerModel {
  struct StepPill {
    int index = 0;
    std::string title;
    bool done = false;
    bool active = false;
    ZarnColor colour;
    std::string symbol;
    double fillOpacity = 0;
    bool semibold = false;
  };

  ZarnColor accentColor;
  bool isRunning = false;
  // "DONE", else "STEP <i>/<n>".
  std::string badgeText;
  std::string phaseTitle;
  // "<allocated> / <target>" while running with a target; else empty.
  std::string bytesText;
  // "<n>%"; empty for a fraction that is not a number.
  std::string percentText;
  // Clamped to 0…1; 0 for a fraction that is not a number.
  double fillRatio = 0;
  std::string detail;
  std::vector<StepPill> stepPills;

  // The fill on a bar this wide: at least 6 points for any positive fraction.
  static double fillWidth(double fraction, double barWidth);

  static ZarnOffloadProgressBannerModel make(const ZarnRAMOffloadLiveProgress& progress, ZarnLanguage language);
};

}  // namespace zarn
