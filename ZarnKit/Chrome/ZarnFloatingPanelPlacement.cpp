/*
 * Picks a screen for a floating panel and computes its top-left corner from the rectangles passed
 * in.
 */
#include "ZarnKit/Chrome/ZarnFloatingPanelPlacement.h"

#include <algorithm>

namespace zarn::ZarnFloatingPanelPlacement {

std::optional<Screen> screenUnderPointer(const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                                         double pointerX, double pointerY) {
  for (const auto& screen : screens)
    if (screen.frame.contains(pointerX, pointerY)) return screen;
  // An out-of-range primary index is ignored.
  if (primary && *primary < screens.size()) return screens[*primary];
  if (!screens.empty()) return screens.front();
  return std::nullopt;
}

Origin centredOrigin(const ZarnRect& available, double width, double height) {
  // In an area from y 0 to 800, a 200-high panel gets min(260, 576) = 260; a 900-high one gets
  // min(-90, -124) = -124.
  return {available.midX() - width / 2,
          std::min(available.midY() - height / 2 - kRaiseAboveCentre, available.maxY() - kBottomMargin - height)};
}

}  // namespace zarn::ZarnFloatingPanelPlacement
