/*
 * Hands out the mark's polygons by reference from function-local statics, built on first call, and
 * scales copies of them to a canvas.
 */
#include "ZarnKit/Design/ZarnBrandMarkGeometry.h"

namespace zarn::ZarnBrandMarkGeometry {

const Polygon& topRightPiece() {
  static const Polygon p{{22, 6}, {58, 6}, {58, 18}, {40, 30}, {28, 30}, {40, 18}, {22, 18}};
  return p;
}

const Polygon& leftPiece() {
  static const Polygon p{{6, 10}, {18, 10}, {18, 42}, {30, 54}, {6, 54}};
  return p;
}

const Polygon& bottomRightPiece() {
  static const Polygon p{{34, 36}, {46, 36}, {46, 46}, {64, 46}, {64, 64}, {34, 64}, {26, 56}, {34, 48}};
  return p;
}

const std::vector<Polygon>& allPieces() {
  static const std::vector<Polygon> pieces{topRightPiece(), leftPiece(), bottomRightPiece()};
  return pieces;
}

Polygon scaled(const Polygon& polygon, double width, double height) {
  Polygon out;
  out.reserve(polygon.size());
  // Each axis scales on its own, so a non-square canvas stretches the mark: at 128 × 64 the point
  // (22, 6) lands on (44, 6).
  for (auto [x, y] : polygon) out.push_back({x * width / viewBoxSize, y * height / viewBoxSize});
  return out;
}

}  // namespace zarn::ZarnBrandMarkGeometry
