/*
 * Turns credit amounts and byte counts into display text, and reads a typed spending cap back into
 * a number. Amounts go through ICU for the language's digits and separators, with a plain printf
 * form when ICU fails; byte counts and editable caps skip the locale. A cap travels both ways:
 * parseLimitInput takes the typed text and editableNumberText fills the field again from the
 * stored value. No state is kept between calls.
 */
#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::ZarnCreditsUIFormatter {

namespace {

std::string printf1(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::optional<std::string> icuDecimal(double value, std::string_view locale, int minFraction, int maxFraction) {
  UErrorCode status = U_ZERO_ERROR;
  std::string id(locale);
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, id.c_str(), nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  unum_setAttribute(format, UNUM_MIN_FRACTION_DIGITS, minFraction);
  unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, maxFraction);
  UChar text[128];
  int32_t length = unum_formatDouble(format, value, text, 128, nullptr, &status);
  // Closed before the status is looked at, so the failure return below cannot leak the formatter.
  unum_close(format);
  // Text longer than the 128 units sets an overflow error in status, so it ends here too and the
  // caller falls back to printf.
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  // 128 UTF-16 units need at most 384 bytes of UTF-8, so this always has room.
  char utf8[512];
  int32_t utf8Length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8Length, text, length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::string(utf8, std::size_t(utf8Length));
}

// The nearest whole number, halves away from zero (std::round's rule).
bool nearWhole(double value) { return std::fabs(value - std::round(value)) < 0.005; }

}  // namespace

std::string formatCredits(double value, ZarnLanguage language) {
  double v = std::isfinite(value) ? value : 0;
  if (v < 0) v = 0;
  int minFraction = 0;
  // In an English locale 12.34 gives "12.34", 12.5 gives "12.5", 12.004 counts as whole and gives
  // "12", and 250.7 gives "251".
  int maxFraction = v < 100 ? 1 : 0;
  if (v < 100 && !nearWhole(v)) {
    minFraction = 1;
    maxFraction = 2;
  }
  if (auto text = icuDecimal(v, language.localeIdentifier(), minFraction, maxFraction)) return *text;
  return printf1("%.1f", v);
}

std::string formatBytes(std::int64_t count) {
  if (count <= 0) return {};
  // 1610612736 bytes give "1.5 GB". One byte short of a full unit still prints as "1024 MB", and
  // anything under half a megabyte as "0 MB".
  double gib = double(count) / 1073741824.0;
  if (gib >= 1) return printf1("%.1f GB", gib);
  return printf1("%.0f MB", double(count) / 1048576.0);
}

LimitInput parseLimitInput(std::string_view raw) {
  std::string text = trimWhitespaceAndNewlines(raw);
  if (text.empty()) return {true, std::nullopt};
  std::string cleaned;
  // "1 250,5" becomes "1250.5". "1,250.5" becomes "1.250.5", whose second point stops the scan
  // below and makes the text invalid.
  for (char c : text) {
    if (c == ' ') continue;
    cleaned += c == ',' ? '.' : c;
  }
  // An optional sign, digits with at most one point, an optional exponent; nothing else
  // (strtod alone would also take "inf", "nan" and hexadecimal).
  std::size_t i = 0;
  if (i < cleaned.size() && (cleaned[i] == '+' || cleaned[i] == '-')) ++i;
  bool digits = false;
  bool point = false;
  for (; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !point) point = true;
    else break;
  }
  if (!digits) return {false, std::nullopt};
  if (i < cleaned.size() && (cleaned[i] == 'e' || cleaned[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < cleaned.size() && (cleaned[j] == '+' || cleaned[j] == '-')) ++j;
    std::size_t start = j;
    while (j < cleaned.size() && cleaned[j] >= '0' && cleaned[j] <= '9') ++j;
    // An exponent mark needs digits after it: "5e" and "5e+" are invalid.
    if (j == start) return {false, std::nullopt};
    i = j;
  }
  if (i != cleaned.size()) return {false, std::nullopt};
  double value = std::strtod(cleaned.c_str(), nullptr);
  // A minus sign passes the scan, so "-5" is turned away here, as is "1e999", which overflows to
  // infinity. "-0" is not below zero and ends as no cap.
  if (!std::isfinite(value) || value < 0) return {false, std::nullopt};
  if (value == 0) return {true, std::nullopt};
  return {true, value};
}

std::string editableNumberText(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value <= 0) return {};
  double v = *value;
  if (nearWhole(v)) {
    double whole = std::round(v);
    // Beyond the 64-bit range the whole number is printed from the double itself.
    if (whole >= 9223372036854775807.0) return printf1("%.0f", whole);
    // The bound above is 2^63 as a double, so a whole number that gets this far fits the cast.
    return std::to_string(static_cast<std::int64_t>(whole));
  }
  return printf1("%.2f", v);
}

std::string creditsText(double credits, ZarnLanguage language) {
  return formatCredits(credits, language) + " " + zarnText("cr", "kr", language);
}

}  // namespace zarn::ZarnCreditsUIFormatter
