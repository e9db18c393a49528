/*
 * Finds line and trim boundaries by scanning bytes and returns views into the caller's text, so
 * the text must outlive them.
 */
#include "ZarnKit/Foundation/TextViews.h"

namespace zarn {

namespace {

// Length of the line break starting at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto c = byte(i);
  if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85) return 2;
  // These are U+2028 and U+2029 in UTF-8. The size test comes first, so a text cut inside the
  // sequence is not read past its end.
  if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

}  // namespace

std::string_view trimmedASCII(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const auto n = lineBreakAt(text, i)) {
      // Equal positions mean an empty line, which is dropped: "a\r\n\nb" has breaks of 2 and 1
      // bytes and gives "a" and "b".
      if (i > begin) lines.push_back(text.substr(begin, i - begin));
      i += n;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

}  // namespace zarn
