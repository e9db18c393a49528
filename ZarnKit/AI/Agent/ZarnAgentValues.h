#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// One JSON-like value that crosses between the model's JSON, the agent engine and
// the caller's tool executors.
class AnySendableValue {
 public:
  enum class Kind { string, number, boolean, array, object, null };
  using Array = std::vector<AnySendableValue>;
  using Object = std::map<std::string, AnySendableValue>;

  AnySendableValue() = default;  // null
  static AnySendableValue string(std::string text);
  static AnySendableValue number(double value);
  static AnySendableValue boolean(bool value);
  static AnySendableValue array(Array elements);
  static AnySendableValue object(Object members);
  static AnySendableValue null() { return {}; }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  const std::string* ifString() const { return std::get_if<std::string>(&storage_); }
  const double* ifNumber() const { return std::get_if<double>(&storage_); }
  const bool* ifBool() const { return std::get_if<bool>(&storage_); }
  const Array* ifArray() const { return std::get_if<Array>(&storage_); }
  const Object* ifObject() const { return std::get_if<Object>(&storage_); }

  // Lenient readings for tool executors: a bool or number as text, "yes"/"1"/"true"
  // as a flag, a digit string as an integer. Nothing when the value does not fit.
  std::optional<std::string> stringValue() const;
  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> intValue() const;

  // Plain JSON both ways; never fails (what does not fit reads as null).
  Json toFoundation() const;
  static AnySendableValue fromFoundation(const Json& value);

  // The tagged form, {"<case>": {"_0": payload}}, for storing the value itself.
  // Decoding throws JSONDecodeError.
  Json toTaggedJSON() const;
  static AnySendableValue fromTaggedJSON(const Json& json);

  friend bool operator==(const AnySendableValue&, const AnySendableValue&) = default;

 private:
  std::variant<std::string, double, bool, Array, Object, std::monostate> storage_{std::monostate{}};
};

using AnySendableObject = std::map<std::string, AnySendableValue>;

// A tool call the model asked for.
struct ZarnAgentToolCall {
  std::string id;
  std::string name;
  AnySendableObject arguments;
  friend bool operator==(const ZarnAgentToolCall&, const ZarnAgentToolCall&) = default;
};

// What a tool executor answers. requiresHumanAction ends the agent's turn.
struct ZarnAgentToolResult {
  bool ok = false;
  std::string output;
  bool requiresHumanAction = false;
  friend bool operator==(const ZarnAgentToolResult&, const ZarnAgentToolResult&) = default;
};

// One executed step, as the engine reports it to its caller.
struct ZarnAgentStepRecord {
  std::string id;  // UUID text
  std::string toolName;
  std::string summary;
  bool ok = false;
  Date timestamp;
  friend bool operator==(const ZarnAgentStepRecord&, const ZarnAgentStepRecord&) = default;
};

// One message of a chat screen's transcript.
struct ZarnAgentChatMessage {
  enum class Role { user, assistant };
  static std::optional<Role> roleFromRaw(std::string_view raw);
  static const char* rawValue(Role role);

  std::string id;  // UUID text
  Role role = Role::user;
  std::string text;
  std::vector<ZarnAgentStepRecord> steps;
  bool isError = false;  // error messages never go back to the model as history
  Date timestamp;
  friend bool operator==(const ZarnAgentChatMessage&, const ZarnAgentChatMessage&) = default;
};

// Record JSON: every key required; dates as seconds since 2001-01-01 UTC.
// Decoding throws JSONDecodeError.
Json toJSON(const ZarnAgentStepRecord& step);
ZarnAgentStepRecord stepRecordFromJSON(const Json& json);
Json toJSON(const ZarnAgentChatMessage& message);
ZarnAgentChatMessage chatMessageFromJSON(const Json& json);

// A tool the caller offers to the model; parameters is the JSON Schema of its arguments.
struct ZarnAgentToolDefinition {
  std::string name;
  std::string description;
  AnySendableObject parametersJSON;
  friend bool operator==(const ZarnAgentToolDefinition&, const ZarnAgentToolDefinition&) = default;

  // The OpenAI function-tool entry: {"type":"function","function":{name,description,parameters}}.
  Json toOpenAIDictionary() const;
};

}  // namespace zarn
