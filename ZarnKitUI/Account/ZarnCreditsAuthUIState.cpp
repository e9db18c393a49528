/*
 * Keeps the view state of a sign-in block: which sections are open, the pasted token and whether
 * the code was copied. The account's stateChanged is passed on as changed(), so values derived
 * from a pending device sign-in are read again when the account moves. Saving runs the store's
 * task on the blocking pool and folds the block up only on success.
 */
#include "ZarnKitUI/Account/ZarnCreditsAuthUIState.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

ZarnCreditsAuthUIState::ZarnCreditsAuthUIState(QObject* parent) : QObject(parent) {}

void ZarnCreditsAuthUIState::setAccount(ZarnCreditsAccountModel* account) {
  if (account == account_) return;
  if (account_) disconnect(account_, nullptr, this, nullptr);
  account_ = account;
  if (account_) connect(account_, &ZarnCreditsAccountModel::stateChanged, this, &ZarnCreditsAuthUIState::changed);
  emit changed();
}

// Trimming serves this test only, so the input keeps its spaces; text made of spaces alone gives
// false.
bool ZarnCreditsAuthUIState::canSaveToken() const { return !manualTokenInput_.trimmed().isEmpty(); }

QString ZarnCreditsAuthUIState::deviceOpenURL() const {
  if (!account_ || !account_->state().pendingDeviceSignIn) return {};
  const auto& start = *account_->state().pendingDeviceSignIn;
  // The order is the preference: the plain address is tried only if the complete one is not
  // browsable.
  for (const auto* url : {&start.verificationURIComplete, &start.verificationURI})
    if (ZarnCreditsGateway::isBrowsableURL(*url)) return toQString(*url);
  return {};
}

void ZarnCreditsAuthUIState::copyCode() {
  if (!account_ || !account_->state().pendingDeviceSignIn) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(toQString(account_->state().pendingDeviceSignIn->userCode));
  // Nothing in this class sets the mark back; it stays until the property is written.
  copiedCode_ = true;
  emit changed();
}

void ZarnCreditsAuthUIState::openURL(const QString& url) const {
  // An address that fails the check is ignored without a signal.
  if (ZarnCreditsGateway::isBrowsableURL(url.toStdString())) QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void ZarnCreditsAuthUIState::saveManualToken() {
  if (!account_) return;
  auto store = account_->store();
  startOnExecutor(this, blockingPool().get_executor(),
                  whileStoreLives(store, store->saveManualToken(manualTokenInput_.toStdString())),
                  [this](bool ok) {
                    // After a failure the pasted token and the open sections stay, so the user can
                    // correct it and try again.
                    if (!ok) return;
                    manualTokenInput_.clear();
                    showManualToken_ = false;
                    showOtherOptions_ = false;
                    showReconnectOptions_ = false;
                    emit changed();
                  });
}

}  // namespace zarn
