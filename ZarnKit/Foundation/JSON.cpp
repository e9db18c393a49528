/*
 * Writes JSON values as text and parses text back, with one nesting limit for both directions.
 * Writing walks the value recursively and appends to a single string. Parsing first scans the raw
 * text for depth, then hands it to nlohmann::json and turns that library's exceptions into
 * JSONDecodeError, so callers have one type to catch.
 */
#include "ZarnKit/Foundation/JSON.h"

#include "ZarnKit/Foundation/JSONText.h"

#include <charconv>
#include <cmath>

namespace zarn {
namespace {

void writeDouble(std::string& out, double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) throw std::invalid_argument("JSON cannot hold a non-finite number");
  // Whole numbers are written without a fraction, as the platform encoder does.
  if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
    // Below 2^53 the cast to long long is exact, so 3.0 is written as "3".
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale. It adds no NUL, so the returned end marks the length.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, res.ptr);
}

// `depth` counts the containers around `v`. The outermost has 0, so depth 511 is the 512th level
// and the last one allowed, the same count parseJSON keeps.
void write(std::string& out, const Json& v, bool pretty, int depth) {
  if (v.is_structured() && static_cast<std::size_t>(depth) >= kMaxJSONNesting) {
    throw std::invalid_argument("JSON value nests too deeply to be written");
  }
  auto newline = [&](int level) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: writeDouble(out, v.get<double>()); break;
    case Json::value_t::string: appendJSONString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      // Returns to the caller before any line break, so an empty array stays "[]" in pretty form
      // too.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write(out, e, pretty, depth + 1);
      }
      // The closing bracket goes back to the indent of the line that opened it.
      newline(depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      // std::map keeps keys in byte order already.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        appendJSONString(out, it.key());
        out += pretty ? " : " : ":";
        write(out, it.value(), pretty, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    // Neither kind has a JSON text form.
    case Json::value_t::binary:
    case Json::value_t::discarded: throw std::invalid_argument("JSON value cannot be written");
  }
}

// Whether arrays and objects nest deeper than `limit`, counted outside strings. The
// parser would build every level first; this pass stops at the first one too many.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so the quote in \" does not end the string and
      // brackets after it stay uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth; the parser is left to refuse
        // it, as it is mismatched pairs.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

std::string writeJSON(const Json& value, bool pretty) {
  std::string out;
  write(out, value, pretty, 0);
  return out;
}

Json parseJSON(std::string_view text) {
  // Must come before the parse, which would already have built the deep value.
  if (nestsDeeperThan(text, kMaxJSONNesting)) {
    throw JSONDecodeError("The data is not valid JSON: arrays and objects nest more than " +
                          std::to_string(kMaxJSONNesting) + " levels deep");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw JSONDecodeError(std::string("The data is not valid JSON: ") + e.what());
  }
}

std::optional<Json> parseJSONObject(std::string_view text) {
  try {
    auto json = parseJSON(text);
    // Valid text holding an array, a number or null falls through to nullopt, like malformed text.
    if (json.is_object()) return json;
  } catch (const JSONDecodeError&) {
  }
  return std::nullopt;
}

void json::requireObject(const Json& value, std::string_view message) {
  if (!value.is_object()) throw JSONDecodeError(std::string(message));
}

}  // namespace zarn
