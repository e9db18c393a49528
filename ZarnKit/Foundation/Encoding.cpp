/*
 * Turns bytes into hex, Base64, Base32 and percent-escaped text and back. The encoders cannot
 * refuse input; the decoders return nullopt at the first character or length they do not accept,
 * so a caller never sees a partial result. Hex and percent decoding share one digit lookup that
 * takes either case. The functions keep no state between calls.
 */
#include "ZarnKit/Foundation/Encoding.h"

#include <array>
#include <cstring>

namespace zarn {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Returns -1 for anything but a hex digit, which the decoders test for before they combine two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters and digits pass in every set, and the switch adds the punctuation. "%" is in no set, so
// it is itself escaped and decoding gives back the original text.
bool allowedIn(unsigned char c, PercentSet set) {
  if (isAlnum(c)) return true;
  const char* extra = "";
  switch (set) {
    case PercentSet::unreserved: extra = "-._~"; break;
    case PercentSet::queryAllowed: extra = "!$&'()*+,-./:;=?@_~"; break;
    case PercentSet::pathAllowed: extra = "!$&'()*+,-./:=@_~"; break;
    case PercentSet::fragmentAllowed: extra = "!$&'()*+,-./:;=?@_~"; break;
    case PercentSet::hostAllowed: extra = "!$&'()*+,-.:;=[]_~"; break;
    case PercentSet::userAllowed:
    case PercentSet::passwordAllowed: extra = "!$&'()*+,-.;=_~"; break;
  }
  // strchr also finds the string's terminating NUL, so without the first test a zero byte would
  // pass unescaped.
  return c != 0 && std::strchr(extra, c) != nullptr;
}

}  // namespace

std::string hexEncode(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kHexLower[b >> 4]);
    out.push_back(kHexLower[b & 0xF]);
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The shift binds tighter than the "or": "a5" gives 10 << 4 | 5, which is 165.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups of three bytes, four characters each: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes from the top: "Man" is 0x4D616E, the
    // indexes 19, 22, 5, 46, so "TWFu".
    std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out.push_back(kBase64[n >> 18 & 63]);
    out.push_back(kBase64[n >> 12 & 63]);
    out.push_back(kBase64[n >> 6 & 63]);
    out.push_back(kBase64[n & 63]);
  }
  // One or two bytes remain; the missing ones count as zero bits and "=" fills the group: "M"
  // alone gives "TQ==".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(kBase64[n >> 18 & 63]);
    out.push_back(kBase64[n >> 12 & 63]);
    out.push_back(rest == 2 ? kBase64[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64[i])] = i;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only as the third or fourth character of the last group. Elsewhere "="
      // falls through to the table, where it is -1 and refused.
      if (c == '=' && last && j >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      int v = table[static_cast<unsigned char>(c)];
      // Once padding has begun no symbol may follow, so "TQ=A" is refused.
      if (v < 0 || pad) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string base32Encode(ByteView bytes, bool pad) {
  std::string out;
  // Old bits are never cleared: they move up and out of the buffer, and only the lowest `bits`
  // bits are still to be written.
  std::uint64_t buffer = 0;
  int bits = 0;
  for (auto b : bytes) {
    buffer = buffer << 8 | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32[buffer >> (bits - 5) & 31]);
      bits -= 5;
    }
  }
  // The last bits are filled with zeros on the right: "f" (01100110) gives 01100 and 11000, so
  // "MY" before padding.
  if (bits > 0) out.push_back(kBase32[buffer << (5 - bits) & 31]);
  if (pad)
    while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

std::optional<Bytes> base32Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Only lengths a real encoding can produce: 0, 2, 4, 5 or 7 symbols in the last group.
  switch (text.size() % 8) {
    // One symbol holds less than a byte; three or six hold no more whole bytes than two or five.
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  Bytes out;
  std::uint64_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    buffer = buffer << 5 | static_cast<std::uint64_t>(v);
    bits += 5;
    if (bits >= 8) {
      // The cast keeps eight bits and so drops older ones still in the buffer.
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

// Works byte by byte, so a UTF-8 character outside ASCII becomes several escapes: C3 A9 gives
// "%C3%A9".
std::string percentEncodeBytes(ByteView bytes, PercentSet allowed) {
  std::string out;
  out.reserve(bytes.size());
  for (auto c : bytes) {
    if (allowedIn(c, allowed)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0xF]);
    }
  }
  return out;
}

std::string percentEncode(std::string_view text, PercentSet allowed) {
  return percentEncodeBytes(asBytes(text), allowed);
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" at index 0 needs a size of at least 3.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zarn
