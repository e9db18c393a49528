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
  QImage image(pixels, opaque_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  if (!opaque_) image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    if (antialiasing())
      painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    paint(&painter);
  }
  // The texture shares the image's pixels, with every item drawn alike; the node drops the
  // texture with itself.
  image = shareAlikeImage(std::move(image));
  auto* node = window()->createImageNode();
  node->setOwnsTexture(true);
  node->setTexture(window()->createTextureFromImage(
      image, opaque_ ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions{}));
  node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
  node->setRect(boundingRect());
  return node;
}

}  // namespace zarn
