/*
 * Paints the mark as filled polygons whose outlines come from ZarnBrandMarkGeometry, scaled to the
 * canvas. Each piece is filled twice, first with the opaque shading and then with the translucent
 * sheen. draw is static and takes its size as an argument, so it can also paint where there is no
 * item.
 */
#include "ZarnKitUI/ZarnSuiteMark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ZarnKit/Design/ZarnBrandMarkGeometry.h"

namespace zarn {

ZarnSuiteMark::ZarnSuiteMark(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setAntialiasing(true);
}

void ZarnSuiteMark::paint(QPainter* painter) { draw(painter, {width(), height()}); }

void ZarnSuiteMark::draw(QPainter* painter, QSizeF size) {
  const qreal w = size.width(), h = size.height();
  // Both gradients span the whole canvas rather than one piece, so the light runs on from piece to
  // piece.
  QLinearGradient shading({0, 0}, {w, h});
  shading.setColorAt(0, Qt::white);
  shading.setColorAt(0.55, QColor(238, 241, 246));
  shading.setColorAt(1, QColor(195, 202, 216));
  // Runs from bottom left to top right: clear up to 0.3, strongest at 0.5 and clear again from
  // 0.7.
  QLinearGradient sheen({0, h}, {w, 0});
  sheen.setColorAt(0.3, QColor::fromRgbF(1, 1, 1, 0));
  sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.55f));
  sheen.setColorAt(0.7, QColor::fromRgbF(1, 1, 1, 0));
  painter->setRenderHint(QPainter::Antialiasing, true);
  for (const auto& piece : ZarnBrandMarkGeometry::allPieces()) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    auto points = ZarnBrandMarkGeometry::scaled(piece, w, h);
    // front() below needs at least one point.
    if (points.empty()) continue;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    path.closeSubpath();
    painter->fillPath(path, shading);
    painter->fillPath(path, sheen);
  }
}

}  // namespace zarn
