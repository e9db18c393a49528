#pragma once

#include <QColor>
#include <QPainterPath>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// A rounded rectangle with continuous (squircle-like) corners, or a capsule, filled and
// edged by a line drawn inside its edge. Each glass surface of the kit is one of these.
class ZarnContinuousShape : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
  Q_PROPERTY(bool capsule READ capsule WRITE setCapsule NOTIFY shapeChanged)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY shapeChanged)
  Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
  Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)

 public:
  explicit ZarnContinuousShape(QQuickItem* parent = nullptr);

  // The outline of a w × h rectangle at (x, y) with continuous corners of radius r.
  static QPainterPath continuousRect(const QRectF& rect, qreal radius);

  void paint(QPainter* painter) override;

  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool capsule() const { return capsule_; }
  void setCapsule(bool capsule);
  QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& colour);
  QColor strokeColor() const { return stroke_; }
  void setStrokeColor(const QColor& colour);
  qreal strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(qreal width);

 protected:
  QString sharedImageKey() const override;
  QMarginsF stretchMargins() const override;

 signals:
  void shapeChanged();

 private:
  qreal radius_ = 0;
  bool capsule_ = false;
  QColor fill_ = Qt::transparent;
  QColor stroke_ = Qt::transparent;
  qreal strokeWidth_ = 1;
};

}  // namespace zarn
