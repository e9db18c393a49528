#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Design/ZarnAppIdentity.h"

namespace zarn {

// This program's names as Qt knows them: its desktop entry, display name and name.
ZarnAppNames qtAppNames();

// The kit's text and identity helpers for the views.
class ZarnKitServices : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnKit)
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The English/Turkish pair in the language with this code.
  Q_INVOKABLE QString text(const QString& en, const QString& tr, const QString& languageCode) const;
  // A text for a control that reads "&" as a mnemonic mark (buttons, menu items, check
  // boxes): each "&" doubled, so it shows as itself.
  Q_INVOKABLE QString controlText(const QString& text) const;
  // Raw value of the suite app a loose name resolves to; empty for none.
  Q_INVOKABLE QString resolveAppIdentity(const QString& name) const;
  // Raw value of the running program's identity; empty for none.
  Q_INVOKABLE QString currentAppIdentity() const;
  // "PT-PT", "ZH-TW", "TR" …
  Q_INVOKABLE QString shortCode(const QString& languageCode) const;
  // {code, displayName} of every language, sorted by English name.
  Q_INVOKABLE QVariantList sortedLanguages() const;
};

}  // namespace zarn
