/*
 * Resolves the language that views show and signals when they should read it again. A change
 * notice and a new override both end in languageChanged; each lookup then prefers the override and
 * otherwise asks for the current language anew, so no resolved language is stored.
 */
#include "ZarnKitUI/Account/ZarnLanguageAwareUIState.h"

#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

ZarnLanguageAwareUIState::ZarnLanguageAwareUIState(QObject* parent) : QObject(parent) {
  // The notice may come from any thread; the increment is posted to the main thread and
  // dropped once this object is gone.
  Dispatcher mainThread = qtDispatcherFor(this);
  observer_ = ScopedObserver(NotificationCenter::defaultCenter(), std::string(zarnLanguageDidChange),
                             [mainThread, self = this](const std::any&) {
                               mainThread([self] {
                                 // Raised before the signal, so handlers read the new number;
                                 // changing it only on the main thread spares it a lock.
                                 ++self->revision_;
                                 emit self->languageChanged();
                               });
                             });
}

QString ZarnLanguageAwareUIState::languageOverride() const {
  return override_ ? toQString(override_->code()) : QString();
}

void ZarnLanguageAwareUIState::setLanguageOverride(const QString& code) {
  // An empty code and one that fromRawValue() rejects both clear the override.
  auto language = code.isEmpty() ? std::nullopt : ZarnLanguage::fromRawValue(code.toStdString());
  if (language == override_) return;
  override_ = language;
  emit languageChanged();
}

ZarnLanguage ZarnLanguageAwareUIState::resolvedLanguage() const {
  return override_ ? *override_ : ZarnLanguage::current();
}

QString ZarnLanguageAwareUIState::language() const { return toQString(resolvedLanguage().code()); }

QString ZarnLanguageAwareUIState::t(const QString& en, const QString& tr) const {
  return toQString(zarnText(en.toStdString(), tr.toStdString(), resolvedLanguage()));
}

}  // namespace zarn
