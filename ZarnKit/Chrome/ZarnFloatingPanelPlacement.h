#pragma once

#include <optional>
#include <vector>

#include "ZarnKit/Foundation/Geometry.h"

namespace zarn {

// Where a floating panel appears, in screen coordinates with y growing downwards.
namespace ZarnFloatingPanelPlacement {

// Above the exact centre by this much.
inline constexpr double kRaiseAboveCentre = 40;
// The panel's bottom edge keeps at least this far from the available area's bottom.
inline constexpr double kBottomMargin = 24;

// The screen under the pointer: the first whose frame holds it, else the primary
// one, else the first; none without screens.
struct Screen {
  ZarnRect frame;
  // Without panels and docks.
  ZarnRect available;
};
std::optional<Screen> screenUnderPointer(const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                                         double pointerX, double pointerY);

// The top-left corner of a w × h panel centred on `available`, raised 40 points;
// only its bottom is kept clear of the edge (top and sides are not clamped).
struct Origin {
  double x = 0;
  double y = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};
Origin centredOrigin(const ZarnRect& available, double width, double height);

}  // namespace ZarnFloatingPanelPlacement

}  // namespace zarn
