#pragma once

#include <string_view>
#include <vector>

namespace zarn {

// Views into a text, without copies, for the line-based formats the program reads
// (announces, headers, lists).

// ASCII white space and line breaks: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view kASCIIWhitespace = " \t\n\v\f\r";

// `text` without the given ASCII characters at either end.
std::string_view trimmedASCII(std::string_view text, std::string_view characters = kASCIIWhitespace);

// The lines of `text`, split at every line break (LF, CR, CR LF, VT, FF, NEL, LINE
// SEPARATOR, PARAGRAPH SEPARATOR); empty lines are left out.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace zarn
