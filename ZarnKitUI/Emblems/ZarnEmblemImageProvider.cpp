#include "ZarnKitUI/Emblems/ZarnEmblemImageProvider.h"

#include <QPainter>
#include <QQmlEngine>

#include "ZarnKitUI/Emblems/ZarnEmblemRenderer.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {
namespace {

// Views ask at scale 2 whatever the screen's, as the emblem's bitmaps are made for it.
constexpr double kViewScale = 2;

}  // namespace

QImage ZarnEmblemImageProvider::requestImage(const QString& id, QSize* size, const QSize& /*requestedSize*/) {
  const QStringList parts = id.split('/');
  const auto app = parts.isEmpty() ? std::nullopt : ZarnAppIdentity::fromRawValue(parts[0].toStdString());
  const double points = parts.size() > 1 ? parts[1].toDouble() : 0;
  const bool asTemplate = parts.size() > 2 && parts[2] == "tpl";
  QImage result;
  if (app) {
    result = ZarnEmblemRenderer::image(*app, points, kViewScale, asTemplate)->pixels;
  } else {
    // An unknown app shows nothing, at the size asked for.
    const int px = ZarnEmblemRenderer::imagePixelSize(points, kViewScale);
    result = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
  }
  if (asTemplate) {
    const QColor tint(parts.size() > 3 ? parts[3] : QStringLiteral("#ffffffff"));
    QImage tinted = result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), tint.isValid() ? tint : QColor(Qt::white));
    painter.end();
    result = tinted;
  }
  // Qt Quick sizes the item itself; the ratio would only shrink the implicit size.
  result.setDevicePixelRatio(1);
  if (size) *size = result.size();
  return result;
}

namespace {

void installProvider(QQmlEngine* engine) {
  if (engine && !engine->imageProvider(QLatin1String(ZarnEmblemImageProvider::providerId)))
    engine->addImageProvider(QLatin1String(ZarnEmblemImageProvider::providerId), new ZarnEmblemImageProvider);
}

}  // namespace

QUrl ZarnEmblemsObject::source(const QString& app, qreal size, bool asTemplate, const QColor& tint) const {
  // The engine that reads the address serves it.
  installProvider(qmlEngine(this));
  QString id = QStringLiteral("image://%1/%2/%3/%4")
                   .arg(QLatin1String(ZarnEmblemImageProvider::providerId), app.isEmpty() ? QStringLiteral("-") : app,
                        QString::number(size), asTemplate ? QStringLiteral("tpl") : QStringLiteral("glass"));
  if (asTemplate) id += "/" + tint.name(QColor::HexArgb);
  return QUrl(id);
}

bool ZarnEmblemsObject::isCached(const QString& app, int pixelSize, bool asTemplate) const {
  const auto identity = ZarnAppIdentity::fromRawValue(app.toStdString());
  return identity && ZarnEmblemRenderer::isCached(ZarnEmblemRenderer::cacheKey(*identity, pixelSize, asTemplate));
}

}  // namespace zarn
