#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// The two type faces every view draws its texts in, for QML: the desktop's general font
// and its fixed-width one. A view names one of them rather than a family of its own (an
// empty family falls back to whatever fontconfig picks first, a serif face on some systems).
class ZarnFontTokensObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnFontTokens)
  QML_SINGLETON
  Q_PROPERTY(QString family READ family CONSTANT)
  Q_PROPERTY(QString monospacedFamily READ monospacedFamily CONSTANT)

 public:
  using QObject::QObject;
  static QString family();
  static QString monospacedFamily();
};

}  // namespace zarn
