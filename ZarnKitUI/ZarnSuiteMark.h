#pragma once

#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// The suite's own three-piece mark, shaded and given a diagonal sheen.
class ZarnSuiteMark : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit ZarnSuiteMark(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  // Draws the mark into a canvas of the given size.
  static void draw(QPainter* painter, QSizeF size);
};

}  // namespace zarn
