#pragma once

#include <vector>

#include "ZarnKit/Design/ZarnFlowLayout.h"

namespace zarn {

// The suite mark's artwork: three closed polygons in a 64 × 64 unit square.
namespace ZarnBrandMarkGeometry {
inline constexpr double viewBoxSize = 64;
using Polygon = std::vector<ZarnPoint>;
const Polygon& topRightPiece();
const Polygon& leftPiece();
const Polygon& bottomRightPiece();
// The three pieces in drawing order.
const std::vector<Polygon>& allPieces();
// A polygon's points in a canvas of the given size: (x · w / 64, y · h / 64).
Polygon scaled(const Polygon& polygon, double width, double height);
}  // namespace ZarnBrandMarkGeometry

}  // namespace zarn
