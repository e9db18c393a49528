#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// How the credits views print amounts and sizes and read spending-cap fields.
namespace ZarnCreditsUIFormatter {

// Decimal digits in the language's locale: one or two fraction digits below 100 when the
// value is not within 0.005 of a whole number, else at most one below 100 and none from
// 100 on. Negative and non-finite values print as 0.
std::string formatCredits(double value, ZarnLanguage language);
// "1.5 GB" or "500 MB" (binary divisors, always a full stop); empty for 0 or less.
std::string formatBytes(std::int64_t count);

struct LimitInput {
  bool valid = true;
  std::optional<double> value;  // none: no cap
  friend bool operator==(const LimitInput&, const LimitInput&) = default;
};
// Blank and 0 mean no cap; spaces are dropped and a comma is a decimal point; negative,
// non-finite and malformed text is invalid.
LimitInput parseLimitInput(std::string_view text);
// A stored cap back as field text: whole numbers plainly, others with two decimals.
std::string editableNumberText(std::optional<double> value);

// "<amount> cr" / "<amount> kr".
std::string creditsText(double credits, ZarnLanguage language);

}  // namespace ZarnCreditsUIFormatter

}  // namespace zarn
