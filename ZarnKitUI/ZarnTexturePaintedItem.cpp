#include "ZarnKitUI/ZarnTexturePaintedItem.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <cmath>
#include <memory>
#include <vector>

#include "ZarnKitUI/ZarnSharedImages.h"

namespace zarn {

ZarnTexturePaintedItem::ZarnTexturePaintedItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  connect(this, &QQuickItem::widthChanged, this, &QQuickItem::update);
  connect(this, &QQuickItem::heightChanged, this, &QQuickItem::update);
}

namespace {

// The slices of an item stretched along an axis, in device pixels of its image: the first
// margin, the middle that repeats, the last margin. One slice, the whole image, when the
// axis is not stretched.
struct AxisSlices {
  int pixels = 0;  // of the image along the axis
  int first = 0;
  int middle = 0;
  int last = 0;
  [[nodiscard]] bool stretched() const { return middle > 0; }
};

// What repeats of a stretched axis: wide enough that a smooth scale never reads past it.
constexpr int kRepeatedPixels = 2;

AxisSlices slicesOf(int itemPixels, qreal firstMargin, qreal lastMargin, qreal ratio) {
  const int first = firstMargin > 0 ? int(std::ceil(firstMargin * ratio)) : 0;
  const int last = lastMargin > 0 ? int(std::ceil(lastMargin * ratio)) : 0;
  if ((first == 0 && last == 0) || itemPixels <= first + last + 2 * kRepeatedPixels) return {itemPixels};
  return {first + kRepeatedPixels + last, first, kRepeatedPixels, last};
}

// A stretched item's pieces, each an image node over one texture the group holds.
class StretchedNode final : public QSGNode {
 public:
  explicit StretchedNode(QSGTexture* texture) : texture_(texture) {}
  ~StretchedNode() override {
    // The pieces go before the texture they show.
    while (QSGNode* piece = firstChild()) {
      removeChildNode(piece);
      delete piece;
    }
  }

 private:
  std::unique_ptr<QSGTexture> texture_;
};

}  // namespace

QSGNode* ZarnTexturePaintedItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  // The scene graph asks again only after update(), a resize or a change of window, each of
  // which the drawing may depend on: so each call paints afresh.
  delete old;
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
  if (pixels.isEmpty()) return nullptr;
  const QMarginsF margins = stretchMargins();
  const AxisSlices across = slicesOf(pixels.width(), margins.left(), margins.right(), ratio);
  const AxisSlices down = slicesOf(pixels.height(), margins.top(), margins.bottom(), ratio);
  const QSize drawn(across.pixels, down.pixels);
  paintSize_ = QSizeF(across.stretched() ? drawn.width() / ratio : width(),
                      down.stretched() ? drawn.height() / ratio : height());
  QString key = sharedImageKey();
  if (!key.isEmpty()) {
    // The exact size, as a fractional one draws differently from its rounded pixels.
    key += QStringLiteral("|%1|%2x%3@%4|%5%6")
               .arg(QString::fromLatin1(metaObject()->className()))
               .arg(paintSize_.width(), 0, 'g', 17)
               .arg(paintSize_.height(), 0, 'g', 17)
               .arg(ratio, 0, 'g', 17)
               .arg(int(opaque_))
               .arg(int(antialiasing()));
  }
  QImage image = key.isEmpty() ? QImage() : keyedImage(key);
  if (image.isNull()) {
    image = QImage(drawn, opaque_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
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
  // The texture shares the image's pixels.
  auto* texture = window()->createTextureFromImage(
      image, opaque_ ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions{});
  const auto filtering = smooth() ? QSGTexture::Linear : QSGTexture::Nearest;
  if (!across.stretched() && !down.stretched()) {
    auto* node = window()->createImageNode();
    node->setOwnsTexture(true);  // the node drops the texture with itself
    node->setTexture(texture);
    node->setFiltering(filtering);
    node->setRect(boundingRect());
    return node;
  }
  // Each piece: where it is in the image (pixels) and where it goes on the item (item units).
  struct Span {
    int from, length;
    qreal at, size;
  };
  const auto spans = [ratio](const AxisSlices& axis, qreal itemSize) {
    if (!axis.stretched()) return std::vector<Span>{{0, axis.pixels, 0, itemSize}};
    const qreal first = axis.first / ratio, last = axis.last / ratio;
    return std::vector<Span>{{0, axis.first, 0, first},
                             {axis.first, axis.middle, first, itemSize - first - last},
                             {axis.first + axis.middle, axis.last, itemSize - last, last}};
  };
  auto* group = new StretchedNode(texture);
  for (const Span& row : spans(down, height())) {
    for (const Span& column : spans(across, width())) {
      if (row.length == 0 || column.length == 0) continue;
      auto* piece = window()->createImageNode();
      piece->setTexture(texture);
      piece->setFiltering(filtering);
      piece->setSourceRect(QRectF(column.from, row.from, column.length, row.length));
      piece->setRect(QRectF(column.at, row.at, column.size, row.size));
      group->appendChildNode(piece);
    }
  }
  return group;
}

}  // namespace zarn
