#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

namespace zarn::SearchResultParser {

// Rows of a JSON search answer read through a user's mapping. Never fails: a path that
// does not reach an array of objects gives no rows, an unusable element is skipped.
std::vector<DiscoverTorrentItem> parseCustomJSON(ByteView data, const CustomJSONSearchMapping& mapping,
                                                 const std::string& sourceID, const std::string& sourceName,
                                                 TorrentCategory defaultCategory);

// Loose coercion of answer values (absent for a missing value). Numbers truncate toward
// zero and booleans count as 0 and 1; a trimmed string must be a whole signed decimal.
// A number outside the 64-bit range is no number.
std::optional<std::int64_t> int64Value(const Json* value);
std::optional<std::int64_t> intValue(const Json* value);
// Above 1,000,000,000 a number is seconds since 1970 (a digit string too); else a string
// is read as an RFC 3339 time stamp. A moment a Date cannot hold is no date.
std::optional<Date> dateValue(const Json* value);

}  // namespace zarn::SearchResultParser
