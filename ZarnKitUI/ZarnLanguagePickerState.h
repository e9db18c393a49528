#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Whether the language menus show "System Language" as chosen, and the two choices in
// the order the kit's language services need them.
class ZarnLanguagePickerState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isFollowingSystem READ isFollowingSystem WRITE setFollowingSystem NOTIFY isFollowingSystemChanged)

 public:
  explicit ZarnLanguagePickerState(QObject* parent = nullptr);

  bool isFollowingSystem() const { return following_; }
  void setFollowingSystem(bool following);

  // Back in line with the stored preference; no notice when nothing changed.
  Q_INVOKABLE void syncFromDefaults();
  // Follow the system; `selected` carries the language that then applies (English
  // when no preferred system language is known), while a choice its handler makes
  // through setCurrent is not stored.
  Q_INVOKABLE void chooseSystem();
  // Store and apply one language; the marks change before `selected` runs.
  Q_INVOKABLE void chooseLanguage(const QString& code);
  // "System Language (Deutsch)" in the given language.
  Q_INVOKABLE QString systemMenuLabel(const QString& languageCode) const;

 signals:
  void isFollowingSystemChanged();
  void selected(const QString& code);

 private:
  bool following_;
};

}  // namespace zarn
