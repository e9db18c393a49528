#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view asChars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Lower-case hex; decoding accepts either case and refuses odd lengths.
std::string hexEncode(ByteView bytes);
std::optional<Bytes> hexDecode(std::string_view text);

// RFC 4648 Base64 with padding; decoding refuses bad characters and bad padding.
std::string base64Encode(ByteView bytes);
std::optional<Bytes> base64Decode(std::string_view text);

// RFC 4648 Base32 (upper case, padded); decoding accepts lower case and missing padding.
std::string base32Encode(ByteView bytes, bool pad = true);
std::optional<Bytes> base32Decode(std::string_view text);

// RFC 3986 percent-encoding with the usual named sets of characters left as they are.
enum class PercentSet {
  unreserved,     // ALPHA DIGIT - . _ ~
  queryAllowed,   // what may stand in a URL query
  pathAllowed,    // what may stand in a URL path
  fragmentAllowed,
  hostAllowed,
  userAllowed,
  passwordAllowed,
};
std::string percentEncode(std::string_view text, PercentSet allowed);
std::string percentEncodeBytes(ByteView bytes, PercentSet allowed);
// Decodes %XX escapes (and nothing else); nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace zarn
