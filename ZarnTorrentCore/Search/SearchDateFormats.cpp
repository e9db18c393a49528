/*
 * Reads feed dates in several notations and writes dates back as a short day string, using ICU for
 * what the ISO 8601 parser does not cover. parseFlexibleDate tries the ISO form first and then
 * each pattern in turn, and the first success wins. Parsing builds a new formatter per attempt and
 * shares nothing, while shortDateString keeps one formatter for the process behind a lock.
 */
#include "ZarnTorrentCore/Search/SearchDateFormats.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace zarn::SearchResultParser {
namespace {

// What a Date (nanoseconds in 64 bits) can hold, with a margin; ICU reaches much further.
constexpr double kMaxMillisFrom1970 = 9.2e12;

// The range is checked before the cast because converting a double that does not fit the integer
// type is undefined. The limit of 9.2e12 ms is 9.2e18 ns, just under the 64-bit maximum of about
// 9.22e18.
std::optional<Date> dateFromICU(UDate millis) {
  if (!std::isfinite(millis) || std::fabs(millis) > kMaxMillisFrom1970) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::duration<double, std::milli>(millis)));
}

std::optional<Date> parseWithPattern(const icu::UnicodeString& text, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return std::nullopt;
  // Strict parsing refuses impossible fields such as 32 January, which a lenient formatter would
  // roll over into February.
  format.setLenient(false);
  // The format takes ownership of the zone. It applies when the text names no zone of its own, as
  // with the last pattern.
  format.adoptTimeZone(icu::TimeZone::createDefault());
  icu::ParsePosition position(0);
  const UDate millis = format.parse(text, position);
  // The whole text must be consumed, as a strict formatter requires.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
  return dateFromICU(millis);
}

}  // namespace

std::optional<Date> parseFlexibleDate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto date = parseISO8601(text)) return date;
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  static constexpr std::array kPatterns = {"EEE, dd MMM yyyy HH:mm:ss Z", "EEE, dd MMM yyyy HH:mm:ss zzz",
                                           "yyyy-MM-dd HH:mm:ss"};
  for (const char* pattern : kPatterns) {
    if (auto date = parseWithPattern(unicode, pattern)) return date;
  }
  return std::nullopt;
}

// Returns an empty string if the shared formatter could not be created. That formatter takes the
// default locale and zone at the first call and does not follow later changes to them.
std::string shortDateString(Date date) {
  struct Shared {
    Shared() {
      UErrorCode status = U_ZERO_ERROR;
      format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd"), icu::Locale::getDefault(),
                                                       status);
      if (U_FAILURE(status)) format.reset();
    }
    std::mutex lock;  // an ICU formatter is not to be used by two threads at once
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  static Shared shared;  // created once, on first use
  const double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
  icu::UnicodeString out;
  {
    std::lock_guard guard(shared.lock);
    if (!shared.format) return {};
    shared.format->format(millis, out);
  }
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace zarn::SearchResultParser
