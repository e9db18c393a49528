/*
 * Builds, reads and converts AnySendableValue, and encodes the agent's records. The factories fill
 * one variant, whose index doubles as the kind. The lenient readings turn that variant into text,
 * a flag or an integer for tool code. Two JSON forms exist side by side: the plain form drops the
 * distinction between what is stored and what JSON can say, while the tagged form names the case
 * so that decoding can check it. The record functions below write and read steps and chat messages
 * key by key, and a bad record ends in JSONDecodeError through decodeFailure.
 */
#include "ZarnKit/AI/Agent/ZarnAgentValues.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

AnySendableValue AnySendableValue::string(std::string text) {
  AnySendableValue v;
  v.storage_ = std::move(text);
  return v;
}
AnySendableValue AnySendableValue::number(double value) {
  AnySendableValue v;
  v.storage_ = value;
  return v;
}
AnySendableValue AnySendableValue::boolean(bool value) {
  AnySendableValue v;
  v.storage_ = value;
  return v;
}
AnySendableValue AnySendableValue::array(Array elements) {
  AnySendableValue v;
  v.storage_ = std::move(elements);
  return v;
}
AnySendableValue AnySendableValue::object(Object members) {
  AnySendableValue v;
  v.storage_ = std::move(members);
  return v;
}

namespace {

// Whole numbers take the fixed format with no decimals and the rest take the shortest text that
// reads back as the same double, so 3.0 gives "3" and 0.1 gives "0.1". The largest double has 309
// digits before the point, which the 400 characters hold.
std::string numberText(double value) {
  std::array<char, 400> buffer{};
  if (std::isfinite(value) && value == std::trunc(value)) {
    // Negative zero compares equal to 0 but would be written as "-0" by to_chars.
    if (value == 0) return "0";  // -0.0 too
    // Whole numbers in plain digits, never with an exponent (1e15 → 1000000000000000).
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 0);
    if (ec == std::errc()) return std::string(buffer.data(), end);
  }
  // Infinities and NaN also come here and give "inf" or "nan" rather than nothing.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string();
}

// Reads one optional sign and then ASCII digits only, so "+42" gives 42, while "", "-", " 42",
// "4.0" and numbers outside 64 bits give nothing.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Without this check "+-5" would lose its plus and then parse as -5, because from_chars takes a
  // minus sign itself.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so the most negative value still fits.
  std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // A result out of range is reported in ec; the end test makes sure that the whole text was used.
  if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// Indexed by the variant's position, so the order must match both Kind and the alternatives of
// storage_. The third name is "bool" although the enumerator is boolean; the name is what stored
// JSON carries, so changing one makes older data undecodable.
constexpr std::array<std::string_view, 6> kCaseNames{"string", "number", "bool", "array", "object", "null"};

[[noreturn]] void decodeFailure(const std::string& message) { throw JSONDecodeError(message); }

}  // namespace

// Numbers go through numberText, so 5.0 reads as "5". Arrays, objects and null have no text
// reading.
std::optional<std::string> AnySendableValue::stringValue() const {
  if (auto* s = ifString()) return *s;
  if (auto* b = ifBool()) return std::string(*b ? "true" : "false");
  if (auto* n = ifNumber()) return numberText(*n);
  return std::nullopt;
}

// A string gives an answer whatever it holds: "YES" is true, and "no", "" or "maybe" are false. A
// number gives nothing, even 1, though the string "1" is true.
std::optional<bool> AnySendableValue::boolValue() const {
  if (auto* b = ifBool()) return *b;
  if (auto* s = ifString()) {
    std::string lower = unicodeLowercased(*s);
    return lower == "true" || lower == "1" || lower == "yes";
  }
  return std::nullopt;
}

// A number loses its fraction toward zero, so 3.9 gives 3 and -3.9 gives -3. A string is held to
// stricter rules: "3.9" gives nothing.
std::optional<std::int64_t> AnySendableValue::intValue() const {
  if (auto* n = ifNumber()) {
    double t = std::trunc(*n);
    // 2^63 is exactly representable; anything at or past it (or NaN) does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Doubles near 2^63 are more than 1 apart, so -kLimit - 1 rounds back to -kLimit and the lower
    // test excludes -2^63 itself. The equality test inside the branch brings that one value back;
    // NaN fails both and gives nothing.
    if (!(t > -kLimit - 1 && t < kLimit)) {
      if (t == -kLimit) return std::numeric_limits<std::int64_t>::min();
      return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
  }
  if (auto* s = ifString()) return parseSignedDecimal(*s);
  return std::nullopt;
}

// Recurses through arrays and objects. The pointers need no null test, since kind() and the
// accessors read the same variant index.
Json AnySendableValue::toFoundation() const {
  switch (kind()) {
    case Kind::string: return *ifString();
    case Kind::number: return *ifNumber();
    case Kind::boolean: return *ifBool();
    case Kind::array: {
      Json out = Json::array();
      for (const auto& element : *ifArray()) out.push_back(element.toFoundation());
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      for (const auto& [key, value] : *ifObject()) out[key] = value.toFoundation();
      return out;
    }
    case Kind::null: break;
  }
  return nullptr;
}

// Every number becomes a double, so integers beyond 2^53 may be rounded to a neighbour.
AnySendableValue AnySendableValue::fromFoundation(const Json& value) {
  if (value.is_string()) return string(value.get<std::string>());
  if (value.is_boolean()) return boolean(value.get<bool>());
  if (value.is_number_integer()) {
    // Unsigned values are read as unsigned first, because one above the signed maximum would turn
    // negative if read as int64.
    return number(value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                             : static_cast<double>(value.get<std::int64_t>()));
  }
  if (value.is_number_float()) return number(value.get<double>());
  if (value.is_array()) {
    Array elements;
    elements.reserve(value.size());
    for (const auto& element : value) elements.push_back(fromFoundation(element));
    return array(std::move(elements));
  }
  if (value.is_object()) {
    Object members;
    for (const auto& [key, member] : value.items()) members.emplace(key, fromFoundation(member));
    return object(std::move(members));
  }
  // Reached by JSON null and by any kind that the tests above do not name.
  return null();
}

// Nested values are tagged too, so an array holding true becomes {"array": {"_0": [{"bool": {"_0":
// true}}]}}. Null has no payload and becomes {"null": {}}.
Json AnySendableValue::toTaggedJSON() const {
  const std::string name(kCaseNames[storage_.index()]);
  Json payload = Json::object();
  switch (kind()) {
    case Kind::string: payload["_0"] = *ifString(); break;
    case Kind::number: payload["_0"] = *ifNumber(); break;
    case Kind::boolean: payload["_0"] = *ifBool(); break;
    case Kind::array: {
      Json elements = Json::array();
      for (const auto& element : *ifArray()) elements.push_back(element.toTaggedJSON());
      payload["_0"] = std::move(elements);
      break;
    }
    case Kind::object: {
      Json members = Json::object();
      for (const auto& [key, value] : *ifObject()) members[key] = value.toTaggedJSON();
      payload["_0"] = std::move(members);
      break;
    }
    case Kind::null: break;
  }
  return Json{{name, std::move(payload)}};
}

// Exactly one known case name must be present: none or two of them fail, while unknown keys beside
// it are ignored. Children are decoded by the same function, so one bad element deep inside
// rejects the whole value.
AnySendableValue AnySendableValue::fromTaggedJSON(const Json& json) {
  if (!json.is_object()) decodeFailure("Expected to decode a dictionary but found another value.");
  std::optional<std::size_t> found;
  int count = 0;
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    if (json.contains(std::string(kCaseNames[i]))) {
      found = i;
      ++count;
    }
  }
  if (count != 1) decodeFailure("Invalid number of keys found, expected one.");
  const Json& inner = json.at(std::string(kCaseNames[*found]));
  if (!inner.is_object()) decodeFailure("Expected to decode a dictionary but found another value.");
  // Decided before the lookup of "_0", because the null case is written with an empty object.
  if (static_cast<Kind>(*found) == Kind::null) return null();
  auto it = inner.find("_0");
  if (it == inner.end()) decodeFailure("No value associated with key \"_0\".");
  const Json& payload = *it;
  // A payload of the wrong type breaks out of the switch to the shared failure below, which names
  // the expected case.
  switch (static_cast<Kind>(*found)) {
    case Kind::string:
      if (!payload.is_string()) break;
      return string(payload.get<std::string>());
    case Kind::number:
      if (!payload.is_number()) break;
      return number(payload.get<double>());
    case Kind::boolean:
      if (!payload.is_boolean()) break;
      return boolean(payload.get<bool>());
    case Kind::array: {
      if (!payload.is_array()) break;
      Array elements;
      for (const auto& element : payload) elements.push_back(fromTaggedJSON(element));
      return array(std::move(elements));
    }
    case Kind::object: {
      if (!payload.is_object()) break;
      Object members;
      for (const auto& [key, value] : payload.items()) members.emplace(key, fromTaggedJSON(value));
      return object(std::move(members));
    }
    case Kind::null: break;
  }
  decodeFailure("Expected a " + std::string(kCaseNames[*found]) + " payload under \"_0\".");
}

// The match is exact and case-sensitive, so "User" gives nothing. These words are the stored form
// and must agree with rawValue.
std::optional<ZarnAgentChatMessage::Role> ZarnAgentChatMessage::roleFromRaw(std::string_view raw) {
  if (raw == "user") return Role::user;
  if (raw == "assistant") return Role::assistant;
  return std::nullopt;
}

const char* ZarnAgentChatMessage::rawValue(Role role) { return role == Role::user ? "user" : "assistant"; }

Json toJSON(const ZarnAgentStepRecord& step) {
  return Json{{"id", step.id},
              {"toolName", step.toolName},
              {"summary", step.summary},
              {"ok", step.ok},
              {"timestamp", secondsSinceReferenceDate(step.timestamp)}};
}

// The initializer is positional, so its order must follow the members of the struct. Braces
// evaluate left to right, which makes the first bad key in this order the one that is reported.
ZarnAgentStepRecord stepRecordFromJSON(const Json& json) {
  if (!json.is_object()) decodeFailure("Expected a step record object.");
  return ZarnAgentStepRecord{json::required<std::string>(json, "id"), json::required<std::string>(json, "toolName"),
                             json::required<std::string>(json, "summary"), json::required<bool>(json, "ok"),
                             dateFromReferenceSeconds(json::required<double>(json, "timestamp"))};
}

Json toJSON(const ZarnAgentChatMessage& message) {
  Json steps = Json::array();
  for (const auto& step : message.steps) steps.push_back(toJSON(step));
  return Json{{"id", message.id},
              {"role", ZarnAgentChatMessage::rawValue(message.role)},
              {"text", message.text},
              {"steps", std::move(steps)},
              {"isError", message.isError},
              {"timestamp", secondsSinceReferenceDate(message.timestamp)}};
}

// Fills the message in key order and stops at the first problem, so a caller gets either a
// complete message or an exception.
ZarnAgentChatMessage chatMessageFromJSON(const Json& json) {
  if (!json.is_object()) decodeFailure("Expected a chat message object.");
  ZarnAgentChatMessage message;
  message.id = json::required<std::string>(json, "id");
  auto role = ZarnAgentChatMessage::roleFromRaw(json::required<std::string>(json, "role"));
  if (!role) decodeFailure("Cannot initialize Role from invalid String value.");
  message.role = *role;
  message.text = json::required<std::string>(json, "text");
  // A missing key is replaced by a null Json, which the reference keeps alive, so it fails the
  // array test in the same way as a wrong type.
  const Json& steps = json.contains("steps") ? json.at("steps") : Json();
  if (!steps.is_array()) decodeFailure("Expected \"steps\" to be an array.");
  for (const auto& step : steps) message.steps.push_back(stepRecordFromJSON(step));
  message.isError = json::required<bool>(json, "isError");
  message.timestamp = dateFromReferenceSeconds(json::required<double>(json, "timestamp"));
  return message;
}

// Parameters are written in the plain form, without case tags, since the model expects ordinary
// JSON Schema. With no parameters the key is still present as {}.
Json ZarnAgentToolDefinition::toOpenAIDictionary() const {
  Json parameters = Json::object();
  for (const auto& [key, value] : parametersJSON) parameters[key] = value.toFoundation();
  return Json{{"type", "function"},
              {"function", Json{{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

}  // namespace zarn
