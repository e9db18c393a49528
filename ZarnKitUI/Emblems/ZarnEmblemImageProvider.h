#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Serves "image://zarnemblem/<raw value>/<points>/glass" and
// "…/<points>/tpl/<#aarrggbb>": the cached emblem at scale 2, a template reduced to its
// alpha in the tint.
class ZarnEmblemImageProvider final : public QQuickImageProvider {
 public:
  static constexpr const char* providerId = "zarnemblem";
  ZarnEmblemImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// The views' way to the emblem images; the first address it gives an engine installs the
// image provider there.
class ZarnEmblemsObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnEmblems)
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE QUrl source(const QString& app, qreal size, bool asTemplate, const QColor& tint) const;
  // Whether the renderer's cache holds the image of this app, pixel size and kind.
  Q_INVOKABLE bool isCached(const QString& app, int pixelSize, bool asTemplate) const;
};

}  // namespace zarn
