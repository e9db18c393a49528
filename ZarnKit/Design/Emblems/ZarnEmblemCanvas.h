#pragma once

#include <array>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

struct ZarnEmblemRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A shape in emblem-box units (100 × 100, origin top left, y downward).
class ZarnEmblemPath {
 public:
  enum class Kind { move, line, cubic, close, ellipse, roundedRect, arc };
  // move/line: x, y; cubic: c1x, c1y, c2x, c2y, x, y; ellipse: x, y, w, h;
  // roundedRect: x, y, w, h, radius; arc: cx, cy, radius, start, end (radians).
  struct Element {
    Kind kind;
    std::array<double, 6> v{};
  };

  ZarnEmblemPath& moveTo(double x, double y) { return add(Kind::move, {x, y}); }
  ZarnEmblemPath& lineTo(double x, double y) { return add(Kind::line, {x, y}); }
  ZarnEmblemPath& cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    return add(Kind::cubic, {c1x, c1y, c2x, c2y, x, y});
  }
  ZarnEmblemPath& close() { return add(Kind::close, {}); }
  ZarnEmblemPath& addEllipse(ZarnEmblemRect r) { return add(Kind::ellipse, {r.x, r.y, r.width, r.height}); }
  // One radius for the corners' width and height, limited to half the shorter side; a
  // plain rectangle when that limit is 0.
  ZarnEmblemPath& addRoundedRect(ZarnEmblemRect r, double radius);
  // An arc swept from `start` towards greater angles up to `end`; in the y-down box a
  // greater angle turns clockwise on screen. Joined by a line to an open subpath.
  ZarnEmblemPath& addArc(double cx, double cy, double radius, double start, double end) {
    return add(Kind::arc, {cx, cy, radius, start, end});
  }

  [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }
  [[nodiscard]] bool empty() const { return elements_.empty(); }

 private:
  ZarnEmblemPath& add(Kind kind, std::array<double, 6> v) {
    elements_.push_back({kind, v});
    return *this;
  }
  std::vector<Element> elements_;
};

// The drawing surface of an emblem, with the operations of a 2D graphics context that
// the emblems use. State (colours, line settings, blend mode, transform, clip) is pushed
// by save() and popped by restore().
class ZarnEmblemCanvas {
 public:
  virtual ~ZarnEmblemCanvas() = default;
  virtual void save() = 0;
  virtual void restore() = 0;
  // From now on shapes erase the destination by their colour's opacity.
  virtual void setDestinationOut() = 0;
  virtual void setFillColor(ZarnColor color) = 0;
  virtual void setStrokeColor(ZarnColor color) = 0;
  virtual void setLineWidth(double width) = 0;
  virtual void setRoundCapsAndJoins() = 0;
  // Non-zero winding.
  virtual void fillPath(const ZarnEmblemPath& path) = 0;
  virtual void strokePath(const ZarnEmblemPath& path) = 0;
  virtual void translate(double dx, double dy) = 0;
  virtual void rotate(double radians) = 0;
  virtual void clipToRect(ZarnEmblemRect rect) = 0;
};

}  // namespace zarn
