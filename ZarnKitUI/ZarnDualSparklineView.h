/*
 * Declares a QML item that holds two sample lists and two colours and paints them as one chart.
 * Each setter that changes something signals and schedules a repaint, so QML only has to assign
 * whole lists.
 */
#pragma once

#include <QColor>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// Download and upload speed histories (bytes per second, oldest first) as two filled
// line charts over one shared scale.
class ZarnDualSparklineView : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QList<qreal> downloadSamples READ downloadSamples WRITE setDownloadSamples NOTIFY samplesChanged)
  Q_PROPERTY(QList<qreal> uploadSamples READ uploadSamples WRITE setUploadSamples NOTIFY samplesChanged)
  Q_PROPERTY(QColor downloadColor READ downloadColor WRITE setDownloadColor NOTIFY colorsChanged)
  Q_PROPERTY(QColor uploadColor READ uploadColor WRITE setUploadColor NOTIFY colorsChanged)

 public:
  explicit ZarnDualSparklineView(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QList<qreal> downloadSamples() const { return download_; }
  void setDownloadSamples(const QList<qreal>& samples);
  QList<qreal> uploadSamples() const { return upload_; }
  void setUploadSamples(const QList<qreal>& samples);
  QColor downloadColor() const { return downloadColor_; }
  void setDownloadColor(const QColor& colour);
  QColor uploadColor() const { return uploadColor_; }
  void setUploadColor(const QColor& colour);

 signals:
  // Shared by both sample properties, so a change to one makes bindings on the other read again
  // too.
  void samplesChanged();
  void colorsChanged();

 private:
  QList<qreal> download_;
  QList<qreal> upload_;
  // The alpha of these colours shows in the line alone; the filled area sets its own opacity.
  QColor downloadColor_ = Qt::white;
  QColor uploadColor_ = QColor(92, 196, 255);
};

}  // namespace zarn
