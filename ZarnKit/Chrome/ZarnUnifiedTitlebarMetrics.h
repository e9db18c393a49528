#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Geometry.h"

namespace zarn {

// How a window's own header meets the window buttons (close, minimise, zoom).
enum class ZarnUnifiedTitlebarMode {
  // A header bar across the top, right of the buttons.
  unifiedHeader,
  // Content, such as a sidebar, runs up to the top edge under the buttons.
  fullHeightSidebar,
};

// How much room the window buttons take, for content drawn under the title bar.
// Distances in points from the window's leading and top edges.
struct ZarnUnifiedTitlebarMetrics {
  double leadingClearance = 93;
  double trafficLightCenterY = 26;
  double trafficLightBottomY = 33;
  double sidebarTopClearance = 37;
  bool isFullScreen = false;

  static constexpr double standardHeight = 52;
  static constexpr double fallbackLeadingClearance = 93;
  static constexpr double fullscreenLeadingMargin = 16;
  static constexpr double trafficLightGap = 14;
  static constexpr double sidebarTrafficLightVerticalGap = 14;

  // What content sees before any window was measured.
  static ZarnUnifiedTitlebarMetrics defaults() { return {}; }

  static ZarnUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                              double trafficLightBottomY, bool isFullScreen, double fullscreenLeading,
                                              double gap, double sidebarVerticalGap);

  // From the buttons' frames in window coordinates (y down from the top edge);
  // absent, hidden or empty buttons are left out. In full screen no button is read.
  static ZarnUnifiedTitlebarMetrics measure(const std::vector<std::optional<ZarnRect>>& buttonFrames,
                                            bool isFullScreen, double fullscreenLeading, double gap);

  friend bool operator==(const ZarnUnifiedTitlebarMetrics&, const ZarnUnifiedTitlebarMetrics&) = default;
};

// What a double click on a header does, from the desktop's title-bar setting.
enum class ZarnTitlebarDoubleClickAction { zoom, minimize, none };

// The desktop setting's value ("toggle-maximize", "minimize", "none", …); absent
// means maximise. The kit's own spellings ("Maximize", "Minimize", "None") count too.
ZarnTitlebarDoubleClickAction titlebarDoubleClickAction(const std::optional<std::string>& setting);

}  // namespace zarn
