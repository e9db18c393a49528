/*
 * Walks, trims, cuts and maps UTF-8 text. Most walks step with decodeAt, which moves at least one
 * byte even on malformed input, so their loops end on any bytes. Backward walks use startOfLast,
 * which checks its guess with the same decoder. Case mapping of non-ASCII text goes through ICU's
 * UTF-16 strings, and grapheme cuts through its break iterator. Lossy decoding has its own
 * scanner, because it must know how long a broken sequence is, not just that it is broken.
 */
#include "ZarnKit/Foundation/Unicode.h"

#include "ZarnKit/Foundation/TextViews.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <optional>

namespace zarn {

namespace {

// Decodes the code point at text[i]; advances i past it. nullopt (and one byte) when malformed.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need;
  char32_t cp;
  char32_t minimum;
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // fall to the malformed case along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // The lead byte counts among the bytes left: with need 2 and 2 bytes left, the last one is
  // missing. Comparing the remainder also keeps the reads below inside the text.
  if (text.size() - i <= need) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 has the right shape but decodes to 0, below
  // 0x800. Surrogates are no characters in UTF-8 either.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += need + 1;
  return cp;
}

// Decodes the code point that ends just before text[end]; returns its start.
std::size_t startOfLast(std::string_view text, std::size_t end) {
  // Needs end > 0. It steps back over at most three continuation bytes, as a sequence has at most
  // four bytes.
  std::size_t start = end - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  std::size_t probe = start;
  // The sequence found must end exactly at `end`. For "a" followed by a stray 80, the walk reaches
  // "a", whose decoding stops one byte short, so the stray byte is returned as a unit of its own.
  if (decodeAt(text, probe) && probe == end) return start;
  return end - 1;
}

// Trims the front first, then the back no further than the front's stop. A malformed byte matches
// nothing, so it ends the trimming at its side and stays in the result.
template <typename Predicate>
std::string trimWhere(std::string_view text, Predicate matches) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto cp = decodeAt(text, next);
    if (!cp || !matches(*cp)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = startOfLast(text, end);
    std::size_t probe = start;
    auto cp = decodeAt(text, probe);
    if (!cp || probe != end || !matches(*cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool isWhitespaceOrNewline(char32_t c) {
  // Tab to CR and NEL have the control category in Unicode, so the category test below would miss
  // them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControlOrFormat(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!decodeAt(text, i)) return false;
  }
  return true;
}

// A Latin-1 byte is the code point of the same number, so from 0x80 on it takes two UTF-8 bytes:
// E9 becomes C3 A9. That bounds the output at twice the input.
std::string latin1ToUTF8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// One malformed sequence makes the whole input read as Latin-1, valid UTF-8 parts included. Every
// byte has a Latin-1 meaning, so this fallback cannot fail.
std::string textFromBytes(ByteView bytes) {
  auto chars = asChars(bytes);
  if (isValidUTF8(chars)) return std::string(chars);
  return latin1ToUTF8(bytes);
}

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimWhere(text, isWhitespaceOrNewline); }

std::string trimControlAndFormat(std::string_view text) { return trimWhere(text, isControlOrFormat); }

std::string replacingControlCharacters(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    auto cp = decodeAt(text, i);
    // Malformed bytes are copied unchanged. The replacement is a single byte, so it must be ASCII
    // for valid text to stay valid.
    if (cp && u_charType(static_cast<UChar32>(*cp)) == U_CONTROL_CHAR) out.push_back(replacement);
    else out.append(text.substr(start, i - start));
  }
  return out;
}

std::string safeFileName(std::string_view name, std::size_t maxBytes, std::string_view fallback) {
  // Decoding comes first, so the cut below works on valid UTF-8 and can find character starts by
  // their bytes.
  std::string out = replacingControlCharacters(decodeUTF8Lossy(asBytes(name)), '_');
  std::replace(out.begin(), out.end(), '/', '_');
  if (!out.empty() && out.front() == '-') out.front() = '_';
  if (out.size() > maxBytes) {
    // out[cut] is the first byte dropped, and it must begin a character. With a limit of 2, "a"
    // followed by C3 A9 starts at A9, steps back to C3 and keeps just "a".
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Checked last, since the cut itself can leave nothing or only dots. The fallback is returned as
  // given, without the replacements or the limit.
  if (out.empty() || out == "." || out == "..") return std::string(fallback);
  return out;
}

std::vector<std::string> splitAtWhitespaceAndNewlines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    auto cp = decodeAt(text, i);
    if (cp && isWhitespaceOrNewline(*cp)) {
      // Adjacent separators leave no text between them and add no piece, so the result holds no
      // empty strings.
      if (at > start) pieces.emplace_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size()) {
    // The result is ignored on purpose: each malformed byte counts as one.
    decodeAt(text, i);
    ++count;
  }
  return count;
}

std::string_view trimmedASCIIWhitespace(std::string_view text) { return trimmedASCII(text); }

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lowercasedAlphanumerics(std::string_view text) {
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  // Letters, marks and numbers are kept, so combining accents survive: "Foo-Bar 2" gives
  // "foobar2".
  constexpr std::uint32_t kAlphanumeric = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  for (std::int32_t i = 0; i < lowered.length();) {
    UChar32 c = lowered.char32At(i);
    if (U_GET_GC_MASK(c) & kAlphanumeric) kept.append(c);
    // A code point above U+FFFF takes two UTF-16 units, and stepping by one would read its second
    // half again.
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string unicodeLowercased(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return asciiLowercased(text);
  }
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  lowered.toLower(icu::Locale::getRoot());
  std::string out;
  lowered.toUTF8String(out);
  return out;
}

std::string caseFolded(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return asciiLowercased(text);
  }
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // Full folding can change the length: ß becomes "ss". The result is meant for comparing, not for
  // display.
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLowercased(a) == asciiLowercased(b);
}

std::string_view prefixCodePoints(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size() && count > 0; --count) {
    // An ASCII byte is a code point of its own (hashes and most names): no decoding.
    if (static_cast<unsigned char>(text[i]) < 0x80) ++i;
    else decodeAt(text, i);
  }
  return text.substr(0, i);
}

std::string_view prefixGraphemes(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  if (text.size() <= count) return text;  // never more characters than bytes
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    utext_close(utext);
    return prefixCodePoints(text, count);
  }
  // The iterator reads the UTF-8 through the UText, so its positions are byte offsets and can cut
  // `text` directly.
  breaks->setText(utext, status);
  std::int32_t end = 0;
  for (std::size_t n = 0; n < count; ++n) {
    std::int32_t next = breaks->next();
    // The text has fewer graphemes than asked for, so all of it is returned.
    if (next == icu::BreakIterator::DONE) {
      end = static_cast<std::int32_t>(text.size());
      break;
    }
    end = next;
  }
  breaks.reset();
  utext_close(utext);
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view suffixCodePoints(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  // Malformed bytes count one each, and a count beyond the text's length returns the whole text.
  for (; start > 0 && count > 0; --count) start = startOfLast(text, start);
  return text.substr(start);
}

namespace {

// Length of the well-formed sequence starting at `i`, or of the maximal
// ill-formed prefix as a negative number (at least one byte).
int maximalSequenceAt(ByteView b, std::size_t i) {
  const std::uint8_t lead = b[i];
  if (lead < 0x80) return 1;
  int need = 0;
  // Only the second byte has narrower limits. After E0 and F0 they shut out overlong forms, after
  // ED surrogates, and after F4 values past U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= b.size()) return -k;
    const std::uint8_t c = b[i + k];
    // k is the lead plus the continuation bytes accepted so far. For E2 82 41 the check fails at k
    // = 2 and returns -2, leaving 41 to be read afresh as "A".
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

std::string decodeUTF8Lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = maximalSequenceAt(bytes, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      // One U+FFFD stands for the whole broken prefix. It takes three bytes, so the output can
      // outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace zarn
