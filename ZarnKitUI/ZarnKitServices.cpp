/*
 * Gives QML access to the kit's C++ text, language and identity helpers, converting between
 * QString and std::string on the way in and out. Language codes go through zarnLanguageOf, so an
 * unknown code reads as English, and a missing identity becomes an empty QString. The running
 * program's identity is resolved from the names that qtAppNames gathers.
 */
#include "ZarnKitUI/ZarnKitServices.h"
#include "ZarnKitUI/ZarnQtSupport.h"

#include <QGuiApplication>
#include <QVariantMap>

#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKitUI/ZarnAccessibleStates.h"
#include "ZarnKitUI/ZarnLanguageEnvironment.h"

namespace zarn {

// Any program that links the kit's views (this file comes with its QML module).
Q_COREAPP_STARTUP_FUNCTION(zarnInstallAccessibleStates)

namespace {

// An empty Qt name counts as unset rather than as a name of no characters.
std::optional<std::string> nonEmpty(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s.toStdString();
}

}  // namespace

ZarnAppNames qtAppNames() {
  // The process's own names are the base, but the three fields below are replaced in any case:
  // where Qt has no name, the field becomes nullopt and the process's value does not survive.
  ZarnAppNames names = ZarnAppNames::ofProcess();
  names.bundleIdentifier = nonEmpty(QGuiApplication::desktopFileName());
  names.displayName = nonEmpty(QGuiApplication::applicationDisplayName());
  names.name = nonEmpty(QCoreApplication::applicationName());
  return names;
}

QString ZarnKitServices::controlText(const QString& text) const {
  // QString::replace edits in place, so it works on a copy: "A & B" becomes "A && B".
  QString shown = text;
  return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString ZarnKitServices::text(const QString& en, const QString& tr, const QString& languageCode) const {
  return QString::fromStdString(zarnText(en.toStdString(), tr.toStdString(), zarnLanguageOf(languageCode)));
}

QString ZarnKitServices::resolveAppIdentity(const QString& name) const {
  auto identity = ZarnAppIdentity::resolve(name.toStdString());
  return identity ? toQString(identity->rawValue()) : QString();
}

QString ZarnKitServices::currentAppIdentity() const {
  auto identity = ZarnAppIdentity::current(qtAppNames());
  return identity ? toQString(identity->rawValue()) : QString();
}

QString ZarnKitServices::shortCode(const QString& languageCode) const {
  return QString::fromStdString(zarnLanguageOf(languageCode).shortCode());
}

QVariantList ZarnKitServices::sortedLanguages() const {
  QVariantList out;
  for (auto language : ZarnLanguage::sortedCases())
    out.append(QVariantMap{{"code", toQString(language.code())}, {"displayName", QString::fromStdString(language.displayName())}});
  return out;
}

}  // namespace zarn
