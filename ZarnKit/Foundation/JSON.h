#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// Arrays and objects nest at most this deep. Deeper text is malformed for
// parseJSON (outside answers could otherwise cost memory and time without bound),
// and writeJSON refuses a deeper value rather than recursing without end.
inline constexpr std::size_t kMaxJSONNesting = 512;

// The one writer for every state file: two-space indent, `"key" : value`, keys in
// byte order, "/" escaped as "\/", no trailing newline. Compact form for wire use.
// Throws std::invalid_argument for a non-finite number or nesting past kMaxJSONNesting.
std::string writeJSON(const Json& value, bool pretty = true);

// Parses text; throws JSONDecodeError on malformed input, nesting past kMaxJSONNesting included.
Json parseJSON(std::string_view text);

struct JSONDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The object `text` holds; nothing for malformed text or any other value.
std::optional<Json> parseJSONObject(std::string_view text);

// Decoding helpers that tell a missing key from a value of the wrong type.
namespace json {

// Key must be present and of type T.
template <typename T>
T required(const Json& object, std::string_view key);
// Missing or null → nullopt; present with a wrong type → JSONDecodeError.
template <typename T>
std::optional<T> optional(const Json& object, std::string_view key);
// Missing or null → fallback; present with a wrong type → JSONDecodeError.
template <typename T>
T defaulted(const Json& object, std::string_view key, T fallback);
// Missing, null or of a wrong type → fallback.
template <typename T>
T lenient(const Json& object, std::string_view key, T fallback);

// Converts with the same type rules as the helpers above (no silent number/string coercion).
template <typename T>
bool tryGet(const Json& value, T& out);

// Anything but an object (null included) → JSONDecodeError with `message` as its text.
void requireObject(const Json& value, std::string_view message);
// Puts the value under `key` when there is one; an absent optional is left out, never null.
template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value);

}  // namespace json
}  // namespace zarn

#include "ZarnKit/Foundation/JSONInl.h"
