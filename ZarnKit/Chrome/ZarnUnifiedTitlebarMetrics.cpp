/*
 * Works out the room that header content must leave for the window buttons, and parses the
 * desktop's double-click setting. Measuring reduces the button frames to three extents and hands
 * them to the calculation, where zero means not measured and selects a fallback.
 */
#include "ZarnKit/Chrome/ZarnUnifiedTitlebarMetrics.h"

#include <algorithm>
#include <cmath>

namespace zarn {

ZarnUnifiedTitlebarMetrics ZarnUnifiedTitlebarMetrics::calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                                 double trafficLightBottomY, bool isFullScreen,
                                                                 double fullscreenLeading, double gap,
                                                                 double sidebarVerticalGap) {
  if (isFullScreen) return {fullscreenLeading, 26, 0, fullscreenLeading, true};
  // Rounded up so that content never starts inside the gap: a right edge of 70.2 with a gap of 14
  // gives 85.
  const double leading = trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance;
  const double centre = trafficLightCenterY > 0 ? trafficLightCenterY : 26;
  const double bottom = trafficLightBottomY > 0 ? trafficLightBottomY : 23;
  return {leading, centre, bottom, std::ceil(bottom + sidebarVerticalGap), false};
}

ZarnUnifiedTitlebarMetrics ZarnUnifiedTitlebarMetrics::measure(const std::vector<std::optional<ZarnRect>>& buttonFrames,
                                                               bool isFullScreen, double fullscreenLeading,
                                                               double gap) {
  if (isFullScreen) return calculate(0, 0, 0, true, fullscreenLeading, gap, sidebarTrafficLightVerticalGap);
  double maxX = 0;
  double centre = 0;
  double bottom = 0;
  for (const auto& frame : buttonFrames) {
    // Skipped frames leave the extents at zero, so a window without a usable button gets the
    // fallbacks.
    if (!frame || frame->width <= 0 || frame->height <= 0) continue;
    maxX = std::max(maxX, frame->maxX());
    bottom = std::max(bottom, frame->maxY());
    // The last counted button's centre wins.
    centre = frame->midY();
  }
  return calculate(maxX, centre, bottom, false, fullscreenLeading, gap, sidebarTrafficLightVerticalGap);
}

ZarnTitlebarDoubleClickAction titlebarDoubleClickAction(const std::optional<std::string>& setting) {
  if (!setting) return ZarnTitlebarDoubleClickAction::zoom;
  std::string value = *setting;
  // gsettings prints strings quoted.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  if (value == "minimize" || value == "Minimize") return ZarnTitlebarDoubleClickAction::minimize;
  if (value == "none" || value == "None") return ZarnTitlebarDoubleClickAction::none;
  // Unknown values, the empty string included, zoom just like an absent setting.
  return ZarnTitlebarDoubleClickAction::zoom;
}

}  // namespace zarn
