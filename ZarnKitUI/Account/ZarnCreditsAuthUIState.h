#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Account/ZarnCreditsAccountModel.h"

namespace zarn {

// The sign-in block's own state: its disclosures, the pasted code and the copy mark.
class ZarnCreditsAuthUIState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::ZarnCreditsAccountModel* account READ account WRITE setAccount NOTIFY changed)
  Q_PROPERTY(bool showOtherOptions MEMBER showOtherOptions_ NOTIFY changed)
  Q_PROPERTY(bool showManualToken MEMBER showManualToken_ NOTIFY changed)
  Q_PROPERTY(QString manualTokenInput MEMBER manualTokenInput_ NOTIFY changed)
  Q_PROPERTY(bool showReconnectOptions MEMBER showReconnectOptions_ NOTIFY changed)
  Q_PROPERTY(bool copiedCode MEMBER copiedCode_ NOTIFY changed)
  Q_PROPERTY(bool canSaveToken READ canSaveToken NOTIFY changed)
  // The device code's page: the complete address, else the plain one; empty for neither.
  Q_PROPERTY(QString deviceOpenURL READ deviceOpenURL NOTIFY changed)

 public:
  explicit ZarnCreditsAuthUIState(QObject* parent = nullptr);
  ZarnCreditsAccountModel* account() const { return account_; }
  void setAccount(ZarnCreditsAccountModel* account);
  bool canSaveToken() const;
  QString deviceOpenURL() const;

  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void openURL(const QString& url) const;
  // Hands the text to the store untrimmed; on success empties it and closes the disclosures.
  Q_INVOKABLE void saveManualToken();

 signals:
  void changed();

 private:
  QPointer<ZarnCreditsAccountModel> account_;
  bool showOtherOptions_ = false;
  bool showManualToken_ = false;
  QString manualTokenInput_;
  bool showReconnectOptions_ = false;
  bool copiedCode_ = false;
};

}  // namespace zarn
