/*
 * Turns sizes, rates, durations and savings into short values for display, and quotes text for
 * CSV. Sizes and rates choose a unit by powers of 1000, then pass through one shared number
 * writer. Durations are rounded to whole seconds before being split. No state is kept between
 * calls, and negative sizes, rates and durations count as zero.
 */
#include "ZarnKit/Formatting/ZarnByteFormatter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zarn::ZarnByteFormatter {
namespace {

// Fixed-point text that never consults the locale (unlike printf).
std::string fixed(double value, int decimals, std::string_view unit) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr) + " " + std::string(unit);
}

std::int64_t roundedSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  double r = std::round(seconds);  // halves away from zero
  // 9.2e18 lies just under 2^63 (about 9.223e18), so infinities and huge values saturate here
  // instead of reaching a cast that would be undefined.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string twoDigits(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::string format(std::int64_t bytes) {
  const double n = static_cast<double>(bytes < 0 ? 0 : bytes);
  if (bytes <= 999) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  if (bytes <= 999'999) return fixed(n / 1e3, 1, "KB");
  if (bytes <= 999'999'999) return fixed(n / 1e6, 1, "MB");
  if (bytes <= 999'999'999'999) return fixed(n / 1e9, 2, "GB");
  return fixed(n / 1e12, 2, "TB");
}

std::string formatRate(double x) {
  if (std::isnan(x) || x < 0) x = 0;
  if (x < 1000) return std::to_string(static_cast<std::int64_t>(std::round(x))) + " B/s";
  if (x < 1e6) return fixed(x / 1e3, 1, "KB/s");
  if (x < 1e9) return fixed(x / 1e6, 1, "MB/s");
  return fixed(x / 1e9, 2, "GB/s");
}

std::string formatDuration(double seconds) {
  std::int64_t s = roundedSeconds(seconds);
  std::int64_t t = s < 0 ? 0 : s;
  std::int64_t hours = t / 3600, minutes = (t % 3600) / 60, secs = t % 60;
  // Hours appear only from 3600 up: 75 gives "01:15", while 3599.5 rounds to 3600 and gives
  // "1:00:00".
  if (s < 3600) return twoDigits(minutes) + ":" + twoDigits(secs);
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(secs);
}

double savingsPercent(std::int64_t original, std::int64_t optimized) {
  // Guards the division; growth yields a negative result, so 100 to 150 gives -50.
  if (original <= 0) return 0;
  return (static_cast<double>(original) - static_cast<double>(optimized)) / static_cast<double>(original) * 100.0;
}

std::string csvSafeField(std::string_view text) {
  std::string field;
  // Only the first character matters here: =1+1 is written as "'=1+1".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) field += '\'';
  for (char c : text) {
    // A quote inside a quoted CSV field is written twice.
    if (c == '"') field += '"';
    field += c;
  }
  return "\"" + field + "\"";
}

}  // namespace zarn::ZarnByteFormatter
