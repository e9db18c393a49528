/*
 * Carries a credits failure as a kind plus the data that kind needs, and turns it into text on
 * demand. Each factory fills in the fields its kind uses and leaves the rest at 0, empty or
 * absent. The constructor is private, so outside code starts from a factory, and kind() tells
 * which of the other accessors hold data.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

class ZarnCreditsError : public std::runtime_error {
 public:
  // A new value also needs a case in description(), which otherwise returns an empty text.
  enum class Kind {
    insufficientCredits,
    serverError,
    signInFailed,
    invalidGatewayURL,
    notSignedIn,
    unauthorized,
    signInTimedOut,
    signInCancelled,
  };

  // The amount is kept for the handler to read; description() does not mention it.
  static ZarnCreditsError insufficientCredits(std::optional<std::int64_t> availableMicros) {
    return {Kind::insufficientCredits, 0, {}, availableMicros};
  }
  static ZarnCreditsError serverError(long status, std::string message) {
    return {Kind::serverError, status, std::move(message), std::nullopt};
  }
  // The text becomes the entire message, with no prefix, so it has to make sense by itself.
  static ZarnCreditsError signInFailed(std::string text) { return {Kind::signInFailed, 0, std::move(text), std::nullopt}; }
  static ZarnCreditsError invalidGatewayURL() { return {Kind::invalidGatewayURL, 0, {}, std::nullopt}; }
  static ZarnCreditsError notSignedIn() { return {Kind::notSignedIn, 0, {}, std::nullopt}; }
  static ZarnCreditsError unauthorized() { return {Kind::unauthorized, 0, {}, std::nullopt}; }
  static ZarnCreditsError signInTimedOut() { return {Kind::signInTimedOut, 0, {}, std::nullopt}; }
  static ZarnCreditsError signInCancelled() { return {Kind::signInCancelled, 0, {}, std::nullopt}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // 0 for each kind except serverError.
  [[nodiscard]] long status() const { return status_; }
  // The server's body text, or the sign-in failure's text.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] std::optional<std::int64_t> availableMicros() const { return availableMicros_; }

  // Composes a new string per call, so one error can be shown in either language without changing
  // what().
  [[nodiscard]] std::string description(ZarnLanguage language) const;
  // In the language in force when it is read.
  [[nodiscard]] std::string errorDescription() const { return description(ZarnLanguage::current()); }

 private:
  ZarnCreditsError(Kind kind, long status, std::string detail, std::optional<std::int64_t> availableMicros);
  Kind kind_;
  long status_;
  std::string detail_;
  std::optional<std::int64_t> availableMicros_;
};

// The message to show for any failure: a credits error's text in the current language,
// else the exception's own text.
std::string creditsErrorMessage(const std::exception_ptr& error);

}  // namespace zarn
