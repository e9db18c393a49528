#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The base of the settings views' state: `languageRevision` grows by one per language
// change, a turn of the main loop after the notice, so views that read it (through
// `language`) re-render in the new language. `languageOverride` fixes the language.
class ZarnLanguageAwareUIState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageChanged)
  // Empty: follow the kit's current language.
  Q_PROPERTY(QString languageOverride READ languageOverride WRITE setLanguageOverride NOTIFY languageChanged)
  // The language in force: the override, else the current one, read anew.
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)

 public:
  explicit ZarnLanguageAwareUIState(QObject* parent = nullptr);

  int languageRevision() const { return revision_; }
  QString languageOverride() const;
  void setLanguageOverride(const QString& code);
  QString language() const;
  ZarnLanguage resolvedLanguage() const;
  Q_INVOKABLE QString t(const QString& en, const QString& tr) const;

 signals:
  void languageChanged();

 private:
  int revision_ = 0;
  std::optional<ZarnLanguage> override_;
  ScopedObserver observer_;
};

}  // namespace zarn
