#include "ZarnKit/Foundation/Dates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zarn {

using namespace std::chrono;

std::string formatISO8601(Date date) {
  auto secs = floor<seconds>(date);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

namespace {
// Seconds either side of 1970 that a Date (nanoseconds in 64 bits) holds: 1677 to 2262.
constexpr std::int64_t kDateSecondsLimit = 9'223'372'035;

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<Date> parseISO8601(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::string_view zone = s.substr(19);
  int offsetMinutes = 0;
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
  // Only what a Date can hold (nanoseconds reach from 1677 to 2262); the check also
  // keeps an offset from carrying a date past the years the writer can produce.
  auto secondsSinceEpoch = tp.time_since_epoch().count();
  if (secondsSinceEpoch < -kDateSecondsLimit || secondsSinceEpoch > kDateSecondsLimit) return std::nullopt;
  return time_point_cast<Date::duration>(tp);
}

double secondsSinceReferenceDate(Date date) {
  return duration<double>(date.time_since_epoch()).count() - static_cast<double>(kReferenceDateOffset.count());
}

Date dateFromReferenceSeconds(double seconds) {
  // The value comes from files and answers: a time a Date cannot hold becomes the nearest
  // one it can, rather than overflowing in the conversion.
  constexpr auto limit = static_cast<double>(kDateSecondsLimit);
  double since1970Seconds = seconds + static_cast<double>(kReferenceDateOffset.count());
  if (std::isnan(since1970Seconds)) since1970Seconds = static_cast<double>(kReferenceDateOffset.count());
  auto since1970 = duration<double>(std::clamp(since1970Seconds, -limit, limit));
  // A double holds about microsecond precision at present-day magnitudes.
  return Date{round<microseconds>(since1970)};
}

}  // namespace zarn
