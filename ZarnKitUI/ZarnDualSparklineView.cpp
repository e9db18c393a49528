/*
 * Paints two sample histories as lines with fading areas below them, over a dashed midline. The
 * setters store new samples or colours, signal and ask for a repaint; paint() then has the
 * geometry helper lay out both series in one call and hands each list of points to drawSeries().
 * Nothing is kept between paints, so the layout is worked out anew each time.
 */
#include "ZarnKitUI/ZarnDualSparklineView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ZarnKitUI/ZarnSparklineGeometry.h"

namespace zarn {
namespace {

using Geometry = ZarnSparklineGeometry;

// Replaces the alpha rather than scaling it: a colour with alpha 0.5 and an opacity of 0.3 comes
// out at 0.3.
QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

void drawSeries(QPainter* painter, const std::vector<Geometry::Point>& points, const QColor& colour,
                double areaOpacity, double width, double height) {
  // front() below needs at least one point, so an empty series draws nothing.
  if (points.empty()) return;
  QPainterPath line;
  line.moveTo(points.front().x, points.front().y);
  for (std::size_t k = 1; k < points.size(); ++k) line.lineTo(points[k].x, points[k].y);

  // The area follows the same points as the line, but starts at the bottom left corner and ends at
  // the bottom right one, so that closing it runs along the bottom edge.
  QPainterPath area;
  area.moveTo(0, height);
  area.lineTo(points.front().x, points.front().y);
  for (std::size_t k = 1; k < points.size(); ++k) area.lineTo(points[k].x, points[k].y);
  area.lineTo(width, height);
  area.closeSubpath();
  // The fade spans the item's full height, not the series' own peak, so a low series begins
  // partway down the fade. At half height the opacity is the mean of the two ends.
  QLinearGradient gradient(0, 0, 0, height);
  gradient.setColorAt(0, withOpacity(colour, areaOpacity));
  gradient.setColorAt(1, withOpacity(colour, Geometry::areaBottomOpacity));
  painter->fillPath(area, gradient);

  QPen pen(colour, Geometry::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter->strokePath(line, pen);
}

}  // namespace

ZarnDualSparklineView::ZarnDualSparklineView(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setAntialiasing(true);
}

void ZarnDualSparklineView::setDownloadSamples(const QList<qreal>& samples) {
  // Equal samples cause neither a signal nor a repaint.
  if (download_ == samples) return;
  download_ = samples;
  emit samplesChanged();
  update();
}

void ZarnDualSparklineView::setUploadSamples(const QList<qreal>& samples) {
  if (upload_ == samples) return;
  upload_ = samples;
  emit samplesChanged();
  update();
}

void ZarnDualSparklineView::setDownloadColor(const QColor& colour) {
  if (downloadColor_ == colour) return;
  downloadColor_ = colour;
  emit colorsChanged();
  update();
}

void ZarnDualSparklineView::setUploadColor(const QColor& colour) {
  if (uploadColor_ == colour) return;
  uploadColor_ = colour;
  emit colorsChanged();
  update();
}

void ZarnDualSparklineView::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  const auto g = Geometry::layout({download_.begin(), download_.end()}, {upload_.begin(), upload_.end()}, w, h);
  painter->setRenderHint(QPainter::Antialiasing);

  QPen midline(QColor::fromRgbF(1, 1, 1, 0.08f), Geometry::midlineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  midline.setMiterLimit(10);
  // Qt's dash lengths are in pen widths.
  midline.setDashPattern({Geometry::dash / Geometry::midlineWidth, Geometry::dash / Geometry::midlineWidth});
  midline.setDashOffset(0);
  painter->setPen(midline);
  painter->drawLine(QPointF(0, g.midlineY), QPointF(w, g.midlineY));

  painter->setPen(Qt::NoPen);
  // Upload goes first, so download lies on top where the two overlap.
  drawSeries(painter, g.upload, uploadColor_, Geometry::uploadAreaOpacity, w, h);
  drawSeries(painter, g.download, downloadColor_, Geometry::downloadAreaOpacity, w, h);
}

}  // namespace zarn
