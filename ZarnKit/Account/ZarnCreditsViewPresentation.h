#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKit/Account/ZarnCreditsRecords.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The design colours the credits views pick from.
enum class ZarnCreditsTint { muted, subtle, success, warning, danger };

// The health colour of the dot, and of the pill's border (with its opacity).
ZarnCreditsTint creditsHealthTint(ZarnCreditsHealthStatus status);
struct ZarnCreditsBorder {
  ZarnCreditsTint tint;
  double opacity;
  friend bool operator==(const ZarnCreditsBorder&, const ZarnCreditsBorder&) = default;
};
ZarnCreditsBorder creditsHealthBorder(ZarnCreditsHealthStatus status);

// A spent share as a whole percentage: halves away from zero, at most 999 (not-a-number
// included), never an out-of-range conversion.
std::int64_t budgetPercentage(double ratio);
// Danger from 1 (or exceeded), warning from 0.8, else success.
ZarnCreditsTint budgetBarTint(double ratio, bool exceeded);

struct ZarnBudgetSpendRow {
  std::string label;
  bool capped = false;
  std::string valueText;
  double ratio = 0;  // only when capped
  ZarnCreditsTint barTint = ZarnCreditsTint::success;
};

struct ZarnBudgetWarningRow {
  std::string message;
  bool critical = false;
};

// What the budget summary block shows.
struct ZarnBudgetSummary {
  std::string title;
  std::optional<std::string> badge;
  ZarnCreditsTint badgeTint = ZarnCreditsTint::muted;
  std::vector<ZarnBudgetSpendRow> rows;     // today, this month; empty without a budget
  std::optional<std::string> noBudgetText;  // only without a budget
  std::vector<ZarnBudgetWarningRow> warnings;
};

ZarnBudgetSummary presentBudgetSummary(const std::string& appName, const std::optional<ZarnAppBudgetStatus>& budget,
                                       const std::vector<ZarnBudgetWarning>& warnings, ZarnLanguage language);

// The header pill's texts and marks.
struct ZarnCreditsPill {
  ZarnCreditsHealthStatus health = ZarnCreditsHealthStatus::disconnected;
  std::string label;
  std::string tooltip;
  bool warningMark = false;
  ZarnCreditsTint markTint = ZarnCreditsTint::warning;
};

ZarnCreditsPill presentCreditsPill(const ZarnCreditsAccountState& state, const std::string& runningAppName,
                                   ZarnLanguage language);

}  // namespace zarn
