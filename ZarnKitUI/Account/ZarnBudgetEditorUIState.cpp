/*
 * Backs an editor for a daily and a monthly spending cap: it holds the two typed texts, the open
 * flag and the messages, and turns the texts into store operations. Opening the panel copies the
 * caps from the account's last published state into the fields. Saving parses them first and stops
 * on bad input; otherwise the store task runs on the blocking pool and its callback sets the
 * notice. The properties share one notify signal, so a method that alters a field has to emit
 * changed() for the views to see it.
 */
#include "ZarnKitUI/Account/ZarnBudgetEditorUIState.h"

#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

ZarnBudgetEditorUIState::ZarnBudgetEditorUIState(QObject* parent) : QObject(parent) {}

QString ZarnBudgetEditorUIState::t(const char* en, const char* tr) const {
  return toQString(
      zarnText(en, tr, ZarnLanguage::fromRawValue(language_.toStdString()).value_or(ZarnLanguage::en)));
}

void ZarnBudgetEditorUIState::setAccount(ZarnCreditsAccountModel* account) {
  if (account == account_) return;
  // Without this the old account's state changes would go on emitting changed() here after the
  // switch.
  if (account_) disconnect(account_, nullptr, this, nullptr);
  account_ = account;
  // The Clear button follows the store's budget.
  if (account_) connect(account_, &ZarnCreditsAccountModel::stateChanged, this, &ZarnBudgetEditorUIState::changed);
  emit changed();
}

bool ZarnBudgetEditorUIState::canClear() const {
  if (!account_) return false;
  auto budget = account_->state().currentAppBudget(account_->runningAppName());
  // Either cap above 0 is enough. A daily cap of 0 with no monthly cap gives false, the same as no
  // budget.
  return budget && ((budget->dailyLimitCredits && *budget->dailyLimitCredits > 0) ||
                    (budget->monthlyLimitCredits && *budget->monthlyLimitCredits > 0));
}

void ZarnBudgetEditorUIState::hydrate(const std::optional<ZarnAppBudgetStatus>& budget) {
  dailyLimitText_ = toQString(ZarnCreditsUIFormatter::editableNumberText(budget ? budget->dailyLimitCredits : std::nullopt));
  monthlyLimitText_ =
      toQString(ZarnCreditsUIFormatter::editableNumberText(budget ? budget->monthlyLimitCredits : std::nullopt));
  validationError_.reset();
  emit changed();
}

void ZarnBudgetEditorUIState::toggle() {
  // The fields are refilled on opening only, so closing keeps the typed text and the next opening
  // replaces it. hydrate() leaves the saved notice alone, hence the separate reset.
  if (!isExpanded_) {
    hydrate(account_ ? account_->state().currentAppBudget(account_->runningAppName()) : std::nullopt);
    savedNotice_.reset();
  }
  isExpanded_ = !isExpanded_;
  emit changed();
}

void ZarnBudgetEditorUIState::reset() {
  isExpanded_ = false;
  dailyLimitText_.clear();
  monthlyLimitText_.clear();
  validationError_.reset();
  savedNotice_.reset();
  emit changed();
}

void ZarnBudgetEditorUIState::saveCaps() {
  validationError_.reset();
  savedNotice_.reset();
  auto daily = ZarnCreditsUIFormatter::parseLimitInput(dailyLimitText_.toStdString());
  auto monthly = ZarnCreditsUIFormatter::parseLimitInput(monthlyLimitText_.toStdString());
  // One bad field rejects both, so a half-valid pair never reaches the store. This comes before
  // the account check, so bad input is reported even without an account.
  if (!daily.valid || !monthly.valid) {
    validationError_ = t("Enter valid non-negative numbers (or leave blank for unlimited).",
                         "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).");
    emit changed();
    return;
  }
  // Shows the cleared messages at once, rather than when the save ends.
  emit changed();
  if (!account_) return;
  // Translated before the task starts, so the notice keeps the language of the click even if the
  // language changes meanwhile.
  QString notice = t("App limits updated.", "Uygulama limitleri güncellendi.");
  auto store = account_->store();
  startOnExecutor(this, blockingPool().get_executor(),
                  whileStoreLives(store, store->saveAppBudget(std::nullopt, daily.value, monthly.value, std::nullopt)),
                  [this, notice](bool ok) {
                    if (!ok) return;
                    savedNotice_ = notice;
                    emit changed();
                  });
}

void ZarnBudgetEditorUIState::clearCaps() {
  if (!account_) return;
  QString notice = t("Caps removed.", "Limitler kaldırıldı.");
  auto store = account_->store();
  startOnExecutor(this, blockingPool().get_executor(), whileStoreLives(store, store->deleteAppBudget(std::nullopt)),
                  [this, notice](bool ok) {
                    // The fields are emptied only after the store reports success; a failed
                    // removal leaves texts and messages as they were.
                    if (!ok) return;
                    dailyLimitText_.clear();
                    monthlyLimitText_.clear();
                    validationError_.reset();
                    savedNotice_ = notice;
                    emit changed();
                  });
}

}  // namespace zarn
