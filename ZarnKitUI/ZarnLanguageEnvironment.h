#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The locale that formats for `language` (numbers, dates) in views and their models.
// A view's language code; an unknown one reads as English, as the texts do.
ZarnLanguage zarnLanguageOf(const QString& code);
QLocale zarnLocale(ZarnLanguage language);
Qt::LayoutDirection zarnLayoutDirection(ZarnLanguage language);

// What a language gives a view tree: its locale and whether its layout mirrors. A window's
// root binds both once, for everything in it (its popups, menus and sheets included):
//   locale: ZarnLanguageEnvironment.locale(language)
//   LayoutMirroring.enabled: ZarnLanguageEnvironment.mirrored(language)
//   LayoutMirroring.childrenInherit: true
class ZarnLanguageEnvironment : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // A code no language has reads as English, as the texts do.
  Q_INVOKABLE QLocale locale(const QString& languageCode) const;
  Q_INVOKABLE bool mirrored(const QString& languageCode) const;
};

}  // namespace zarn
