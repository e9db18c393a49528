/*
 * Keeps the follow-system mark in step with the language preference and carries out a choice made
 * in the menus. Both choices set the mark through setFollowingSystem, which signals only a real
 * change, and report the resulting language code through selected.
 */
#include "ZarnKitUI/ZarnLanguagePickerState.h"
#include "ZarnKitUI/ZarnQtSupport.h"

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
ZarnLanguagePickerState::ZarnLanguagePickerState(QObject* parent)
    : QObject(parent), following_(ZarnLanguage::isFollowingSystem()) {}

// Changes the mark alone; the preference itself is left to the ZarnLanguage calls in the choose
// methods.
void ZarnLanguagePickerState::setFollowingSystem(bool following) {
  if (following_ == following) return;
  following_ = following;
  emit isFollowingSystemChanged();
}

void ZarnLanguagePickerState::syncFromDefaults() { setFollowingSystem(ZarnLanguage::isFollowingSystem()); }

void ZarnLanguagePickerState::chooseSystem() {
  // Set before the callback can run, so a handler of selected already reads isFollowingSystem as
  // true.
  setFollowingSystem(true);
  ZarnLanguage::applyFollowSystem([this] { emit selected(toQString(ZarnLanguage::systemResolved().code())); });
}

void ZarnLanguagePickerState::chooseLanguage(const QString& code) {
  auto language = ZarnLanguage::fromRawValue(code.toStdString());
  // An unknown code changes nothing and emits nothing, unlike systemMenuLabel, which falls back to
  // English.
  if (!language) return;
  ZarnLanguage::setCurrent(*language);
  setFollowingSystem(false);
  emit selected(code);
}

QString ZarnLanguagePickerState::systemMenuLabel(const QString& languageCode) const {
  auto language = ZarnLanguage::fromRawValue(languageCode.toStdString()).value_or(ZarnLanguage::en);
  return QString::fromStdString(zarnText("System Language", "Sistem Dili", language)) + " (" +
         toQString(ZarnLanguage::systemResolved().nativeName()) + ")";
}

}  // namespace zarn
