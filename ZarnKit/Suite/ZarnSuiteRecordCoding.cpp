/*
 * Helpers for status records that write and read the leading timestamp and sender id, and add byte
 * counts without overflowing.
 */
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"

#include <limits>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn::suiterecord {

Json header(Date timestamp, std::int32_t senderPID) {
  return Json{{"timestamp", formatISO8601(timestamp)}, {"senderPID", senderPID}};
}

// A missing or mistyped key fails in json::required; text that is no date fails here.
Date requiredDate(const Json& object, std::string_view key) {
  auto text = json::required<std::string>(object, key);
  auto date = parseISO8601(text);
  if (!date) throw JSONDecodeError("bad date '" + text + "' under \"" + std::string(key) + "\"");
  return *date;
}

std::int32_t requiredSenderPID(const Json& object) { return json::required<std::int32_t>(object, "senderPID"); }

std::int64_t saturatingSum(std::initializer_list<std::int64_t> values) {
  std::int64_t sum = 0;
  for (auto value : values) {
    // Overflow needs two operands of the same sign, so the sign of value tells which limit was
    // passed: max + 1 stays at max.
    if (__builtin_add_overflow(sum, value, &sum))
      sum = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace zarn::suiterecord
