#include "ZarnKitUI/ZarnTexturePaintedItem.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <cmath>

#include "ZarnKitUI/ZarnSharedImages.h"

namespace zarn {

ZarnTexturePaintedItem::ZarnTexturePaintedItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  connect(this, &QQuickItem::widthChanged, this, &QQuickItem::update);
  connect(this, &QQuickItem::heightChanged, this, &QQuickItem::update);
}

QSGNode* ZarnTexturePaintedItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  // The scene graph asks again only after update(), a resize or a change of window, each of
  // which the drawing may depend on: so each call paints afresh.
  delete old;
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
  if (pixels.isEmpty()) return nullptr;
  QString key = sharedImageKey();
  if (!key.isEmpty()) {
    // The exact size, as a fractional one draws differently from its rounded pixels.
    key += QStringLiteral("|%1|%2x%3@%4|%5%6")
               .arg(QString::fromLatin1(metaObject()->className()))
               .arg(width(), 0, 'g', 17)
               .arg(height(), 0, 'g', 17)
               .arg(ratio, 0, 'g', 17)
               .arg(int(opaque_))
               .arg(int(antialiasing()));
  }
  QImage image = key.isEmpty() ? QImage() : keyedImage(key);
  if (image.isNull()) {
    image = QImage(pixels, opaque_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    if (!opaque_) image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      if (antialiasing())
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
      paint(&painter);
    }
    // Unkeyed items drawn alike (idle rows' sparklines) hold one image too.
    image = shareAlikeImage(std::move(image));
    if (!key.isEmpty()) keepKeyedImage(key, image);
  }
  // The texture shares the image's pixels; the node drops the texture with itself.
  auto* node = window()->createImageNode();
  node->setOwnsTexture(true);
  node->setTexture(window()->createTextureFromImage(
      image, opaque_ ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions{}));
  node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
  node->setRect(boundingRect());
  return node;
}

}  // namespace zarn
