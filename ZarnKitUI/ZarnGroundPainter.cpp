#include "ZarnKitUI/ZarnGroundPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "ZarnKitUI/ZarnDesignTokens.h"

namespace zarn {
namespace {

// Laid over the whole ground: a palette's lightest corner, under the glow, is too light for
// the glass texts above it (white at 0.5 to 0.96, the accents) to be read.
constexpr double kScrimOpacity = 0.45;

}  // namespace

ZarnGroundPainter::ZarnGroundPainter(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setOpaquePainting(true);
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
}

void ZarnGroundPainter::setPalette(const QString& palette) {
  if (palette_ == palette) return;
  palette_ = palette;
  emit paletteChanged();
  update();
}

void ZarnGroundPainter::paint(QPainter* painter) {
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

}  // namespace zarn
