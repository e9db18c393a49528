#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSON.h"

namespace zarn::suiterecord {

// The JSON rules every sibling status shares. Keys are the field names; dates
// are whole-second ISO 8601 text; an absent optional is left out, never null.
// Reading throws JSONDecodeError: in the strict form for any missing, null or
// mistyped required key and for a number its field cannot hold (87.5 in an
// integer field, a pid beyond 32 bits); in the tolerant form only for the two
// leading fields and for a present value of the wrong type.

// A JSON object holding the two leading fields.
Json header(Date timestamp, std::int32_t senderPID);
Date requiredDate(const Json& object, std::string_view key);
std::int32_t requiredSenderPID(const Json& object);
// Byte sums from files of other processes: a corrupt file must not overflow them.
std::int64_t saturatingSum(std::initializer_list<std::int64_t> values);

}  // namespace zarn::suiterecord
