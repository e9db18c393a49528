#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);
// Each byte becomes the character with the same code point.
std::string latin1ToUTF8(ByteView bytes);
// Bytes as text: UTF-8 when valid, otherwise ISO Latin-1, so bytes always give text.
std::string textFromBytes(ByteView bytes);

// Trims white space and line breaks (Unicode separators, tab, LF, VT, FF, CR, NEL) at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Trims control and format characters (general categories Cc and Cf) at both ends.
std::string trimControlAndFormat(std::string_view text);
// Each control character (general category Cc) becomes `replacement`; other text, malformed
// bytes included, stays as it is.
std::string replacingControlCharacters(std::string_view text, char replacement);
// The pieces between runs of white space and line breaks (as trimmed above), none empty.
std::vector<std::string> splitAtWhitespaceAndNewlines(std::string_view text);

// Number of code points (a malformed byte counts as one).
std::size_t codePointCount(std::string_view text);

// Trims the ASCII white space of protocol text (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trimmedASCIIWhitespace(std::string_view text);

std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
// Full Unicode lower-casing in the root locale ("İ" and "É" included).
std::string unicodeLowercased(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
// Full Unicode case folding ("Straße" and "STRASSE" fold alike): the form in which
// names that differ only by case compare equal.
std::string caseFolded(std::string_view text);

// Full Unicode lower-casing, then only the letters, marks and numbers kept: the form in
// which app names are compared and sent ("Zarn Torrent-2" → "zarntorrent2").
std::string lowercasedAlphanumerics(std::string_view text);

// The first / last `count` code points (all of them when there are fewer).
std::string_view prefixCodePoints(std::string_view text, std::size_t count);
std::string_view suffixCodePoints(std::string_view text, std::size_t count);
// The first `count` user-perceived characters (extended grapheme clusters), so a cut
// never splits an accented letter or an emoji sequence.
std::string_view prefixGraphemes(std::string_view text, std::size_t count);

// A name from outside (a torrent's metadata, a plug-in's manifest) as one file name in a
// folder: "/" and control characters (NUL among them) become "_", as does a leading "-"
// (read as an option by a program handed the path); malformed UTF-8 becomes U+FFFD; the
// name is cut to at most `maxBytes` bytes between code points; an empty result, "." or
// ".." becomes `fallback`.
std::string safeFileName(std::string_view name, std::size_t maxBytes = 255, std::string_view fallback = "_");

// Decodes UTF-8, putting U+FFFD in place of each maximal ill-formed subsequence
// (no overlongs, surrogates or code points past U+10FFFF get through). The result
// equals the input exactly when the input was valid.
std::string decodeUTF8Lossy(ByteView bytes);

}  // namespace zarn
