#pragma once

#include <QQuickItem>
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
  // Draws in item coordinates; the painter smooths when the item is antialiased.
  virtual void paint(QPainter* painter) = 0;

 protected:
  // An opaque item paints every pixel, so its image needs no alpha channel.
  void setOpaquePainting(bool opaque) { opaque_ = opaque; }
  // Everything the drawing depends on besides the item's size, when that is all: items
  // with the same key and size show one image, drawn once (a queue's cards repeat the same
  // symbols and surfaces). Empty, the default: the item draws its own.
  virtual QString sharedImageKey() const { return {}; }
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  bool opaque_ = false;
};

}  // namespace zarn
