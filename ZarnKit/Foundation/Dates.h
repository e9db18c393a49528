#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

using Date = std::chrono::system_clock::time_point;

// ISO 8601 in UTC with whole seconds: "2024-01-31T12:00:00Z".
std::string formatISO8601(Date date);
// Accepts "Z" or a "+hh:mm" offset; fractional seconds are refused like the writer never makes them.
std::optional<Date> parseISO8601(std::string_view text);

// The settings' date form: seconds (fractional) since 2001-01-01 00:00:00 UTC.
inline constexpr std::chrono::seconds kReferenceDateOffset{978'307'200};
double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);

}  // namespace zarn
