#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/Dates.h"

namespace zarn::SearchResultParser {

// Feed dates: an RFC 3339 time stamp without fraction, else RFC 822 with a numeric
// offset or a zone abbreviation, else "yyyy-MM-dd HH:mm:ss" in the system zone (all
// read in the en_US_POSIX locale). The whole text must match; nothing else is a date.
std::optional<Date> parseFlexibleDate(std::string_view text);

// "yyyy-MM-dd" in the system locale and time zone, through one shared formatter.
std::string shortDateString(Date date);

}  // namespace zarn::SearchResultParser
