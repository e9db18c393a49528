#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Account/ZarnCreditsAccountModel.h"

namespace zarn {

// The spending-cap editor: the open panel, the two field texts and the one message.
// Messages are finished texts in the block's language of the moment.
class ZarnBudgetEditorUIState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::ZarnCreditsAccountModel* account READ account WRITE setAccount NOTIFY changed)
  Q_PROPERTY(QString language MEMBER language_ NOTIFY changed)
  Q_PROPERTY(bool isExpanded MEMBER isExpanded_ NOTIFY changed)
  Q_PROPERTY(QString dailyLimitText MEMBER dailyLimitText_ NOTIFY changed)
  Q_PROPERTY(QString monthlyLimitText MEMBER monthlyLimitText_ NOTIFY changed)
  Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
  Q_PROPERTY(QString savedNotice READ savedNotice NOTIFY changed)
  // Whether the current budget has a cap above 0 (the Clear button).
  Q_PROPERTY(bool canClear READ canClear NOTIFY changed)

 public:
  explicit ZarnBudgetEditorUIState(QObject* parent = nullptr);

  ZarnCreditsAccountModel* account() const { return account_; }
  void setAccount(ZarnCreditsAccountModel* account);
  QString validationError() const { return validationError_.value_or(QString()); }
  QString savedNotice() const { return savedNotice_.value_or(QString()); }
  bool canClear() const;

  // Fills the fields from a budget's caps and clears the validation message.
  void hydrate(const std::optional<ZarnAppBudgetStatus>& budget);
  Q_INVOKABLE void toggle();
  // Back to a fresh editor: closed, empty, no message.
  Q_INVOKABLE void reset();
  Q_INVOKABLE void saveCaps();
  Q_INVOKABLE void clearCaps();

 signals:
  void changed();

 private:
  QString t(const char* en, const char* tr) const;

  QPointer<ZarnCreditsAccountModel> account_;
  QString language_ = QStringLiteral("en");
  bool isExpanded_ = false;
  QString dailyLimitText_;
  QString monthlyLimitText_;
  std::optional<QString> validationError_;
  std::optional<QString> savedNotice_;
};

}  // namespace zarn
