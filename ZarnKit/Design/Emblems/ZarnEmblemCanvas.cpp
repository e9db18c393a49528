/*
 * Builds rounded rectangles for emblem paths, falling back to straight edges when no corner radius
 * remains.
 */
#include "ZarnKit/Design/Emblems/ZarnEmblemCanvas.h"

#include <algorithm>

namespace zarn {

ZarnEmblemPath& ZarnEmblemPath::addRoundedRect(ZarnEmblemRect r, double radius) {
  const double limit = std::min(r.width, r.height) / 2;
  // The inner max keeps the upper bound at 0 for a negative side, since std::clamp needs ordered
  // bounds.
  const double corner = std::clamp(radius, 0.0, std::max(limit, 0.0));
  if (corner <= 0) {
    return moveTo(r.x, r.y).lineTo(r.x + r.width, r.y).lineTo(r.x + r.width, r.y + r.height).lineTo(r.x, r.y + r.height).close();
  }
  return add(Kind::roundedRect, {r.x, r.y, r.width, r.height, corner});
}

}  // namespace zarn
