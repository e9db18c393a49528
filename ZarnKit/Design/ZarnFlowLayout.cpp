/*
 * Wraps items into lines in two separate passes, one measuring and one placing; both walk the
 * items the same way, so a change to one needs its twin.
 */
#include "ZarnKit/Design/ZarnFlowLayout.h"

#include <algorithm>
#include <limits>

namespace zarn {

ZarnSize ZarnFlowLayout::sizeThatFits(std::optional<double> proposedWidth, const std::vector<ZarnSize>& items) const {
  const double width = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  double x = 0, y = 0, lineHeight = 0, widest = 0;
  for (const auto& item : items) {
    // An item at the start of a line stays there however wide it is. With width 100 and spacing 8,
    // items 60 and 50 wide wrap, since 68 + 50 exceeds 100.
    if (x > 0 && x + item.width > width) {
      y += lineHeight + lineSpacing;
      x = 0;
      lineHeight = 0;
    }
    lineHeight = std::max(lineHeight, item.height);
    widest = std::max(widest, x + item.width);
    x += item.width + spacing;
  }
  return {proposedWidth ? width : widest, y + lineHeight};
}

std::vector<ZarnPoint> ZarnFlowLayout::place(const ZarnRect& bounds, const std::vector<ZarnSize>& items) const {
  std::vector<ZarnPoint> origins;
  origins.reserve(items.size());
  const double maxX = bounds.x + bounds.width;
  double x = bounds.x, y = bounds.y, lineHeight = 0;
  for (const auto& item : items) {
    if (x > bounds.x && x + item.width > maxX + 0.5) {
      y += lineHeight + lineSpacing;
      x = bounds.x;
      lineHeight = 0;
    }
    origins.push_back({x, y});
    lineHeight = std::max(lineHeight, item.height);
    x += item.width + spacing;
  }
  return origins;
}

}  // namespace zarn
