/*
 * Draws a filled and edged rectangle whose corners blend gradually into the sides, or a capsule
 * with round ends. A setter that changes a value emits shapeChanged, which the constructor ties to
 * update(), and paint() then builds its outlines with continuousRect(). That function picks
 * between a plain, a circular and a continuous corner by the room the radius leaves.
 */
#include "ZarnKitUI/ZarnContinuousShape.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace zarn {
namespace {

// How far a continuous corner reaches along each edge, in radii.
constexpr qreal kReach = 1.52866;

// Adds one corner; in and out are unit vectors for the direction of travel before and after it.
// p() steps back from the corner against in and forward along out, both counted in radii. With
// radius 10 and a top right corner at (100, 0), the curve starts at (84.71, 0) and ends at (100,
// 15.29).
void addCorner(QPainterPath& path, QPointF corner, QPointF in, QPointF out, qreal r, bool first) {
  auto p = [&](qreal back, qreal forward) { return corner - in * back * r + out * forward * r; };
  if (first) path.moveTo(p(kReach, 0));
  else path.lineTo(p(kReach, 0));
  path.cubicTo(p(1.08849, 0), p(0.86840, 0), p(0.63149, 0.07491));
  path.cubicTo(p(0.37282, 0.16906), p(0.16906, 0.37282), p(0.07491, 0.63149));
  path.cubicTo(p(0, 0.86840), p(0, 1.08849), p(0, kReach));
}

}  // namespace

ZarnContinuousShape::ZarnContinuousShape(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &ZarnContinuousShape::shapeChanged, this, [this] { update(); });
}

QPainterPath ZarnContinuousShape::continuousRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal shortest = std::min(rect.width(), rect.height());
  // On a 100 × 40 rectangle the radius is capped at 20. Radius 13 reaches 19.9 and stays
  // continuous, while 14 would reach 21.4, past the half side of 20, and becomes circular.
  radius = std::clamp(radius, qreal(0), shortest / 2);
  if (radius <= 0) {
    path.addRect(rect);
    return path;
  }
  // Too little room for the smooth transition: the corner becomes circular, as a capsule's ends.
  if (radius * kReach > shortest / 2) {
    path.addRoundedRect(rect, radius, radius);
    return path;
  }
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  // Clockwise from the top right; each later corner first draws the straight side leading to it,
  // and closing the path draws the top.
  addCorner(path, {r, t}, {1, 0}, {0, 1}, radius, true);
  addCorner(path, {r, b}, {0, 1}, {-1, 0}, radius, false);
  addCorner(path, {l, b}, {-1, 0}, {0, -1}, radius, false);
  addCorner(path, {l, t}, {0, -1}, {1, 0}, radius, false);
  path.closeSubpath();
  return path;
}

// Carries each property paint() reads, without the size; a new property that alters the drawing
// belongs here too. Seventeen digits keep unequal doubles apart.
QString ZarnContinuousShape::sharedImageKey() const {
  return QStringLiteral("%1|%2|%3|%4|%5")
      .arg(radius_, 0, 'g', 17)
      .arg(int(capsule_))
      .arg(fill_.name(QColor::HexArgb), stroke_.name(QColor::HexArgb))
      .arg(strokeWidth_, 0, 'g', 17);
}

QMarginsF ZarnContinuousShape::stretchMargins() const {
  // A corner reaches at most kReach radii along each edge (a capsule's ends: its radius);
  // one more unit holds the edge's smoothing. Past that the edges and the fill repeat.
  const qreal reach = (capsule_ ? std::min(width(), height()) / 2 : radius_ * kReach) + 1;
  return {reach, reach, reach, reach};
}

void ZarnContinuousShape::paint(QPainter* painter) {
  const QSizeF size = paintSize();
  const QRectF bounds(QPointF(0, 0), size);
  if (bounds.isEmpty()) return;
  const qreal radius = capsule_ ? std::min(size.width(), size.height()) / 2 : radius_;
  painter->setRenderHint(QPainter::Antialiasing, true);
  if (fill_.alpha() > 0) painter->fillPath(continuousRect(bounds, radius), fill_);
  if (stroke_.alpha() > 0 && strokeWidth_ > 0) {
    // The line is centred on its path, so the path moves in by half the width: width 2 and radius
    // 10 give an inset of 1 and radius 9, with the line's outer edge on the bounds.
    const qreal half = strokeWidth_ / 2;
    QPen pen(stroke_, strokeWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->strokePath(continuousRect(bounds.adjusted(half, half, -half, -half), std::max(qreal(0), radius - half)), pen);
  }
}

// Setting an equal value returns early, with no signal and no repaint.
#define ZARN_SETTER(Name, member, Type)           \
  void ZarnContinuousShape::set##Name(Type value) { \
    if (member == value) return;                  \
    member = value;                               \
    emit shapeChanged();                          \
  }
ZARN_SETTER(Radius, radius_, qreal)
ZARN_SETTER(Capsule, capsule_, bool)
ZARN_SETTER(FillColor, fill_, const QColor&)
ZARN_SETTER(StrokeColor, stroke_, const QColor&)
ZARN_SETTER(StrokeWidth, strokeWidth_, qreal)
#undef ZARN_SETTER

}  // namespace zarn
