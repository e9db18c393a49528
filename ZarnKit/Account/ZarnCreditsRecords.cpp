/*
 * Converts the credits gateway's records between JSON and C++ structs and does the arithmetic on
 * balances and budgets. decodeCreditsRecord() parses the text, then hands it to the matching
 * from_json, which checks for an object and reads the fields one by one. Balances stay integer
 * micros and saturate at the 64-bit limits, and become doubles only when credits or dollars are
 * asked for. A decoded profile can later take a live balance through updatingBalance(), which
 * returns a changed copy.
 */
#include "ZarnKit/Account/ZarnCreditsRecords.h"

#include <cmath>
#include <limits>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

constexpr std::int64_t kMaxMicros = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinMicros = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Two 64-bit values overflow only when both have the same sign, so the sign of b tells which end
  // was passed: the maximum plus 1 stays at the maximum.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxMicros : kMinMicros;
  return sum;
}

// A whole number of micros; one past the 64-bit range saturates instead of failing the
// whole profile.
std::optional<std::int64_t> micros(const Json& object, std::string_view key) {
  const Json* value = json::find(object, key);
  if (!value) return std::nullopt;
  // Has to come before the signed test, which also accepts unsigned values and would let one above
  // the signed maximum wrap to a negative amount.
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(kMaxMicros) ? kMaxMicros : static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    // A float is accepted only if it is whole: 1.5e3 gives 1500, while 0.5 falls through to the
    // throw.
    if (std::isfinite(d) && std::trunc(d) == d) {
      // This literal is 2^63, one more than the largest int64. The cast below is undefined from
      // there on, so both ends are clamped first.
      if (d >= 9.2233720368547758e18) return kMaxMicros;
      if (d <= -9.2233720368547758e18) return kMinMicros;
      return static_cast<std::int64_t>(d);
    }
  }
  // Fractions and values that are no number, such as strings, end here, so a bad amount is
  // reported and not taken for 0.
  json::throwMistyped(key);
}

// Leaves the key out when there is no value, so an absent optional is not written as null.
template <typename T>
void putIfPresent(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// A ratio sent by the gateway wins over the computed one. Otherwise 150 spent of a limit of 600
// gives 0.25, and a missing, zero or negative limit gives no ratio, which also avoids dividing by
// zero.
std::optional<double> ratio(std::optional<double> given, double spent, std::optional<double> limit) {
  if (given) return given;
  if (limit && *limit > 0) return spent / *limit;
  return std::nullopt;
}

// Lets updatingBalance() treat infinity and NaN like a missing amount.
std::optional<double> finiteAmount(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::int64_t creditsMicrosFromAmount(double amount) {
  // NaN needs its own test because each ordered comparison with it is false, and it would
  // otherwise reach the cast.
  if (std::isnan(amount) || amount <= 0) return 0;
  double rounded = std::round(amount);  // halves away from zero
  // Catches infinity as well, for instance when a huge dollar amount overflows while being scaled
  // to micros.
  if (rounded >= 9.2233720368547758e18) return kMaxMicros;
  return static_cast<std::int64_t>(rounded);
}

std::optional<double> ZarnAppBudgetStatus::effectiveDailyRatio() const {
  return ratio(dailyRatio, spentTodayCredits, dailyLimitCredits);
}
std::optional<double> ZarnAppBudgetStatus::effectiveMonthlyRatio() const {
  return ratio(monthlyRatio, spentMonthCredits, monthlyLimitCredits);
}
// A limit of 0 counts as no limit, in line with ratio(), which gives no value for it.
bool ZarnAppBudgetStatus::hasAnyLimit() const {
  return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

// Joins the fields into a key, so two warnings with equal fields share one id. A missing app and
// an empty one look the same here.
std::string ZarnBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }
bool ZarnBudgetWarning::isCritical() const { return asciiLowercased(severity) == "critical"; }

namespace {
// Keeps the divisor at 1 or more, since creditUnitMicros is a public field and could hold 0 or a
// negative number.
double unitOf(const ZarnCreditAccountProfile& p) {
  return static_cast<double>(p.creditUnitMicros >= 2 ? p.creditUnitMicros : 1);
}
}  // namespace

// With 2,500,000 micros available and a unit of 1000 this gives 2500 credits, while availableUSD()
// gives 2.5 whatever the unit.
double ZarnCreditAccountProfile::creditsAvailable() const { return static_cast<double>(availableMicros) / unitOf(*this); }
double ZarnCreditAccountProfile::creditsHeld() const { return static_cast<double>(heldMicros) / unitOf(*this); }
double ZarnCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

// With $1.50 reported, 200,000 micros held and a unit of 1000, the copy has 1,500,000 available
// and a balance of 1,700,000. That is 1500 credits, below the default threshold of 2000, so
// lowBalance is set. Budgets and warnings keep their earlier values.
ZarnCreditAccountProfile ZarnCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
  std::int64_t unit = creditUnitMicros > 1 ? creditUnitMicros : 1;
  usd = finiteAmount(usd);
  credits = finiteAmount(credits);
  std::int64_t available = 0;
  // Dollars convert to micros directly; credits need the unit, so 1500 credits at 1000 give the
  // same 1,500,000.
  if (usd) available = creditsMicrosFromAmount(*usd * 1'000'000.0);
  else if (credits) available = creditsMicrosFromAmount(*credits * static_cast<double>(unit));
  else return *this;
  ZarnCreditAccountProfile result = *this;
  result.availableMicros = available;
  // The report covers only the available part, so the total is rebuilt from it and the held amount
  // already known.
  result.balanceMicros = saturatingAdd(available, heldMicros);
  result.creditUnitMicros = unit;
  double threshold = lowBalanceThresholdCredits.value_or(2000);
  // An empty account is low even when the threshold is 0, where the comparison alone would say
  // otherwise.
  result.lowBalance = available == 0 || static_cast<double>(available) / static_cast<double>(unit) < threshold;
  return result;
}

// Fields are assigned as they are read, so a throw part way leaves out partly filled. The other
// decoders here behave alike, and decodeCreditsRecord() shields its callers by decoding into a
// local.
void from_json(const Json& json, ZarnDeviceSignInStart& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  out.deviceCode = json::required<std::string>(json, "device_code");
  out.userCode = json::required<std::string>(json, "user_code");
  out.verificationURI = json::required<std::string>(json, "verification_uri");
  out.verificationURIComplete = json::required<std::string>(json, "verification_uri_complete");
  out.expiresIn = json::required<std::int64_t>(json, "expires_in");
  out.interval = json::required<std::int64_t>(json, "interval");
}

void to_json(Json& json, const ZarnDeviceSignInStart& v) {
  json = Json{{"device_code", v.deviceCode},
              {"user_code", v.userCode},
              {"verification_uri", v.verificationURI},
              {"verification_uri_complete", v.verificationURIComplete},
              {"expires_in", v.expiresIn},
              {"interval", v.interval}};
}

// Only the app name is required. Absent spending counts as 0 and absent flags as false, but absent
// limits and ratios stay absent, which keeps "no limit" apart from a limit of 0.
void from_json(const Json& json, ZarnAppBudgetStatus& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  out.app = json::required<std::string>(json, "app");
  out.dailyLimitCredits = json::optional<double>(json, "daily_limit_credits");
  out.monthlyLimitCredits = json::optional<double>(json, "monthly_limit_credits");
  out.spentTodayCredits = json::defaulted<double>(json, "spent_today_credits", 0);
  out.spentMonthCredits = json::defaulted<double>(json, "spent_month_credits", 0);
  out.dailyRatio = json::optional<double>(json, "daily_ratio");
  out.monthlyRatio = json::optional<double>(json, "monthly_ratio");
  out.nearLimit = json::defaulted<bool>(json, "near_limit", false);
  out.exceeded = json::defaulted<bool>(json, "exceeded", false);
  out.lowBalanceThresholdCredits = json::optional<double>(json, "low_balance_threshold_credits");
}

void to_json(Json& json, const ZarnAppBudgetStatus& v) {
  // Starts from an empty object, so nothing the target held before survives.
  json = Json::object();
  json["app"] = v.app;
  putIfPresent(json, "daily_limit_credits", v.dailyLimitCredits);
  putIfPresent(json, "monthly_limit_credits", v.monthlyLimitCredits);
  json["spent_today_credits"] = v.spentTodayCredits;
  json["spent_month_credits"] = v.spentMonthCredits;
  putIfPresent(json, "daily_ratio", v.dailyRatio);
  putIfPresent(json, "monthly_ratio", v.monthlyRatio);
  json["near_limit"] = v.nearLimit;
  json["exceeded"] = v.exceeded;
  putIfPresent(json, "low_balance_threshold_credits", v.lowBalanceThresholdCredits);
}

void from_json(const Json& json, ZarnBudgetWarning& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  out.kind = json::required<std::string>(json, "kind");
  out.severity = json::required<std::string>(json, "severity");
  out.app = json::optional<std::string>(json, "app");
  out.message = json::required<std::string>(json, "message");
}

void to_json(Json& json, const ZarnBudgetWarning& v) {
  // The app is added afterwards because it is optional and its key must be missing when there is
  // none.
  json = Json{{"kind", v.kind}, {"severity", v.severity}, {"message", v.message}};
  putIfPresent(json, "app", v.app);
}

void from_json(const Json& json, ZarnCreditAccountProfile& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  out.userId = json::optional<std::string>(json, "user_id");
  out.email = json::optional<std::string>(json, "email");
  out.name = json::optional<std::string>(json, "name");
  // Held and available are read before the balance, because a missing balance is their sum: 200
  // held and 800 available give 1000.
  out.availableMicros = micros(json, "available_micros").value_or(0);
  out.heldMicros = micros(json, "held_micros").value_or(0);
  out.balanceMicros = micros(json, "balance_micros").value_or(saturatingAdd(out.heldMicros, out.availableMicros));
  auto unit = micros(json, "credit_unit_micros");
  // A missing unit means 1000, while one sent as 0 or negative becomes 1, so later divisions by it
  // hold.
  out.creditUnitMicros = !unit ? 1000 : (*unit < 2 ? 1 : *unit);
  out.lowBalance = json::defaulted<bool>(json, "low_balance", false);
  // The default is an argument and so is resolved on each decode, even when the reply names a
  // portal. Once filled in, it is stored and encoded like a received address.
  out.portalUrl = json::defaulted<std::string>(json, "portal_url", ZarnCreditsGateway::resolvedPortalURL());
  out.lowBalanceThresholdCredits = json::optional<double>(json, "low_balance_threshold_credits");
  out.appBudgets = json::optional<std::vector<ZarnAppBudgetStatus>>(json, "app_budgets");
  out.currentAppBudget = json::optional<ZarnAppBudgetStatus>(json, "current_app_budget");
  out.budgetWarnings = json::optional<std::vector<ZarnBudgetWarning>>(json, "budget_warnings");
}

void to_json(Json& json, const ZarnCreditAccountProfile& v) {
  json = Json::object();
  putIfPresent(json, "user_id", v.userId);
  putIfPresent(json, "email", v.email);
  putIfPresent(json, "name", v.name);
  // The four micros fields are written as integers, which keeps amounts exact where a double loses
  // whole micros above 2^53.
  json["balance_micros"] = v.balanceMicros;
  json["held_micros"] = v.heldMicros;
  json["available_micros"] = v.availableMicros;
  json["credit_unit_micros"] = v.creditUnitMicros;
  json["low_balance"] = v.lowBalance;
  json["portal_url"] = v.portalUrl;
  putIfPresent(json, "low_balance_threshold_credits", v.lowBalanceThresholdCredits);
  putIfPresent(json, "app_budgets", v.appBudgets);
  putIfPresent(json, "current_app_budget", v.currentAppBudget);
  putIfPresent(json, "budget_warnings", v.budgetWarnings);
}

void from_json(const Json& json, ZarnGatewayAIProvider& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  out.id = json::required<std::string>(json, "id");
  out.name = json::required<std::string>(json, "name");
  out.description = json::required<std::string>(json, "description");
  out.status = json::required<std::string>(json, "status");
  out.priceMultiplier = json::required<double>(json, "price_multiplier");
  out.holdUSD = json::required<double>(json, "hold_usd");
  out.models = json::required<std::vector<std::string>>(json, "models");
}

void to_json(Json& json, const ZarnGatewayAIProvider& v) {
  json = Json{{"id", v.id},       {"name", v.name},        {"description", v.description},
              {"status", v.status}, {"price_multiplier", v.priceMultiplier}, {"hold_usd", v.holdUSD},
              {"models", v.models}};
}

void from_json(const Json& json, ZarnGatewayAIModelsResponse& out) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object");
  // Stored as read, without the saturation or the lower bound of 1 that the profile's unit gets.
  out.creditUnitMicros = json::required<std::int64_t>(json, "credit_unit_micros");
  out.providers = json::required<std::vector<ZarnGatewayAIProvider>>(json, "providers");
  out.aliases = json::required<std::vector<std::string>>(json, "aliases");
}

void to_json(Json& json, const ZarnGatewayAIModelsResponse& v) {
  json = Json{{"credit_unit_micros", v.creditUnitMicros}, {"providers", v.providers}, {"aliases", v.aliases}};
}

// The body is visible only in this file, so each record type needs an explicit instantiation
// below; without one, callers elsewhere fail to link.
template <typename T>
T decodeCreditsRecord(std::string_view text) {
  Json json = parseJSON(text);
  // Value-initialized, so fields that from_json leaves alone hold their defaults.
  T out{};
  from_json(json, out);
  return out;
}

template ZarnDeviceSignInStart decodeCreditsRecord<ZarnDeviceSignInStart>(std::string_view);
template ZarnAppBudgetStatus decodeCreditsRecord<ZarnAppBudgetStatus>(std::string_view);
template ZarnBudgetWarning decodeCreditsRecord<ZarnBudgetWarning>(std::string_view);
template ZarnCreditAccountProfile decodeCreditsRecord<ZarnCreditAccountProfile>(std::string_view);
template ZarnGatewayAIProvider decodeCreditsRecord<ZarnGatewayAIProvider>(std::string_view);
template ZarnGatewayAIModelsResponse decodeCreditsRecord<ZarnGatewayAIModelsResponse>(std::string_view);

}  // namespace zarn
