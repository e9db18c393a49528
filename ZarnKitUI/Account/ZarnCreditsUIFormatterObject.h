#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Account/ZarnCreditsViewPresentation.h"

namespace zarn {

class ZarnCreditsAccountModel;

// The credits views' formatting and presentation for QML: amounts, sizes, cap fields,
// the budget summary and the header pill, and the colour of each tint.
class ZarnCreditsUIFormatterObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnCreditsUIFormatter)
  QML_SINGLETON

 public:
  enum class Tint { Muted, Subtle, Success, Warning, Danger };
  Q_ENUM(Tint)

  using QObject::QObject;

  Q_INVOKABLE QString formatCredits(double value, const QString& language) const;
  // "<amount> cr" / "<amount> kr".
  Q_INVOKABLE QString creditsText(double credits, const QString& language) const;
  Q_INVOKABLE QString formatBytes(double count) const;
  // {valid, hasValue, value}
  Q_INVOKABLE QVariantMap parseLimitInput(const QString& text) const;
  // Undefined or null: no value.
  Q_INVOKABLE QString editableNumberText(const QVariant& value) const;
  // "≈ $2.50" from micros (negative and non-finite give $0.00).
  Q_INVOKABLE QString dollarEstimate(double micros) const;
  Q_INVOKABLE QColor tintColor(int tint) const;
  Q_INVOKABLE QColor healthColor(int status) const;

  // {title, badge, badgeTint, rows: [{label, capped, valueText, ratio, barTint}],
  //  noBudgetText, warnings: [{message, critical}]} for the account's current app.
  Q_INVOKABLE QVariantMap budgetSummary(zarn::ZarnCreditsAccountModel* account, const QString& language) const;
  // {health, label, tooltip, warningMark, markTint, borderTint, borderOpacity}
  Q_INVOKABLE QVariantMap headerPill(zarn::ZarnCreditsAccountModel* account, const QString& language) const;

  static Tint tintOf(ZarnCreditsTint tint);
  static QVariantMap toVariant(const ZarnBudgetSummary& summary);
  static QVariantMap toVariant(const ZarnCreditsPill& pill);
};

}  // namespace zarn
