/*
 * Tables of inputs and expected results fix how credit amounts, byte counts, typed limits and
 * account state turn into display text and tints. The formatter tests come first, since the budget
 * rows and header pill further down are built from the same number and unit texts. The
 * presentation tests fill plain structs, call a presenter with a language and compare the returned
 * fields, with no gateway or window involved. No state is shared between tests, so they can run in
 * any order.
 */
#include "ZarnKit/Account/ZarnCreditsViewPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"

namespace zarn {
namespace {

using namespace ZarnCreditsUIFormatter;
// NaN compares false with every number, so a plain "less than zero" check would let it through;
// the tables therefore list it separately from negative values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CreditsUIFormatter, FormatCredits) {
  struct Case {
    double value;
    ZarnLanguage language;
    const char* text;
  };
  // Small amounts keep up to two decimals without trailing zeros: 7.504 gives "7.5" and 99.999
  // rounds up to "100". Larger ones are whole and grouped, so 150.75 gives "151" and 2500 gives
  // "2,500". Turkish swaps the marks: "42,5" and "2.500". Negative and non-finite values read "0".
  const Case cases[] = {
      {42, ZarnLanguage::en, "42"},         {42.5, ZarnLanguage::en, "42.5"},   {42.5, ZarnLanguage::tr, "42,5"},
      {0.25, ZarnLanguage::en, "0.25"},     {99.999, ZarnLanguage::en, "100"},  {150.75, ZarnLanguage::en, "151"},
      {-3, ZarnLanguage::en, "0"},          {kNaN, ZarnLanguage::en, "0"},      {kInf, ZarnLanguage::en, "0"},
      {250, ZarnLanguage::en, "250"},       {2500, ZarnLanguage::en, "2,500"},  {2500, ZarnLanguage::tr, "2.500"},
      {7.504, ZarnLanguage::en, "7.5"},     {0.001, ZarnLanguage::en, "0"},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since a mismatch in a loop would otherwise point only
    // at the shared line.
    SCOPED_TRACE(std::to_string(c.value) + " " + std::string(c.language.code()));
    EXPECT_EQ(formatCredits(c.value, c.language), c.text);
  }
  EXPECT_EQ(creditsText(250, ZarnLanguage::en), "250 cr");
  EXPECT_EQ(creditsText(42.5, ZarnLanguage::tr), "42,5 kr");
}

TEST(CreditsUIFormatter, FormatBytes) {
  // Units are binary: 524,288,000 / 1,048,576 = 500 MB and 1,610,612,736 / 1,073,741,824 = 1.5 GB.
  // Megabytes are whole, so a single byte reads "0 MB", while zero and negative counts give no
  // text at all. The largest 64-bit count must not overflow and comes to 2^63 / 2^30 =
  // 8589934592.0 GB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, ""}, {-5, ""}, {1, "0 MB"}, {524'288'000, "500 MB"}, {1'073'741'824, "1.0 GB"}, {1'610'612'736, "1.5 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(formatBytes(count), text) << count;
}

TEST(CreditsUIFormatter, ParseLimitInput) {
  struct Case {
    const char* input;
    // Separates "no limit" from "not a number": both leave value empty, but only blank input and
    // "0" are valid.
    bool valid;
    std::optional<double> value;
  };
  // A comma counts as the decimal point and inner spaces are dropped, so "1,000" is 1.0 while "1
  // 000,5" is 1000.5. "1.000,5" would then hold two decimal points and is refused. The whole text
  // must be a finite decimal number: "5cr", "0x10" and the overflowing "1e999" all fail.
  const Case cases[] = {
      {"", true, std::nullopt},         {"  \n", true, std::nullopt},    {"0", true, std::nullopt},
      {"12,5", true, 12.5},             {"1 000", true, 1000},           {"1,000", true, 1.0},
      {"1 000,5", true, 1000.5},        {" 250 ", true, 250},            {"1e3", true, 1000},
      {"1.000,5", false, std::nullopt}, {"-5", false, std::nullopt},     {"abc", false, std::nullopt},
      {"inf", false, std::nullopt},     {"nan", false, std::nullopt},    {"0x10", false, std::nullopt},
      {"1e999", false, std::nullopt},   {"5cr", false, std::nullopt},    {"1e", false, std::nullopt},
      {".", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = parseLimitInput(c.input);
    EXPECT_EQ(result.valid, c.valid);
    EXPECT_EQ(result.value, c.value);
  }
}

TEST(CreditsUIFormatter, EditableNumberText) {
  // Rounding to hundredths comes before the choice of format: 249.996 becomes 250.00 and prints
  // "250", while 7.5 prints "7.50". The test for a positive value comes before the rounding, so
  // 0.004 prints "0" where 0.0 prints nothing. Thousands are not grouped, because parseLimitInput
  // reads a comma as a decimal point.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, ""}, {0.0, ""},          {-4.0, ""},     {kNaN, ""},         {kInf, ""},
      {250.0, "250"},     {249.996, "250"},   {7.5, "7.50"},  {1000.5, "1000.50"}, {0.004, "0"},
      // Whole numbers past the 64-bit range print from the double, with no cast.
      {1e19, "10000000000000000000"},
  };
  // The -1 only labels an empty value in the failure message; it is not passed to the function.
  for (const auto& [value, text] : cases) EXPECT_EQ(editableNumberText(value), text) << value.value_or(-1);
}

TEST(CreditsViewPresentation, PercentagesAndTints) {
  // Halves round up, so 0.125 gives 12.5 and then 13. Results stop at 999: 12.5 would be 1250, and
  // 1e300 would not fit an integer, so the bound has to apply before the conversion. NaN counts as
  // the upper end, negative infinity as 0.
  const std::pair<double, std::int64_t> percentages[] = {
      {0.125, 13}, {0.9, 90}, {12.5, 999}, {kNaN, 999}, {1e300, 999}, {kInf, 999}, {-kInf, 0}, {0.0, 0}, {9.994, 999},
  };
  for (const auto& [ratio, percent] : percentages) EXPECT_EQ(budgetPercentage(ratio), percent) << ratio;

  struct TintCase {
    double ratio;
    bool exceeded;
    ZarnCreditsTint tint;
  };
  // Both thresholds are inclusive: 0.8 is already a warning and 1.0 already danger. The exceeded
  // flag overrides the ratio, so 0.5 with the flag set is danger.
  const TintCase tints[] = {
      {0.79, false, ZarnCreditsTint::success}, {0.8, false, ZarnCreditsTint::warning},
      {1.0, false, ZarnCreditsTint::danger},   {0.5, true, ZarnCreditsTint::danger},
      {12.5, false, ZarnCreditsTint::danger},
  };
  for (const auto& c : tints) EXPECT_EQ(budgetBarTint(c.ratio, c.exceeded), c.tint) << c.ratio;

  EXPECT_EQ(creditsHealthTint(ZarnCreditsHealthStatus::disconnected), ZarnCreditsTint::muted);
  EXPECT_EQ(creditsHealthTint(ZarnCreditsHealthStatus::healthy), ZarnCreditsTint::success);
  EXPECT_EQ(creditsHealthTint(ZarnCreditsHealthStatus::warning), ZarnCreditsTint::warning);
  EXPECT_EQ(creditsHealthTint(ZarnCreditsHealthStatus::critical), ZarnCreditsTint::danger);
  // A healthy account gets a neutral border, not the success tint that its status colour uses.
  EXPECT_EQ(creditsHealthBorder(ZarnCreditsHealthStatus::healthy), (ZarnCreditsBorder{ZarnCreditsTint::subtle, 1}));
  EXPECT_EQ(creditsHealthBorder(ZarnCreditsHealthStatus::warning), (ZarnCreditsBorder{ZarnCreditsTint::warning, 0.55}));
  EXPECT_EQ(creditsHealthBorder(ZarnCreditsHealthStatus::critical), (ZarnCreditsBorder{ZarnCreditsTint::danger, 0.65}));
}

// Builds a status with neither warning flag set and no monthly limit, so the month row reads "12
// cr · No cap" in each case. Leaving dailyRatio empty makes the presenter work the ratio out from
// spent and limit.
ZarnAppBudgetStatus budget(double spentToday, std::optional<double> daily, std::optional<double> dailyRatio = {}) {
  ZarnAppBudgetStatus b;
  b.app = "ZarnTorrent";
  b.spentTodayCredits = spentToday;
  b.dailyLimitCredits = daily;
  b.dailyRatio = dailyRatio;
  b.spentMonthCredits = 12;
  return b;
}

TEST(CreditsViewPresentation, BudgetSummary) {
  // No budget, no warnings: the title and the no-budget text only.
  auto none = presentBudgetSummary("ZarnTorrent", std::nullopt, {}, ZarnLanguage::en);
  EXPECT_EQ(none.title, "ZarnTorrent Spending");
  EXPECT_FALSE(none.badge);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.noBudgetText, "No spending cap configured for ZarnTorrent yet.");
  auto noneTr = presentBudgetSummary("ZarnTorrent", std::nullopt, {}, ZarnLanguage::tr);
  EXPECT_EQ(noneTr.title, "ZarnTorrent Harcaması");
  EXPECT_EQ(noneTr.noBudgetText, "ZarnTorrent için henüz harcama limiti tanımlanmadı.");

  struct RowCase {
    const char* name;
    ZarnAppBudgetStatus budget;
    const char* today;
    bool capped;
    ZarnCreditsTint tint;
  };
  // A cap of 0 means no cap, so the ratio of 0.5 given with it must be ignored.
  auto zeroCap = budget(12, 0.0, 0.5);
  // 60 / 50 = 1.2 puts the bar in danger at 120%, yet the exceeded flag stays unset, so no badge
  // may appear.
  auto over = budget(60, 50.0);
  // A ratio supplied with the budget wins over the computed one: 45 of 50 shows 90% by itself but
  // 13% when 0.125 is given. The bar's tint follows that same ratio.
  const RowCase rows[] = {
      {"45 of 50", budget(45, 50.0), "45 / 50 cr (90%)", true, ZarnCreditsTint::warning},
      {"ratio 0.125", budget(45, 50.0, 0.125), "45 / 50 cr (13%)", true, ZarnCreditsTint::success},
      {"ratio 0.8", budget(1, 50.0, 0.8), "1 / 50 cr (80%)", true, ZarnCreditsTint::warning},
      {"ratio 1", budget(1, 50.0, 1.0), "1 / 50 cr (100%)", true, ZarnCreditsTint::danger},
      {"ratio 12.5", budget(1, 50.0, 12.5), "1 / 50 cr (999%)", true, ZarnCreditsTint::danger},
      {"zero cap", zeroCap, "12 cr \u00B7 No cap", false, ZarnCreditsTint::success},
      {"no cap", budget(12, std::nullopt), "12 cr \u00B7 No cap", false, ZarnCreditsTint::success},
      {"over, not flagged", over, "60 / 50 cr (120%)", true, ZarnCreditsTint::danger},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    auto s = presentBudgetSummary("ZarnTorrent", c.budget, {}, ZarnLanguage::en);
    // Has to be an ASSERT, because the checks below index both rows.
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].label, "Today");
    EXPECT_EQ(s.rows[0].valueText, c.today);
    EXPECT_EQ(s.rows[0].capped, c.capped);
    // Without a cap the bar's tint is not compared, so the tint in those table rows is only
    // filler.
    if (c.capped) {
      EXPECT_EQ(s.rows[0].barTint, c.tint);
    }
    EXPECT_EQ(s.rows[1].label, "This Month");
    EXPECT_EQ(s.rows[1].valueText, "12 cr \u00B7 No cap");
    // The badge follows the flags and not the ratio, which is why even the 999% row has none.
    EXPECT_FALSE(s.badge);
    EXPECT_FALSE(s.noBudgetText);
  }

  // With both flags set, exceeded wins. Clearing it below lets nearLimit through, and the badge
  // changes from danger to warning.
  auto flagged = budget(60, 50.0);
  flagged.exceeded = true;
  flagged.nearLimit = true;
  auto s = presentBudgetSummary("ZarnTorrent", flagged, {}, ZarnLanguage::en);
  EXPECT_EQ(s.badge, "Cap Reached");
  EXPECT_EQ(s.badgeTint, ZarnCreditsTint::danger);
  flagged.exceeded = false;
  s = presentBudgetSummary("ZarnTorrent", flagged, {}, ZarnLanguage::tr);
  EXPECT_EQ(s.badge, "Limite Yakın");
  EXPECT_EQ(s.badgeTint, ZarnCreditsTint::warning);
  EXPECT_EQ(s.rows[0].valueText, "60 / 50 kr (120%)");
  EXPECT_EQ(s.rows[1].valueText, "12 kr \u00B7 Limitsiz");

  // The odd capitals show that severity is matched without regard to case. Warnings are listed in
  // the order given and appear even when there is no budget, next to the no-budget text.
  std::vector<ZarnBudgetWarning> warnings{{"daily", "CriTical", std::nullopt, "Over the cap"},
                                          {"low", "warning", std::nullopt, "Low balance"}};
  s = presentBudgetSummary("ZarnTorrent", std::nullopt, warnings, ZarnLanguage::en);
  ASSERT_EQ(s.warnings.size(), 2u);
  EXPECT_TRUE(s.warnings[0].critical);
  EXPECT_EQ(s.warnings[0].message, "Over the cap");
  EXPECT_FALSE(s.warnings[1].critical);
  EXPECT_TRUE(s.noBudgetText);
}

TEST(CreditsViewPresentation, HeaderPill) {
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<ZarnCreditAccountProfile> profile;
    ZarnLanguage language;
    ZarnCreditsHealthStatus health;
    const char* label;
    const char* tooltip;
    bool mark;
    ZarnCreditsTint markTint;
  };
  // The balance is available micros divided by the credit unit: 2,500,000 / 10,000 = 250 credits.
  // The profiles below are copies that differ from this one only in the fields they set.
  ZarnCreditAccountProfile healthy;
  healthy.availableMicros = 2'500'000;
  healthy.creditUnitMicros = 10'000;
  healthy.email = "ada@example.org";
  auto low = healthy;
  low.lowBalance = true;
  // A balance of 0 is critical by itself; the low-balance flag is not set here.
  auto empty = healthy;
  empty.availableMicros = 0;
  auto noEmail = healthy;
  noEmail.email.reset();
  // With a unit of 0 there is nothing to divide by, so the micros are shown as the credit amount:
  // 42 gives "42 cr".
  auto unitless = healthy;
  unitless.creditUnitMicros = 0;
  unitless.availableMicros = 42;
  // Two warnings, of which only the first joins the tooltip, and they move the health to warning
  // although the balance is fine.
  auto warned = healthy;
  warned.budgetWarnings = std::vector<ZarnBudgetWarning>{{"a", "warning", std::nullopt, "First"},
                                                         {"b", "warning", std::nullopt, "Second"}};
  const char* connect = "Connect your account.halvorn.com shared credits wallet";
  // Being signed in without a profile looks the same as being signed out. Where there is an e-mail
  // the tooltip shows it, otherwise the account site's host name.
  const Case cases[] = {
      {"signed out", false, std::nullopt, ZarnLanguage::en, ZarnCreditsHealthStatus::disconnected, "Credits", connect,
       false, ZarnCreditsTint::warning},
      {"signed out tr", false, std::nullopt, ZarnLanguage::tr, ZarnCreditsHealthStatus::disconnected, "Kredi",
       "account.halvorn.com ortak kredi cüzdanınızı bağlayın", false, ZarnCreditsTint::warning},
      {"no profile yet", true, std::nullopt, ZarnLanguage::en, ZarnCreditsHealthStatus::disconnected, "Credits",
       connect, false, ZarnCreditsTint::warning},
      {"healthy", true, healthy, ZarnLanguage::en, ZarnCreditsHealthStatus::healthy, "250 cr",
       "250 cr \u00B7 ada@example.org", false, ZarnCreditsTint::warning},
      {"healthy tr", true, healthy, ZarnLanguage::tr, ZarnCreditsHealthStatus::healthy, "250 kr",
       "250 kr \u00B7 ada@example.org", false, ZarnCreditsTint::warning},
      {"low", true, low, ZarnLanguage::en, ZarnCreditsHealthStatus::warning, "250 cr", "250 cr \u00B7 ada@example.org",
       true, ZarnCreditsTint::warning},
      {"empty", true, empty, ZarnLanguage::en, ZarnCreditsHealthStatus::critical, "0 cr", "0 cr \u00B7 ada@example.org",
       true, ZarnCreditsTint::danger},
      {"no e-mail", true, noEmail, ZarnLanguage::en, ZarnCreditsHealthStatus::healthy, "250 cr",
       "250 cr \u00B7 account.halvorn.com", false, ZarnCreditsTint::warning},
      {"unit 0", true, unitless, ZarnLanguage::en, ZarnCreditsHealthStatus::healthy, "42 cr",
       "42 cr \u00B7 ada@example.org", false, ZarnCreditsTint::warning},
      {"warnings", true, warned, ZarnLanguage::en, ZarnCreditsHealthStatus::warning, "250 cr",
       "250 cr \u00B7 ada@example.org \u2014 First", true, ZarnCreditsTint::warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZarnCreditsAccountState state;
    state.isSignedIn = c.signedIn;
    state.profile = c.profile;
    auto pill = presentCreditsPill(state, "ZarnTorrent", c.language);
    EXPECT_EQ(pill.health, c.health);
    EXPECT_EQ(pill.label, c.label);
    EXPECT_EQ(pill.tooltip, c.tooltip);
    EXPECT_EQ(pill.warningMark, c.mark);
    // The tint has meaning only when the mark is shown; the table's tint for unmarked rows is
    // filler.
    if (c.mark) {
      EXPECT_EQ(pill.markTint, c.markTint);
    }
  }
}

}  // namespace
}  // namespace zarn
