#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// Money is in signed 64-bit micros of a US dollar; credits are micros divided by the
// credit unit. Every record decodes from the gateway's snake_case JSON and encodes back
// with the same keys (absent optionals left out).

struct ZarnDeviceSignInStart {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  std::string verificationURIComplete;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
  friend bool operator==(const ZarnDeviceSignInStart&, const ZarnDeviceSignInStart&) = default;
};

struct ZarnDevicePollResult {
  enum class Kind { approved, pending, slowDown, denied, expired };
  Kind kind = Kind::pending;
  std::string token;  // only for approved

  static ZarnDevicePollResult approved(std::string token) { return {Kind::approved, std::move(token)}; }
  static ZarnDevicePollResult pending() { return {Kind::pending, {}}; }
  static ZarnDevicePollResult slowDown() { return {Kind::slowDown, {}}; }
  static ZarnDevicePollResult denied() { return {Kind::denied, {}}; }
  static ZarnDevicePollResult expired() { return {Kind::expired, {}}; }
  friend bool operator==(const ZarnDevicePollResult& a, const ZarnDevicePollResult& b) {
    return a.kind == b.kind && (a.kind != Kind::approved || a.token == b.token);
  }
};

struct ZarnAppBudgetStatus {
  std::string app{};
  std::optional<double> dailyLimitCredits{};
  std::optional<double> monthlyLimitCredits{};
  double spentTodayCredits = 0;
  double spentMonthCredits = 0;
  std::optional<double> dailyRatio{};
  std::optional<double> monthlyRatio{};
  bool nearLimit = false;
  bool exceeded = false;
  std::optional<double> lowBalanceThresholdCredits{};

  [[nodiscard]] const std::string& id() const { return app; }
  [[nodiscard]] std::optional<double> effectiveDailyRatio() const;
  [[nodiscard]] std::optional<double> effectiveMonthlyRatio() const;
  [[nodiscard]] bool hasAnyLimit() const;
  friend bool operator==(const ZarnAppBudgetStatus&, const ZarnAppBudgetStatus&) = default;
};

struct ZarnBudgetWarning {
  std::string kind;
  std::string severity;
  std::optional<std::string> app;
  std::string message;

  [[nodiscard]] std::string id() const;
  [[nodiscard]] bool isCritical() const;
  friend bool operator==(const ZarnBudgetWarning&, const ZarnBudgetWarning&) = default;
};

struct ZarnCreditAccountProfile {
  std::optional<std::string> userId;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::int64_t balanceMicros = 0;
  std::int64_t heldMicros = 0;
  std::int64_t availableMicros = 0;
  std::int64_t creditUnitMicros = 1000;
  bool lowBalance = false;
  std::string portalUrl;
  std::optional<double> lowBalanceThresholdCredits;
  std::optional<std::vector<ZarnAppBudgetStatus>> appBudgets;
  std::optional<ZarnAppBudgetStatus> currentAppBudget;
  std::optional<std::vector<ZarnBudgetWarning>> budgetWarnings;

  [[nodiscard]] double creditsAvailable() const;
  [[nodiscard]] double creditsHeld() const;
  [[nodiscard]] double availableUSD() const;
  // The same profile with the live available balance an AI reply reported; dollars win
  // over credits, non-finite amounts count as absent, and with neither nothing changes.
  [[nodiscard]] ZarnCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                                         std::optional<double> creditsAvailable) const;
  friend bool operator==(const ZarnCreditAccountProfile&, const ZarnCreditAccountProfile&) = default;
};

struct ZarnGatewayAIProvider {
  std::string id;
  std::string name;
  std::string description;
  std::string status;
  double priceMultiplier = 0;
  double holdUSD = 0;
  std::vector<std::string> models;
  friend bool operator==(const ZarnGatewayAIProvider&, const ZarnGatewayAIProvider&) = default;
};

struct ZarnGatewayAIModelsResponse {
  std::int64_t creditUnitMicros = 0;
  std::vector<ZarnGatewayAIProvider> providers;
  std::vector<std::string> aliases;
  friend bool operator==(const ZarnGatewayAIModelsResponse&, const ZarnGatewayAIModelsResponse&) = default;
};

enum class ZarnCreditsHealthStatus { disconnected, healthy, warning, critical };

// Rounds halves away from zero and clamps into [0, INT64_MAX]; NaN gives 0.
std::int64_t creditsMicrosFromAmount(double amount);

// JSON coding. Decoders throw JSONDecodeError for a missing, null or mistyped required
// field and for a mistyped optional one.
void from_json(const Json& json, ZarnDeviceSignInStart& out);
void to_json(Json& json, const ZarnDeviceSignInStart& value);
void from_json(const Json& json, ZarnAppBudgetStatus& out);
void to_json(Json& json, const ZarnAppBudgetStatus& value);
void from_json(const Json& json, ZarnBudgetWarning& out);
void to_json(Json& json, const ZarnBudgetWarning& value);
void from_json(const Json& json, ZarnCreditAccountProfile& out);
void to_json(Json& json, const ZarnCreditAccountProfile& value);
void from_json(const Json& json, ZarnGatewayAIProvider& out);
void to_json(Json& json, const ZarnGatewayAIProvider& value);
void from_json(const Json& json, ZarnGatewayAIModelsResponse& out);
void to_json(Json& json, const ZarnGatewayAIModelsResponse& value);

// Decode a record from JSON text; JSONDecodeError on malformed text or a bad field.
template <typename T>
T decodeCreditsRecord(std::string_view text);

}  // namespace zarn
