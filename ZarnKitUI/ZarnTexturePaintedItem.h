#pragma once

#include <QMarginsF>
#include <QQuickItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace zarn {

// An item drawn with QPainter into an image at its size in device pixels, which the scene
// graph takes as a texture and keeps alone. A QQuickPaintedItem keeps its own pixmap
// besides, and on the software renderer a second copy of it that its next paint makes.
// Every update() and every resize repaints the whole item. Subclasses name it with its
// namespace: QML's type registration finds a base class only by its full name.
class ZarnTexturePaintedItem : public QQuickItem {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit ZarnTexturePaintedItem(QQuickItem* parent = nullptr);
  // Draws in item coordinates, at paintSize(); the painter smooths when the item is antialiased.
  virtual void paint(QPainter* painter) = 0;

 protected:
  // An opaque item paints every pixel, so its image needs no alpha channel.
  void setOpaquePainting(bool opaque) { opaque_ = opaque; }
  // Everything the drawing depends on besides the item's size, when that is all: items
  // with the same key and size show one image, drawn once (a queue's cards repeat the same
  // symbols and surfaces). Empty, the default: the item draws its own.
  virtual QString sharedImageKey() const { return {}; }
  // How far in from each edge the drawing changes; between them it repeats its middle row
  // and column (a rounded surface's straight edges and fill). An item larger than its
  // margins along an axis is drawn that small along it and stretched: a window's surfaces
  // and a list's cards hold images of their corners, not of their whole area. None, the
  // default: the item is drawn whole.
  virtual QMarginsF stretchMargins() const { return {}; }
  // The size paint() draws: the item's, or less along an axis it is stretched over.
  QSizeF paintSize() const { return paintSize_.isValid() ? paintSize_ : size(); }
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  bool opaque_ = false;
  QSizeF paintSize_{-1, -1};
};

}  // namespace zarn
