/*
 * Checks the credits value types without a gateway or an event loop: decoding records from JSON
 * and writing them back, budget ratios, balance updates, error texts and the health derived from
 * an account state. Most tests walk a table of inputs and expected results, with a trace naming
 * the failing row. The rules build on each other: decoding settles defaults and units, a balance
 * update recomputes amounts from them, and the account state reads the resulting profile.
 */
#include "ZarnKit/Account/ZarnCreditsRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

const std::string kDefaultPortal(ZarnCreditsGateway::defaultPortalURL);

// A missing balance is available plus held, 5 + 7 = 12, while a balance that is sent is kept even
// when it does not add up.
TEST(CreditsProfileDecoding, DefaultsAndUnitRule) {
  struct Case {
    const char* json;
    std::int64_t balance, held, available, unit;
    bool low;
    std::string portal;
  };
  // A missing or null unit becomes 1000, but a zero or negative one becomes 1, so the unit is
  // positive in every row. An empty portal address is kept as sent; only a missing or null one
  // gets the default. In the last row both the amount and its sum with the held 5 stop at the
  // 64-bit maximum.
  const Case cases[] = {
      {R"({"available_micros":5000})", 5000, 0, 5000, 1000, false, kDefaultPortal},
      {R"({"available_micros":5,"held_micros":7})", 12, 7, 5, 1000, false, kDefaultPortal},
      {R"({"balance_micros":1,"available_micros":5,"held_micros":7})", 1, 7, 5, 1000, false, kDefaultPortal},
      {R"({"credit_unit_micros":0})", 0, 0, 0, 1, false, kDefaultPortal},
      {R"({"credit_unit_micros":1})", 0, 0, 0, 1, false, kDefaultPortal},
      {R"({"credit_unit_micros":-5})", 0, 0, 0, 1, false, kDefaultPortal},
      {R"({"credit_unit_micros":250})", 0, 0, 0, 250, false, kDefaultPortal},
      {R"({"credit_unit_micros":null,"low_balance":true})", 0, 0, 0, 1000, true, kDefaultPortal},
      {R"({"portal_url":""})", 0, 0, 0, 1000, false, ""},
      {R"({"portal_url":null})", 0, 0, 0, 1000, false, kDefaultPortal},
      {R"({"portal_url":"https://p.example"})", 0, 0, 0, 1000, false, "https://p.example"},
      // Amounts past 64 bits saturate instead of failing the whole profile.
      {R"({"available_micros":18446744073709551615,"held_micros":5})", std::numeric_limits<std::int64_t>::max(), 5,
       std::numeric_limits<std::int64_t>::max(), 1000, false, kDefaultPortal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto p = decodeCreditsRecord<ZarnCreditAccountProfile>(c.json);
    EXPECT_EQ(p.balanceMicros, c.balance);
    EXPECT_EQ(p.heldMicros, c.held);
    EXPECT_EQ(p.availableMicros, c.available);
    EXPECT_EQ(p.creditUnitMicros, c.unit);
    EXPECT_EQ(p.lowBalance, c.low);
    EXPECT_EQ(p.portalUrl, c.portal);
    // None of the rows sends these, so they must stay absent rather than turn into empty values.
    EXPECT_FALSE(p.appBudgets || p.currentAppBudget || p.budgetWarnings || p.userId || p.email || p.name);
  }
}

// One bad field fails the whole record, even when it sits in a nested budget or warning.
TEST(CreditsRecordDecoding, FailuresOfWholeRecords) {
  // The first three rows each lack one required key: the complete address, the models and the
  // aliases. The others have a wrong type, a nested entry without its app or message, a null where
  // a value is required, or an array at the top. The record type is a template argument, so each
  // row carries its own decoding lambda.
  const std::pair<const char*, std::function<void(const char*)>> cases[] = {
      {R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1,"interval":1})",
       [](const char* t) { decodeCreditsRecord<ZarnDeviceSignInStart>(t); }},
      {R"({"id":"a","name":"n","description":"d","status":"s","price_multiplier":1,"hold_usd":1})",
       [](const char* t) { decodeCreditsRecord<ZarnGatewayAIProvider>(t); }},
      {R"({"credit_unit_micros":1000,"providers":[]})",
       [](const char* t) { decodeCreditsRecord<ZarnGatewayAIModelsResponse>(t); }},
      {R"({"email":5})", [](const char* t) { decodeCreditsRecord<ZarnCreditAccountProfile>(t); }},
      {R"({"low_balance":"yes"})", [](const char* t) { decodeCreditsRecord<ZarnCreditAccountProfile>(t); }},
      {R"({"app_budgets":[{"daily_limit_credits":1}]})",
       [](const char* t) { decodeCreditsRecord<ZarnCreditAccountProfile>(t); }},
      {R"({"budget_warnings":[{"kind":"k","severity":"s"}]})",
       [](const char* t) { decodeCreditsRecord<ZarnCreditAccountProfile>(t); }},
      {R"({"app":null})", [](const char* t) { decodeCreditsRecord<ZarnAppBudgetStatus>(t); }},
      {R"({"app":"a","spent_today_credits":"1"})", [](const char* t) { decodeCreditsRecord<ZarnAppBudgetStatus>(t); }},
      {R"([1])", [](const char* t) { decodeCreditsRecord<ZarnCreditAccountProfile>(t); }},
  };
  for (const auto& [text, decode] : cases) {
    SCOPED_TRACE(text);
    // Missing keys and wrong types surface as the same exception type, so callers need to catch
    // just one.
    EXPECT_THROW(decode(text), JSONDecodeError);
  }
}

TEST(CreditsRecordDecoding, RoundTripsWithSnakeCaseKeys) {
  // Covers nested records and leaves some optionals out, so the way back has to keep absent apart
  // from zero.
  const char* text =
      R"({"user_id":"u1","email":"e@x.io","balance_micros":10,"held_micros":4,"available_micros":6,)"
      R"("credit_unit_micros":1000,"low_balance":true,"portal_url":"https://p","low_balance_threshold_credits":5,)"
      R"("app_budgets":[{"app":"ZarnTorrent","daily_limit_credits":10,"spent_today_credits":2}],)"
      R"("current_app_budget":{"app":"X","near_limit":true},"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})";
  auto profile = decodeCreditsRecord<ZarnCreditAccountProfile>(text);
  Json json = profile;
  EXPECT_FALSE(json.contains("name"));  // absent optionals are left out
  // Limits are held as floating point, so the integer 10 in the text comes back as 10.0.
  EXPECT_EQ(json["app_budgets"][0]["daily_limit_credits"], 10.0);
  EXPECT_FALSE(json["app_budgets"][0].contains("monthly_limit_credits"));
  // Equality after encoding and decoding again shows that both directions use the same keys and
  // lose no value.
  EXPECT_EQ(decodeCreditsRecord<ZarnCreditAccountProfile>(json.dump()), profile);

  auto models = decodeCreditsRecord<ZarnGatewayAIModelsResponse>(
      R"({"credit_unit_micros":1000,"aliases":["a"],"providers":[{"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1.5,"hold_usd":0.2,"models":["m1"]}]})");
  EXPECT_EQ(decodeCreditsRecord<ZarnGatewayAIModelsResponse>(Json(models).dump()), models);
}

TEST(CreditsAppBudget, EffectiveRatiosAndLimits) {
  // With only the app given, spending is zero and the flags are off. Without a limit there is no
  // ratio at all, which differs from a ratio of 0.
  auto onlyApp = decodeCreditsRecord<ZarnAppBudgetStatus>(R"({"app":"a"})");
  EXPECT_EQ(onlyApp.spentTodayCredits, 0);
  EXPECT_FALSE(onlyApp.nearLimit || onlyApp.exceeded);
  EXPECT_FALSE(onlyApp.effectiveDailyRatio() || onlyApp.effectiveMonthlyRatio());
  EXPECT_FALSE(onlyApp.hasAnyLimit());

  // A limit of zero counts as no limit, so the 5 credits spent are never divided by it. The values
  // after the name are the daily and monthly limits, the two amounts spent, the two ratios and the
  // near and exceeded flags.
  ZarnAppBudgetStatus zeroLimit{"a", 0.0, std::nullopt, 5, 0, std::nullopt, std::nullopt, false, false, std::nullopt};
  EXPECT_FALSE(zeroLimit.effectiveDailyRatio());
  EXPECT_FALSE(zeroLimit.hasAnyLimit());

  ZarnAppBudgetStatus limited{"a", 10.0, 100.0, 5, 20, std::nullopt, 0.9, false, false, std::nullopt};
  // No daily ratio was sent, so it is computed as 5 / 10. For the month 20 / 100 would give 0.2,
  // but the 0.9 that was sent is used.
  EXPECT_DOUBLE_EQ(*limited.effectiveDailyRatio(), 0.5);
  EXPECT_DOUBLE_EQ(*limited.effectiveMonthlyRatio(), 0.9);  // the gateway's ratio wins
  EXPECT_TRUE(limited.hasAnyLimit());
}

TEST(CreditsBudgetWarning, IdentityAndSeverity) {
  ZarnBudgetWarning noApp{"daily", "CRITICAL", std::nullopt, "over"};
  // The id joins kind, severity, app and message. A missing app leaves its place empty, hence the
  // two bars in a row, and the severity keeps its letter case although isCritical() ignores it.
  EXPECT_EQ(noApp.id(), "daily|CRITICAL||over");
  EXPECT_TRUE(noApp.isCritical());
  EXPECT_FALSE((ZarnBudgetWarning{"daily", "warning", "X", "m"}.isCritical()));
  EXPECT_EQ((ZarnBudgetWarning{"k", "s", "X", "m"}.id()), "k|s|X|m");
}

// The new available amount comes from the dollars if they are finite, otherwise from the credits.
// The held amount is untouched and the balance becomes available plus held.
TEST(CreditsProfile, UpdatingBalance) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> usd, credits;
    std::int64_t held, unit;
    std::optional<double> threshold;
    std::int64_t available, balance, resultUnit;
    bool low;
  };
  // Dollars count 1,000,000 micros: 1.2345675 gives 1,234,567.5, rounded to 1,234,568, and with
  // 100 held the balance is 1,234,668. Credits count the profile's unit: 2.5 at 250 gives 625.
  // Negative amounts become 0. A threshold of 5000 credits is 5,000,000 micros, so 3,000,000 is
  // low there but not in the row without a threshold. A unit of 0 turns into 1.
  const Case cases[] = {
      {1.2345675, std::nullopt, 100, 1000, std::nullopt, 1'234'568, 1'234'668, 1000, true},
      {0.0000025, std::nullopt, 0, 1000, std::nullopt, 3, 3, 1000, true},  // halves away from zero
      {-3, std::nullopt, 0, 1000, std::nullopt, 0, 0, 1000, true},
      {nan, 2.5, 0, 1000, std::nullopt, 2500, 2500, 1000, true},
      {inf, 2.5, 0, 250, std::nullopt, 625, 625, 250, true},
      {std::nullopt, 3000, 0, 1000, std::nullopt, 3'000'000, 3'000'000, 1000, false},
      {std::nullopt, 3000, 0, 1000, 5000.0, 3'000'000, 3'000'000, 1000, true},
      {10.0, std::nullopt, 5, 0, std::nullopt, 10'000'000, 10'000'005, 1, false},
      // Beyond 64 bits the amount saturates rather than wrapping.
      {1e300, std::nullopt, 1, 1000, std::nullopt, std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), 1000, false},
  };
  for (const auto& c : cases) {
    // The trace shows -1 for an amount that was not given.
    SCOPED_TRACE(testing::Message() << c.usd.value_or(-1) << " " << c.credits.value_or(-1));
    ZarnCreditAccountProfile p;
    p.heldMicros = c.held;
    p.creditUnitMicros = c.unit;
    p.lowBalanceThresholdCredits = c.threshold;
    auto r = p.updatingBalance(c.usd, c.credits);
    EXPECT_EQ(r.availableMicros, c.available);
    EXPECT_EQ(r.balanceMicros, c.balance);
    EXPECT_EQ(r.heldMicros, c.held);
    EXPECT_EQ(r.creditUnitMicros, c.resultUnit);
    EXPECT_EQ(r.lowBalance, c.low);
  }
  // With neither amount finite the profile comes back as it was; even the zero unit is not raised
  // to 1, as it is in a real update.
  ZarnCreditAccountProfile untouched;
  untouched.creditUnitMicros = 0;
  EXPECT_EQ(untouched.updatingBalance(nan, inf), untouched);
}

TEST(CreditsError, MessagesInBothLanguages) {
  // The expected texts take the host from the gateway's constant, so changing the host does not
  // break them.
  const std::string host(ZarnCreditsGateway::portalHost);
  struct Case {
    ZarnCreditsError error;
    std::string en, tr;
  };
  // A server error and a failed sign-in carry their own text, which is the same in both languages;
  // the other messages are translated. The 5 passed to insufficientCredits does not appear in its
  // text.
  const Case cases[] = {
      {ZarnCreditsError::serverError(502, "bad gateway"), "HTTP 502: bad gateway", "HTTP 502: bad gateway"},
      {ZarnCreditsError::signInFailed("nope"), "nope", "nope"},
      {ZarnCreditsError::insufficientCredits(5),
       "Insufficient Halvorn Credits. Top up at " + host + " or switch to your own API key / local Ollama.",
       "Halvorn Krediniz yetersiz. " + host +
           " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."},
      {ZarnCreditsError::invalidGatewayURL(), "Invalid Halvorn API gateway URL.", "Geçersiz Halvorn API geçit adresi."},
      {ZarnCreditsError::notSignedIn(), "Connect your " + host + " account first to use Halvorn Credits.",
       "Halvorn Kredisi kullanmak için önce " + host + " hesabınızı bağlayın."},
      {ZarnCreditsError::unauthorized(), "Your Halvorn session expired. Please reconnect your " + host + " account.",
       "Halvorn oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın."},
      {ZarnCreditsError::signInTimedOut(), "Browser sign-in timed out. Please try connecting again.",
       "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin."},
      {ZarnCreditsError::signInCancelled(), "Sign-in was cancelled.", "Hesap bağlantısı iptal edildi."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(ZarnLanguage::en), c.en);
    EXPECT_EQ(c.error.description(ZarnLanguage::tr), c.tr);
  }
}

// Starting point for the state tests: nothing held, so available and balance are equal, with no
// budget, warning or low-balance flag. A test then changes just the part it is about.
ZarnCreditAccountProfile healthyProfile() {
  ZarnCreditAccountProfile p;
  p.availableMicros = p.balanceMicros = 10'000'000;
  return p;
}

// Without a sign-in or a profile the state is disconnected. Otherwise critical causes are an empty
// available amount, an exceeded budget or a critical warning, and milder signs give a warning.
TEST(CreditsAccountState, HealthStatus) {
  using H = ZarnCreditsHealthStatus;
  // Sets no monthly limit and no ready ratio, so the daily ratio can only come from spent / daily.
  auto budget = [](std::optional<double> daily, double spent, bool near, bool exceeded) {
    return ZarnAppBudgetStatus{"App", daily, std::nullopt, spent, 0, std::nullopt, std::nullopt, near, exceeded, std::nullopt};
  };
  struct Case {
    const char* name;
    std::function<void(ZarnCreditsAccountState&)> setup;
    H expected;
  };
  // The budget row has spent 1 of 10, so the exceeded flag alone makes it critical. The edge of
  // the warning range is 0.8: 8 / 10 is in, 79 / 100 is not. An "info" warning is enough to leave
  // healthy.
  const Case cases[] = {
      {"signed out", [](auto& s) { s.isSignedIn = false; }, H::disconnected},
      {"no profile", [](auto& s) { s.profile.reset(); }, H::disconnected},
      {"healthy", [](auto&) {}, H::healthy},
      {"nothing available", [](auto& s) { s.profile->availableMicros = 0; }, H::critical},
      {"budget exceeded", [&](auto& s) { s.profile->currentAppBudget = budget(10.0, 1, false, true); }, H::critical},
      {"critical warning any case",
       [](auto& s) { s.profile->budgetWarnings = {{ZarnBudgetWarning{"k", "CrItIcAl", std::nullopt, "m"}}}; }, H::critical},
      {"low balance", [](auto& s) { s.profile->lowBalance = true; }, H::warning},
      {"low balance with budget",
       [&](auto& s) {
         // A budget without limits must not hide the low balance.
         s.profile->lowBalance = true;
         s.profile->currentAppBudget = budget(std::nullopt, 0, false, false);
       },
       H::warning},
      {"ratio 0.8", [&](auto& s) { s.profile->currentAppBudget = budget(10.0, 8, false, false); }, H::warning},
      {"ratio 0.79", [&](auto& s) { s.profile->currentAppBudget = budget(100.0, 79, false, false); }, H::healthy},
      {"near limit", [&](auto& s) { s.profile->currentAppBudget = budget(std::nullopt, 0, true, false); }, H::warning},
      {"one plain warning",
       [](auto& s) { s.profile->budgetWarnings = {{ZarnBudgetWarning{"k", "info", std::nullopt, "m"}}}; }, H::warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZarnCreditsAccountState state;
    state.isSignedIn = true;
    state.profile = healthyProfile();
    // Each row starts from a new signed-in state with a healthy profile, so a change cannot reach
    // the next row.
    c.setup(state);
    EXPECT_EQ(state.healthStatus("App"), c.expected);
    // Disconnected must not count as an alert, although it is not healthy either.
    EXPECT_EQ(state.hasWarningOrAlert("App"), c.expected == H::warning || c.expected == H::critical);
  }
}

// The lookup goes from the profile's current budget to the list of budgets by app name; the shown
// name falls back to the one passed in.
TEST(CreditsAccountState, CurrentAppBudgetAndName) {
  ZarnCreditsAccountState state;
  EXPECT_FALSE(state.currentAppBudget("ZarnTorrent"));
  EXPECT_EQ(state.currentAppName("ZarnTorrent"), "ZarnTorrent");
  state.profile = healthyProfile();
  // The matching entry comes second, so taking simply the first budget would fail.
  state.profile->appBudgets = {{ZarnAppBudgetStatus{"Other"}, ZarnAppBudgetStatus{"zarntorrent"}}};
  ASSERT_TRUE(state.currentAppBudget("ZarnTorrent"));
  EXPECT_EQ(state.currentAppBudget("ZarnTorrent")->app, "zarntorrent");  // letter case aside
  // Set while the list still holds a match, to show that the current budget goes first.
  state.profile->currentAppBudget = ZarnAppBudgetStatus{"Elsewhere"};
  EXPECT_EQ(state.currentAppBudget("ZarnTorrent")->app, "Elsewhere");  // whatever its app
  EXPECT_EQ(state.currentAppName("ZarnTorrent"), "Elsewhere");
  // A budget with an empty app name must not blank the shown name.
  state.profile->currentAppBudget = ZarnAppBudgetStatus{""};
  EXPECT_EQ(state.currentAppName("ZarnTorrent"), "ZarnTorrent");
}

}  // namespace
}  // namespace zarn
