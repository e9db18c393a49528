#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace zarn {

// The window ground: the palette's diagonal gradient with a soft white glow at the
// top-leading corner, darkened by the glass scrim. Painted once per size and palette into
// an image handed to the scene graph as a texture: a painted item keeps its pixmap and,
// on the software renderer, a second copy of it made by the next paint, each the size of
// the window.
class ZarnGroundPainter : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString palette READ palette WRITE setPalette NOTIFY paletteChanged)

 public:
  explicit ZarnGroundPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) const;

  QString palette() const { return palette_; }
  void setPalette(const QString& palette);

 signals:
  void paletteChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  QString palette_ = QStringLiteral("deepEmerald");
  bool dirty_ = true;
};

}  // namespace zarn
