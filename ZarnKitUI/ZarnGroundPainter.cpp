#include "ZarnKitUI/ZarnGroundPainter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>
#include <QSGTexture>
#include <cmath>

#include "ZarnKitUI/ZarnDesignTokens.h"

namespace zarn {
namespace {

// Laid over the whole ground: a palette's lightest corner, under the glow, is too light for
// the glass texts above it (white at 0.5 to 0.96, the accents) to be read.
constexpr double kScrimOpacity = 0.45;

}  // namespace

ZarnGroundPainter::ZarnGroundPainter(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
  const auto repaint = [this] {
    dirty_ = true;
    update();
  };
  connect(this, &QQuickItem::widthChanged, this, repaint);
  connect(this, &QQuickItem::heightChanged, this, repaint);
}

void ZarnGroundPainter::setPalette(const QString& palette) {
  if (palette_ == palette) return;
  palette_ = palette;
  emit paletteChanged();
  dirty_ = true;
  update();
}

void ZarnGroundPainter::paint(QPainter* painter) const {
  const QRectF bounds(0, 0, width(), height());
  auto stops = paletteNamed(palette_).groundStops();
  QLinearGradient diagonal(bounds.topLeft(), bounds.bottomRight());
  diagonal.setColorAt(0, toQColor(stops.topLeft));
  diagonal.setColorAt(0.5, toQColor(stops.middle));
  diagonal.setColorAt(1, toQColor(stops.bottomRight));
  painter->fillRect(bounds, diagonal);
  // From radius 20 (white at 0.09) out to radius 520 (clear), centred on the corner.
  QRadialGradient glow(bounds.topLeft(), 520, bounds.topLeft(), 20);
  glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.09f));
  glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
  painter->fillRect(bounds, glow);
  painter->fillRect(bounds, QColor::fromRgbF(0, 0, 0, kScrimOpacity));
}

QSGNode* ZarnGroundPainter::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
  if (pixels.isEmpty()) {
    delete node;
    dirty_ = true;
    return nullptr;
  }
  if (!node || dirty_) {
    // A new node for new pixels: the old one takes its texture with it. Only the texture
    // keeps the pixels; the image goes once it is handed over.
    delete node;
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    paint(&painter);
    painter.end();
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    node->setTexture(window()->createTextureFromImage(image));
    dirty_ = false;
  }
  node->setRect(boundingRect());
  return node;
}

}  // namespace zarn
