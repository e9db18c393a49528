#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The kinds of chat server the client speaks to.
class ZarnAIProvider {
 public:
  enum class Case : std::uint8_t { ollamaLocal, openAI, halvornCredits };
  using enum Case;

  constexpr ZarnAIProvider() : value_(ollamaLocal) {}
  constexpr ZarnAIProvider(Case value) : value_(value) {}  // NOLINT: providers convert from their cases
  [[nodiscard]] constexpr Case value() const { return value_; }
  friend constexpr bool operator==(ZarnAIProvider, ZarnAIProvider) = default;

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view id() const { return rawValue(); }
  // In the current interface language, at each call.
  [[nodiscard]] std::string displayName() const;
  [[nodiscard]] std::string displayName(ZarnLanguage language) const;
  // The gateway's endpoint follows its base URL in effect at each call.
  [[nodiscard]] std::string defaultEndpoint() const;
  [[nodiscard]] std::string_view defaultModel() const;

  // Exactly one of the three raw values (case-sensitive).
  static std::optional<ZarnAIProvider> fromRawValue(std::string_view raw);
  static const std::vector<ZarnAIProvider>& allCases();

 private:
  Case value_;
};

void to_json(Json& json, ZarnAIProvider provider);
void from_json(const Json& json, ZarnAIProvider& provider);

struct ZarnAIConfig {
  ZarnAIProvider provider = ZarnAIProvider::ollamaLocal;
  std::string endpointURL;
  std::string model;

  // An absent endpoint or model takes the provider's default; a given one, even
  // empty, is kept.
  static ZarnAIConfig make(ZarnAIProvider provider, std::optional<std::string> endpointURL = std::nullopt,
                           std::optional<std::string> model = std::nullopt);
  friend bool operator==(const ZarnAIConfig&, const ZarnAIConfig&) = default;
};

void to_json(Json& json, const ZarnAIConfig& config);
// All three keys required.
void from_json(const Json& json, ZarnAIConfig& config);

// An AI request's failure; what() is the text in the current interface language.
class ZarnAIClientError : public std::runtime_error {
 public:
  enum class Kind { appBudgetExceeded, insufficientCredits, httpError, invalidEndpoint, missingAPIKey, emptyResponse };

  static ZarnAIClientError appBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
  static ZarnAIClientError insufficientCredits(std::optional<std::string> detail);
  static ZarnAIClientError httpError(int statusCode, std::string message);
  static ZarnAIClientError invalidEndpoint();
  static ZarnAIClientError missingAPIKey();
  static ZarnAIClientError emptyResponse();

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<std::string>& app() const { return app_; }
  [[nodiscard]] const std::optional<std::string>& detail() const { return detail_; }
  [[nodiscard]] int statusCode() const { return statusCode_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::string description(ZarnLanguage language) const;

  friend bool operator==(const ZarnAIClientError& a, const ZarnAIClientError& b) {
    return a.kind_ == b.kind_ && a.app_ == b.app_ && a.detail_ == b.detail_ && a.statusCode_ == b.statusCode_ &&
           a.message_ == b.message_;
  }

 private:
  ZarnAIClientError(Kind kind, std::optional<std::string> app, std::optional<std::string> detail, int statusCode,
                    std::string message);

  Kind kind_;
  std::optional<std::string> app_;
  std::optional<std::string> detail_;
  int statusCode_ = 0;
  std::string message_;
};

}  // namespace zarn
