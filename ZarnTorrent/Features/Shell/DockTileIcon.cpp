/*
 * Paints a 128-pixel tile in software and installs it as the application's window icon. The base
 * image is drawn once, in the constructor, and kept; show() paints each overlay on a new image
 * that starts from that base, so overlays never pile up. TorrentDockTileCanvas decides the
 * geometry and asks back for text sizes through a callback, while the code here flips its
 * rectangles and paints them. Launcher updates take a separate path through LauncherEntry. A
 * QGuiApplication must exist before a tile is constructed, because the constructor already makes a
 * pixmap.
 */
#include "ZarnTorrent/Features/Shell/DockTileIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ZarnKit/Platform/LauncherEntry.h"
#include "ZarnKitUI/Emblems/ZarnEmblemRenderer.h"
#include "ZarnTorrent/Features/Shell/QtColor.h"

namespace zarn {
namespace {

QFont badgeFont(double size) {
  QFont font;
  // Qt rejects pixel sizes of zero or less, so a size of 0.3, which rounds to 0, becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setWeight(QFont::Black);
  return font;
}

// The canvas has y upwards; the image y downwards.
QRectF flipped(const ZarnRect& r, double height) { return {r.x, height - r.y - r.height, r.width, r.height}; }

void roundedWithShadow(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
                       const TorrentDockTileDrawing::Shadow* shadow) {
  if (shadow && shadow->color.opacity > 0) {
    // A soft shadow as a few widening translucent rings below the shape.
    const int steps = 4;
    // The widest ring goes first, so the translucent layers overlap most near the shape and fade
    // outwards. With a blur of 8 the rings grow by 4, 3, 2 and 1 pixels.
    for (int i = steps; i >= 1; --i) {
      const double grow = shadow->blur * i / steps / 2;
      QColor c = toQColor(shadow->color);
      // Each ring carries only a share of the opacity because the rings add up: 0.5 gives 0.1 per
      // ring, about 0.34 where all four overlap.
      c.setAlphaF(shadow->color.opacity / (steps + 1));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // offsetY follows the canvas's upward y, hence the subtraction: an offset of -2 moves the
      // rings 2 pixels down in the image.
      p.drawRoundedRect(rect.adjusted(-grow, -grow - shadow->offsetY, grow, grow - shadow->offsetY), radius + grow,
                        radius + grow);
    }
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(rect, radius, radius);
}

// The pen is centred on the outline, so half of the width falls outside the rectangle. The brush
// is cleared to keep the fill painted before.
void stroke(QPainter& p, const QRectF& rect, double radius, const ZarnColor& color, double width) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(toQColor(color), width));
  p.drawRoundedRect(rect, radius, radius);
}

// The gradient spans the rectangle it is given, so even a short progress fill runs through both
// colours.
void gradientCapsule(QPainter& p, const QRectF& rect, const ZarnColor& start, const ZarnColor& end) {
  QLinearGradient gradient(rect.topLeft(), rect.topRight());
  gradient.setColorAt(0, toQColor(start));
  gradient.setColorAt(1, toQColor(end));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

}  // namespace

DockTileIcon::DockTileIcon(const std::string& desktopId) : base_(baseIcon()), launcher_(LauncherEntry::open(desktopId)) {
  restoreDefault();
}

// Defined here because the header only forward-declares LauncherEntry, and unique_ptr needs the
// complete type to delete it.
DockTileIcon::~DockTileIcon() = default;

bool DockTileIcon::isAvailable() const { return QGuiApplication::instance() != nullptr; }

QImage DockTileIcon::baseIcon() {
  QImage image(tileSize, tileSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels; without this the area outside the rounded corners would
  // show garbage.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, tileSize, tileSize);
  ground.setColorAt(0, QColor(8, 52, 44));
  ground.setColorAt(1, QColor(4, 22, 30));
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  p.drawRoundedRect(QRectF(6, 6, tileSize - 12, tileSize - 12), 26, 26);
  // The emblem is asked for at 104 pixels and placed at 12, which leaves an equal margin on both
  // sides. If none comes back, the plain ground is the icon.
  const QImage emblem = ZarnEmblemRenderer::renderBitmap(ZarnAppIdentity::zarnTorrent, tileSize - 24);
  if (!emblem.isNull()) p.drawImage(QPointF(12, 12), emblem);
  return image;
}

QImage DockTileIcon::render(const TorrentDockTileImage& image, const QImage& base) {
  QImage out(tileSize, tileSize, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!base.isNull()) p.drawImage(QRectF(0, 0, tileSize, tileSize), base);

  const double h = tileSize;
  // Text is measured with the same badgeFont that paints it below, so the boxes laid out fit the
  // drawn text.
  const auto drawing = TorrentDockTileCanvas::layout(image, tileSize, tileSize, [](std::string_view text, double size) {
    QFontMetricsF metrics(badgeFont(size));
    // The view need not end in a null character, so its length is passed along.
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return TorrentDockTileCanvas::TextSize{metrics.horizontalAdvance(t), metrics.height()};
  });
  if (!drawing.drawsOverlay) return out;

  // Painting order is stacking order: cards first, then the badges over them.
  if (drawing.completion) {
    const auto& c = *drawing.completion;
    const QRectF card = flipped(c.card, h);
    roundedWithShadow(p, card, c.cardRadius, toQColor(c.cardFill), nullptr);
    stroke(p, card, c.cardRadius, c.cardStroke, c.cardLineWidth);
    gradientCapsule(p, flipped(c.capsule, h), c.capsuleStart, c.capsuleEnd);
  }
  if (drawing.progress) {
    const auto& c = *drawing.progress;
    const QRectF card = flipped(c.card, h);
    roundedWithShadow(p, card, c.cardRadius, toQColor(c.cardFill), &c.cardShadow);
    stroke(p, card, c.cardRadius, c.cardStroke, c.cardLineWidth);
    // The track is painted before the fill and the knob so that both lie on top of it.
    const QRectF track = flipped(c.track, h);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(c.trackFill));
    p.drawRoundedRect(track, c.barHeight / 2, c.barHeight / 2);
    gradientCapsule(p, flipped(c.fill, h), c.fillStart, c.fillEnd);
    const double r = c.knobDiameter / 2;
    p.setBrush(Qt::white);
    p.setPen(QPen(toQColor(c.knobStroke), c.knobLineWidth));
    // A point flips without subtracting a height, unlike a rectangle: a centre at y 20 lands at
    // 108.
    p.drawEllipse(QPointF(c.knobCentreX, h - c.knobCentreY), r, r);
    // Drops the knob's outline pen; the loop sets only the brush, so the dots would otherwise be
    // outlined too.
    p.setPen(Qt::NoPen);
    for (const auto& dot : c.dots) {
      p.setBrush(toQColor(dot.fill));
      p.drawRoundedRect(flipped(dot.rect, h), dot.rect.height / 2, dot.rect.height / 2);
    }
  }
  for (const auto& badge : drawing.badges) {
    const QRectF rect = flipped(badge.rect, h);
    roundedWithShadow(p, rect, rect.height() / 2, toQColor(badge.fill), &badge.shadow);
    stroke(p, rect, rect.height() / 2, badge.stroke, badge.lineWidth);
    const QFont font = badgeFont(badge.fontSize);
    p.setFont(font);
    p.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    // textY is the text box's bottom edge in canvas coordinates.
    const double top = h - badge.textY - metrics.height();
    // drawText wants the baseline, not the top. With textY 10, height 14 and ascent 11, the top is
    // 104 and the baseline 115.
    p.drawText(QPointF(badge.textX, top + metrics.ascent()), QString::fromStdString(badge.text));
  }
  return out;
}

void DockTileIcon::show(const TorrentDockTileImage& image) {
  current_ = render(image, base_);
  QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(current_)));
}

// Resets the icon only. The launcher entry keeps its last state until updateLauncherEntry is
// called.
void DockTileIcon::restoreDefault() {
  current_ = base_;
  QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(base_)));
}

// Does nothing when the constructor got no launcher entry.
void DockTileIcon::updateLauncherEntry(const LauncherEntryState& state) {
  if (launcher_) launcher_->update(state);
}

}  // namespace zarn
