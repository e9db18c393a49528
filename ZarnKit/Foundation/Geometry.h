#pragma once

#include <algorithm>

namespace zarn {

// A rectangle in screen points, origin at its minimum corner.
struct ZarnRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  [[nodiscard]] double maxX() const { return x + width; }
  [[nodiscard]] double maxY() const { return y + height; }
  [[nodiscard]] double midX() const { return x + width / 2; }
  [[nodiscard]] double midY() const { return y + height / 2; }
  [[nodiscard]] double area() const { return width * height; }
  // Half-open: a point on the maximum edges lies outside.
  [[nodiscard]] bool contains(double px, double py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }
  // The area both cover; 0 when they do not overlap or only touch.
  [[nodiscard]] double overlapArea(const ZarnRect& other) const {
    double w = std::min(maxX(), other.maxX()) - std::max(x, other.x);
    double h = std::min(maxY(), other.maxY()) - std::max(y, other.y);
    return w > 0 && h > 0 ? w * h : 0;
  }

  friend bool operator==(const ZarnRect&, const ZarnRect&) = default;
};

}  // namespace zarn
