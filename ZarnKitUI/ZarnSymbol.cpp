/*
 * Renders a named SVG in a single colour: the artwork is drawn into an offscreen image, recoloured
 * there and then drawn onto the item. A new name or colour emits the shared symbolChanged signal,
 * which also covers valid, and asks for a repaint. sharedImageKey is built from the same file and
 * colour that paint uses.
 */
#include "ZarnKitUI/ZarnSymbol.h"
#include "ZarnKitUI/ZarnSymbolTable.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace zarn {
namespace {

QString symbolFile(const QString& name) { return ZarnSymbolTable::file(name); }

}  // namespace

ZarnSymbol::ZarnSymbol(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(16, 16);
}

void ZarnSymbol::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  // valid() reads name_, so the assignment has to come first. An empty name draws nothing and
  // raises no warning.
  if (!name.isEmpty() && !valid()) qWarning("ZarnSymbol: no symbol named %s", qPrintable(name));
  emit symbolChanged();
  update();
}

void ZarnSymbol::setColor(const QColor& colour) {
  if (color_ == colour) return;
  color_ = colour;
  emit symbolChanged();
  update();
}

bool ZarnSymbol::valid() const { return ZarnSymbolTable::contains(name_) && QFile::exists(symbolFile(name_)); }

QString ZarnSymbol::sharedImageKey() const {
  if (name_.isEmpty()) return {};
  // HexArgb keeps the alpha, so colours that differ only in opacity get different keys.
  return symbolFile(name_) + QLatin1Char('|') + color_.name(QColor::HexArgb);
}

void ZarnSymbol::paint(QPainter* painter) {
  // A name the table lacks draws the table's fallback (and was reported when set).
  if (name_.isEmpty() || width() <= 0 || height() <= 0) return;
  QSvgRenderer renderer(symbolFile(name_));
  if (!renderer.isValid()) return;
  const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1;
  // Sized in device pixels and rounded up: a width of 16 at a scale of 1.1 is 17.6, so 18 pixels.
  QImage mask(QSize(qCeil(width() * scale), qCeil(height() * scale)), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and SourceIn below would colour whatever alpha they
  // had.
  mask.fill(Qt::transparent);
  {
    // The inner block ends this painter before mask is drawn onto the item.
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, mask.width(), mask.height()));
    // The artwork's coverage, in the symbol's colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(mask.rect(), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), mask);
}

}  // namespace zarn
