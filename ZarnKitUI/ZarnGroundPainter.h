#pragma once

#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// The window ground: the palette's diagonal gradient with a soft white glow at the
// top-leading corner, darkened by the glass scrim. Painted once per size and palette.
class ZarnGroundPainter : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString palette READ palette WRITE setPalette NOTIFY paletteChanged)

 public:
  explicit ZarnGroundPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString palette() const { return palette_; }
  void setPalette(const QString& palette);

 signals:
  void paletteChanged();

 private:
  QString palette_ = QStringLiteral("deepEmerald");
};

}  // namespace zarn
