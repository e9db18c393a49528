/*
 * Works out what the credits views show (texts, colours, percentages and marks) from account and
 * budget records, without drawing anything. presentBudgetSummary builds the spending block,
 * passing each period through spendRow, which in turn uses budgetPercentage for its text and
 * budgetBarTint for its bar. presentCreditsPill condenses the account state into the header pill.
 * The functions keep no state, so the same input in the same language gives the same result.
 */
#include "ZarnKit/Account/ZarnCreditsViewPresentation.h"

#include <cmath>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

namespace {

using ZarnCreditsUIFormatter::formatCredits;

// Builds one period's row. A missing, zero or negative limit means uncapped: the row then shows
// only the amount spent, and its ratio and tint keep their defaults.
ZarnBudgetSpendRow spendRow(std::string label, double spent, std::optional<double> limit, std::optional<double> ratio,
                            bool exceeded, ZarnLanguage language) {
  ZarnBudgetSpendRow row;
  row.label = std::move(label);
  std::string unit = zarnText("cr", "kr", language);
  row.capped = limit && *limit > 0;
  if (!row.capped) {
    row.valueText = formatCredits(spent, language) + " " + unit + " \u00B7 " + zarnText("No cap", "Limitsiz", language);
    return row;
  }
  // A ratio supplied with the budget wins over the division, which is only reached with a limit
  // above zero. With 45 spent of 50 and no supplied ratio, this gives 0.9, "45 / 50 cr (90%)" in
  // English and a warning bar.
  row.ratio = ratio ? *ratio : spent / *limit;
  row.valueText = formatCredits(spent, language) + " / " + formatCredits(*limit, language) + " " + unit + " (" +
                  std::to_string(budgetPercentage(row.ratio)) + "%)";
  // The tint follows the unrounded ratio, so 0.996 reads "100%" while the bar is still at warning.
  row.barTint = budgetBarTint(row.ratio, exceeded);
  return row;
}

}  // namespace

ZarnCreditsTint creditsHealthTint(ZarnCreditsHealthStatus status) {
  switch (status) {
    case ZarnCreditsHealthStatus::disconnected: return ZarnCreditsTint::muted;
    case ZarnCreditsHealthStatus::healthy: return ZarnCreditsTint::success;
    case ZarnCreditsHealthStatus::warning: return ZarnCreditsTint::warning;
    case ZarnCreditsHealthStatus::critical: return ZarnCreditsTint::danger;
  }
  // Only a value outside the enumerators gets here. The switch has no default, so compilers can
  // warn when a new status is left out.
  return ZarnCreditsTint::muted;
}

ZarnCreditsBorder creditsHealthBorder(ZarnCreditsHealthStatus status) {
  switch (status) {
    case ZarnCreditsHealthStatus::warning: return {ZarnCreditsTint::warning, 0.55};
    case ZarnCreditsHealthStatus::critical: return {ZarnCreditsTint::danger, 0.65};
    // Healthy and disconnected share the quiet border at full opacity.
    default: return {ZarnCreditsTint::subtle, 1};
  }
}

std::int64_t budgetPercentage(double ratio) {
  // Not-a-number fails every comparison, so it has to be caught before the range test and the
  // cast.
  if (std::isnan(ratio)) return 999;
  double percent = std::round(ratio * 100);
  // Positive infinity also leaves here, so only the negative one is left for the next test.
  if (percent > 999) return 999;
  // A negative infinite share has no percentage of its own; it reads as none spent.
  if (!std::isfinite(percent)) return 0;
  return static_cast<std::int64_t>(percent);
}

ZarnCreditsTint budgetBarTint(double ratio, bool exceeded) {
  // The exceeded flag is enough by itself, even with a ratio below 1.
  if (ratio >= 1 || exceeded) return ZarnCreditsTint::danger;
  if (ratio >= 0.8) return ZarnCreditsTint::warning;
  return ZarnCreditsTint::success;
}

ZarnBudgetSummary presentBudgetSummary(const std::string& appName, const std::optional<ZarnAppBudgetStatus>& budget,
                                       const std::vector<ZarnBudgetWarning>& warnings, ZarnLanguage language) {
  ZarnBudgetSummary summary;
  summary.title = zarnText(appName + " Spending", appName + " Harcaması", language);
  if (budget) {
    // Exceeded is tested first and hides nearLimit. With neither set there is no badge and its
    // tint stays muted.
    if (budget->exceeded) {
      summary.badge = zarnText("Cap Reached", "Limit Doldu", language);
      summary.badgeTint = ZarnCreditsTint::danger;
    } else if (budget->nearLimit) {
      summary.badge = zarnText("Near Cap", "Limite Yakın", language);
      summary.badgeTint = ZarnCreditsTint::warning;
    }
    // The budget has one exceeded flag for both periods. These ratios pin it on the period that
    // ran out: with 0.4 today and 1.0 this month, only the month's row gets it.
    auto daily = budget->effectiveDailyRatio();
    auto monthly = budget->effectiveMonthlyRatio();
    summary.rows.push_back(spendRow(zarnText("Today", "Bugün", language), budget->spentTodayCredits,
                                    budget->dailyLimitCredits, budget->dailyRatio,
                                    budget->exceeded && daily && *daily >= 1, language));
    summary.rows.push_back(spendRow(zarnText("This Month", "Bu Ay", language), budget->spentMonthCredits,
                                    budget->monthlyLimitCredits, budget->monthlyRatio,
                                    budget->exceeded && monthly && *monthly >= 1, language));
  } else {
    summary.noBudgetText = zarnText("No spending cap configured for " + appName + " yet.",
                                    appName + " için henüz harcama limiti tanımlanmadı.", language);
  }
  // Warnings are listed in the order given, with or without a budget.
  for (const auto& warning : warnings) summary.warnings.push_back({warning.message, warning.isCritical()});
  return summary;
}

ZarnCreditsPill presentCreditsPill(const ZarnCreditsAccountState& state, const std::string& runningAppName,
                                   ZarnLanguage language) {
  ZarnCreditsPill pill;
  pill.health = state.healthStatus(runningAppName);
  auto warnings = state.budgetWarnings();
  const std::string host(ZarnCreditsGateway::portalHost);
  // Being signed in without a profile yet shows the same label and tooltip as being signed out.
  if (state.isSignedIn && state.profile) {
    pill.label = ZarnCreditsUIFormatter::creditsText(state.profile->creditsAvailable(), language);
    pill.tooltip = pill.label + " \u00B7 " + (state.profile->email ? *state.profile->email : host);
    // Only the first warning fits the tooltip; the mark below stands for the others.
    if (!warnings.empty()) pill.tooltip += " \u2014 " + warnings.front().message;
  } else {
    pill.label = zarnText("Credits", "Kredi", language);
    pill.tooltip = zarnText("Connect your " + host + " shared credits wallet", host + " ortak kredi cüzdanınızı bağlayın",
                            language);
  }
  // Signed out, the mark is never shown, whatever the health says. A profile is not required: a
  // warning alone is enough.
  pill.warningMark = state.isSignedIn &&
                     ((state.profile && state.profile->lowBalance) || !warnings.empty() ||
                      pill.health == ZarnCreditsHealthStatus::warning || pill.health == ZarnCreditsHealthStatus::critical);
  // Set even when no mark is shown, so read it together with warningMark.
  pill.markTint = pill.health == ZarnCreditsHealthStatus::critical ? ZarnCreditsTint::danger : ZarnCreditsTint::warning;
  return pill;
}

}  // namespace zarn
