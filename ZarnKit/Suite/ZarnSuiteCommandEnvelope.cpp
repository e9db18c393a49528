/*
 * Converts a queued command to JSON and back. Encoding writes the five required keys and then
 * hands each optional value to a helper. Decoding checks the object and its id first, then reads
 * the remaining fields in order, so the first bad field ends it with an exception and no partly
 * filled envelope escapes.
 */
#include "ZarnKit/Suite/ZarnSuiteCommandEnvelope.h"

#include <cctype>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"

namespace zarn {
namespace {

// Checks only the 8-4-4-4-12 shape: dashes at 8, 13, 18 and 23, hex digits of either case
// elsewhere.
bool isUUIDText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Without the cast, a non-ASCII byte could reach isxdigit as a negative number, which is
    // undefined behaviour.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

template <typename T>
T requiredRawValue(const Json& object, std::string_view key) {
  auto text = json::required<std::string>(object, key);
  auto value = T::fromRawValue(text);
  if (!value) throw JSONDecodeError("unknown value '" + text + "' under \"" + std::string(key) + "\"");
  return *value;
}

}  // namespace

Json ZarnSuiteCommandEnvelope::encode() const {
  // The id is written as it stands; decode() would refuse it if it were not UUID text.
  Json json{{"id", id},
            {"timestamp", formatISO8601(timestamp)},
            {"sourceApp", sourceApp},
            {"targetApp", targetApp},
            {"kind", kind}};
  json::putOptional(json, "targetPID", targetPID);
  json::putOptional(json, "targetName", targetName);
  json::putOptional(json, "payload", payload);
  return json;
}

ZarnSuiteCommandEnvelope ZarnSuiteCommandEnvelope::decode(const Json& json) {
  json::requireObject(json, "a command must be an object");
  auto id = json::required<std::string>(json, "id");
  if (!isUUIDText(id)) throw JSONDecodeError("bad command id '" + id + "'");
  // Upper-casing lets ids that differ only in letter case compare equal after decoding.
  return {
      .id = asciiUppercased(id),
      .timestamp = suiterecord::requiredDate(json, "timestamp"),
      .sourceApp = requiredRawValue<ZarnSuiteApp>(json, "sourceApp"),
      .targetApp = requiredRawValue<ZarnSuiteApp>(json, "targetApp"),
      .kind = requiredRawValue<ZarnSuiteCommandKind>(json, "kind"),
      .targetPID = json::optional<std::int32_t>(json, "targetPID"),
      .targetName = json::optional<std::string>(json, "targetName"),
      .payload = json::optional<std::string>(json, "payload"),
  };
}

}  // namespace zarn
