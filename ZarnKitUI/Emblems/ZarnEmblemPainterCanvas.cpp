/*
 * Draws emblem paths through a QPainter. The setters keep colour, line width and blend mode in the
 * painter itself; fillPath and strokePath convert the path and draw it with the brush or pen held
 * at that moment. Colours and widths must therefore be set before the drawing call, and save and
 * restore must be paired to undo them.
 */
#include "ZarnKitUI/Emblems/ZarnEmblemPainterCanvas.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

#include "ZarnKitUI/ZarnDesignTokens.h"

namespace zarn {
namespace {

// An arc swept towards greater angles in the y-down box; Qt counts its angles the other
// way round, in degrees.
void addArc(QPainterPath& p, const std::array<double, 6>& v) {
  const double cx = v[0], cy = v[1], r = v[2];
  double sweep = v[4] - v[3];
  // A negative sweep is brought into one positive turn: from 3π/2 to 0 it is -3π/2, which becomes
  // π/2. Anything above a full turn is cut to one circle.
  constexpr double full = 2 * std::numbers::pi;
  if (sweep < 0) sweep = std::fmod(sweep, full) + full;
  if (sweep > full) sweep = full;
  const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
  const double startDegrees = -v[3] * 180 / std::numbers::pi;
  const QPointF start(cx + r * std::cos(v[3]), cy + r * std::sin(v[3]));
  // An empty path has to start at the arc, or Qt would draw a line to it from the origin.
  // Otherwise the line joins the arc to the current point.
  if (p.elementCount() == 0) p.moveTo(start);
  else p.lineTo(start);
  p.arcTo(box, startDegrees, -sweep * 180 / std::numbers::pi);
}

}  // namespace

QPainterPath ZarnEmblemPainterCanvas::toPainterPath(const ZarnEmblemPath& path) {
  QPainterPath p;
  // Qt's default is odd-even, which would leave holes where subpaths running the same way overlap.
  p.setFillRule(Qt::WindingFill);
  for (const auto& e : path.elements()) {
    const auto& v = e.v;
    switch (e.kind) {
      case ZarnEmblemPath::Kind::move: p.moveTo(v[0], v[1]); break;
      case ZarnEmblemPath::Kind::line: p.lineTo(v[0], v[1]); break;
      case ZarnEmblemPath::Kind::cubic: p.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]); break;
      case ZarnEmblemPath::Kind::close: p.closeSubpath(); break;
      case ZarnEmblemPath::Kind::ellipse: p.addEllipse(QRectF(v[0], v[1], v[2], v[3])); break;
      case ZarnEmblemPath::Kind::roundedRect: p.addRoundedRect(QRectF(v[0], v[1], v[2], v[3]), v[4], v[4]); break;
      case ZarnEmblemPath::Kind::arc: addArc(p, v); break;
    }
  }
  return p;
}

void ZarnEmblemPainterCanvas::save() { painter_.save(); }
void ZarnEmblemPainterCanvas::restore() { painter_.restore(); }
// No method here sets another blend mode, so erasing goes on until restore.
void ZarnEmblemPainterCanvas::setDestinationOut() { painter_.setCompositionMode(QPainter::CompositionMode_DestinationOut); }
void ZarnEmblemPainterCanvas::setFillColor(ZarnColor color) { painter_.setBrush(toQColor(color)); }

void ZarnEmblemPainterCanvas::setStrokeColor(ZarnColor color) {
  // Changes a copy of the current pen, so that width, caps and joins survive a new colour.
  QPen pen = painter_.pen();
  pen.setColor(toQColor(color));
  painter_.setPen(pen);
}

void ZarnEmblemPainterCanvas::setLineWidth(double width) {
  QPen pen = painter_.pen();
  pen.setWidthF(width);
  painter_.setPen(pen);
}

void ZarnEmblemPainterCanvas::setRoundCapsAndJoins() {
  QPen pen = painter_.pen();
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter_.setPen(pen);
}

void ZarnEmblemPainterCanvas::fillPath(const ZarnEmblemPath& path) { painter_.fillPath(toPainterPath(path), painter_.brush()); }
void ZarnEmblemPainterCanvas::strokePath(const ZarnEmblemPath& path) { painter_.strokePath(toPainterPath(path), painter_.pen()); }
void ZarnEmblemPainterCanvas::translate(double dx, double dy) { painter_.translate(dx, dy); }
void ZarnEmblemPainterCanvas::rotate(double radians) { painter_.rotate(radians * 180 / std::numbers::pi); }
void ZarnEmblemPainterCanvas::clipToRect(ZarnEmblemRect rect) {
  // Intersecting can only narrow the clip; a restore widens it again.
  painter_.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height), Qt::IntersectClip);
}

}  // namespace zarn
