/*
 * Appends text to a string as a quoted JSON string, alternating between copying a plain run and
 * escaping the one character that ended it.
 */
#include "ZarnKit/Foundation/JSONText.h"

namespace zarn {

void appendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs that need no escape are copied whole: names and paths are mostly such runs.
    const std::size_t start = i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Bytes from 0x80 up pass unchanged, so UTF-8 is copied as it is and not checked.
      if (c < 0x20 || c == '"' || c == '\\' || c == '/') break;
      ++i;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

}  // namespace zarn
