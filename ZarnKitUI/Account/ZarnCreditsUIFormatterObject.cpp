/*
 * Gives QML the credits formatter and ready-made maps for the budget summary and the header pill.
 * Incoming QML numbers, variants and language codes are first brought into the range and type the
 * C++ functions take; results go back as strings, colours or maps with fixed keys. Tints cross as
 * integers: tintOf() supplies the numbers in the maps and tintColor() turns such a number into a
 * colour. The methods keep no state of their own, and the two that take an account read its last
 * published state.
 */
#include "ZarnKitUI/Account/ZarnCreditsUIFormatterObject.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"
#include "ZarnKitUI/Account/ZarnCreditsAccountModel.h"
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

namespace {

// An unknown code gives English, so the formatters always have a language to work with.
ZarnLanguage languageNamed(const QString& code) {
  return ZarnLanguage::fromRawValue(code.toStdString()).value_or(ZarnLanguage::en);
}

}  // namespace

QString ZarnCreditsUIFormatterObject::formatCredits(double value, const QString& language) const {
  return toQString(ZarnCreditsUIFormatter::formatCredits(value, languageNamed(language)));
}

QString ZarnCreditsUIFormatterObject::creditsText(double credits, const QString& language) const {
  return toQString(ZarnCreditsUIFormatter::creditsText(credits, languageNamed(language)));
}

QString ZarnCreditsUIFormatterObject::formatBytes(double count) const {
  // Saturates into the 64-bit range first.
  std::int64_t bytes = 0;
  // As a double this literal rounds up to 2^63, one above the largest 64-bit value, so the test
  // catches every count too big for the cast, which would be undefined. NaN and negative counts
  // fail both tests and give 0; 1536.9 gives 1536.
  if (count >= 9223372036854775807.0) bytes = std::numeric_limits<std::int64_t>::max();
  else if (count > 0) bytes = static_cast<std::int64_t>(count);
  return toQString(ZarnCreditsUIFormatter::formatBytes(bytes));
}

QVariantMap ZarnCreditsUIFormatterObject::parseLimitInput(const QString& text) const {
  auto result = ZarnCreditsUIFormatter::parseLimitInput(text.toStdString());
  // A limit of 0 and no limit both give value 0; hasValue tells them apart.
  return {{"valid", result.valid}, {"hasValue", result.value.has_value()}, {"value", result.value.value_or(0)}};
}

QString ZarnCreditsUIFormatterObject::editableNumberText(const QVariant& value) const {
  std::optional<double> number;
  // Undefined, null and anything that does not convert to a number count as no number: "12.5"
  // gives 12.5, while "abc" leaves it empty.
  if (value.isValid() && !value.isNull()) {
    bool ok = false;
    double v = value.toDouble(&ok);
    if (ok) number = v;
  }
  return toQString(ZarnCreditsUIFormatter::editableNumberText(number));
}

QString ZarnCreditsUIFormatterObject::dollarEstimate(double micros) const {
  double dollars = micros / 1'000'000.0;
  // NaN, infinity and negative amounts show as zero dollars. For example, 1234567 micros are
  // 1.234567 dollars and print as $1.23.
  if (!std::isfinite(dollars) || dollars < 0) dollars = 0;
  char buffer[64];
  // The size argument makes snprintf cut an over-long amount to fit the buffer; a very large
  // double can have some 300 digits.
  std::snprintf(buffer, sizeof buffer, "$%.2f", dollars);
  return QStringLiteral("\u2248 ") + QString::fromUtf8(buffer);
}

QColor ZarnCreditsUIFormatterObject::tintColor(int tint) const {
  ZarnGlassTokensObject tokens;
  // The number comes from QML and may match no tint; it then falls through to the muted colour
  // below.
  switch (static_cast<Tint>(tint)) {
    case Tint::Muted: return tokens.textMuted();
    case Tint::Subtle: return tokens.borderSubtle();
    case Tint::Success: return tokens.success();
    case Tint::Warning: return tokens.warning();
    case Tint::Danger: return tokens.danger();
  }
  return tokens.textMuted();
}

QColor ZarnCreditsUIFormatterObject::healthColor(int status) const {
  switch (static_cast<ZarnCreditsAccountModel::HealthStatus>(status)) {
    case ZarnCreditsAccountModel::HealthStatus::Healthy: return tintColor(int(Tint::Success));
    case ZarnCreditsAccountModel::HealthStatus::Warning: return tintColor(int(Tint::Warning));
    case ZarnCreditsAccountModel::HealthStatus::Critical: return tintColor(int(Tint::Danger));
    // Takes in Disconnected as well as numbers outside the enum.
    default: return tintColor(int(Tint::Muted));
  }
}

// Mapped by name rather than cast, so the formatter's enum can be reordered without changing the
// numbers QML receives.
ZarnCreditsUIFormatterObject::Tint ZarnCreditsUIFormatterObject::tintOf(ZarnCreditsTint tint) {
  switch (tint) {
    case ZarnCreditsTint::muted: return Tint::Muted;
    case ZarnCreditsTint::subtle: return Tint::Subtle;
    case ZarnCreditsTint::success: return Tint::Success;
    case ZarnCreditsTint::warning: return Tint::Warning;
    case ZarnCreditsTint::danger: return Tint::Danger;
  }
  return Tint::Muted;
}

QVariantMap ZarnCreditsUIFormatterObject::toVariant(const ZarnBudgetSummary& summary) {
  QVariantList rows;
  // The ratio handed on is always finite: positive infinity becomes 1e9, which still reads as far
  // over the limit, and NaN or negative infinity becomes 0 because neither is greater than 0. A
  // ratio of 0.8 passes unchanged.
  for (const auto& row : summary.rows)
    rows.append(QVariantMap{{"label", toQString(row.label)},
                            {"capped", row.capped},
                            {"valueText", toQString(row.valueText)},
                            {"ratio", std::isfinite(row.ratio) ? row.ratio : (row.ratio > 0 ? 1e9 : 0.0)},
                            {"barTint", int(tintOf(row.barTint))}});
  QVariantList warnings;
  for (const auto& warning : summary.warnings)
    warnings.append(QVariantMap{{"message", toQString(warning.message)}, {"critical", warning.critical}});
  // An absent badge or no-budget text becomes an empty string, so the keys are there in either
  // case.
  return {{"title", toQString(summary.title)},
          {"badge", summary.badge ? toQString(*summary.badge) : QString()},
          {"badgeTint", int(tintOf(summary.badgeTint))},
          {"rows", rows},
          {"noBudgetText", summary.noBudgetText ? toQString(*summary.noBudgetText) : QString()},
          {"warnings", warnings}};
}

QVariantMap ZarnCreditsUIFormatterObject::toVariant(const ZarnCreditsPill& pill) {
  auto border = creditsHealthBorder(pill.health);
  // The health value is cast straight to int, without a mapping like tintOf(), so renumbering the
  // pill's enum changes what QML receives. The dot and border tints are derived from the health,
  // while the mark has a tint of its own.
  return {{"health", int(pill.health)},
          {"label", toQString(pill.label)},
          {"tooltip", toQString(pill.tooltip)},
          {"warningMark", pill.warningMark},
          {"markTint", int(tintOf(pill.markTint))},
          {"dotTint", int(tintOf(creditsHealthTint(pill.health)))},
          {"borderTint", int(tintOf(border.tint))},
          {"borderOpacity", border.opacity}};
}

QVariantMap ZarnCreditsUIFormatterObject::budgetSummary(ZarnCreditsAccountModel* account,
                                                        const QString& language) const {
  // Without an account the map is empty, so its keys read as undefined in QML.
  if (!account) return {};
  const auto& state = account->state();
  // Neither this nor state() makes a store, so the summary can be evaluated inside a binding. The
  // name is the key for finding the app's budget.
  const auto& app = account->runningAppName();
  return toVariant(presentBudgetSummary(state.currentAppName(app), state.currentAppBudget(app), state.budgetWarnings(),
                                        languageNamed(language)));
}

QVariantMap ZarnCreditsUIFormatterObject::headerPill(ZarnCreditsAccountModel* account, const QString& language) const {
  if (!account) return {};
  return toVariant(presentCreditsPill(account->state(), account->runningAppName(), languageNamed(language)));
}

}  // namespace zarn
