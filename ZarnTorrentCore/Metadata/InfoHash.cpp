/*
 * Builds 20-byte info hashes from raw bytes, hex, Base32 or JSON, and writes them back as hex,
 * percent-encoded text or JSON. Text input is trimmed and its length picks the decoder; each
 * decoder then checks the characters itself. Input of the wrong length or alphabet throws, so a
 * hash is only ever built from a full 20 bytes.
 */
#include "ZarnTorrentCore/Metadata/InfoHash.h"

#include <algorithm>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

// Knows lower-case letters only, so the caller must lower the text first; -1 marks anything else.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

InfoHash InfoHash::fromBytes(ByteView bytes) {
  if (bytes.size() != 20)
    throw TorrentError::invalidInfoHash("Expected 20 bytes, got " + std::to_string(bytes.size()));
  Storage storage;
  std::copy(bytes.begin(), bytes.end(), storage.begin());
  return InfoHash(storage);
}

InfoHash InfoHash::fromHex(std::string_view hex) {
  std::string text = asciiLowercased(trimWhitespaceAndNewlines(hex));
  if (codePointCount(text) != 40) throw TorrentError::invalidInfoHash("Hex string must be 40 characters");
  // Forty characters that take more than 40 bytes must include a non-ASCII one. Past this check,
  // indexing by byte is the same as indexing by character.
  if (text.size() != 40) throw TorrentError::invalidInfoHash("Non-hex characters in '" + std::string(hex) + "'");
  Storage storage;
  for (std::size_t i = 0; i < 20; ++i) {
    int high = hexDigit(text[2 * i]);
    int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0)
      throw TorrentError::invalidInfoHash("Non-hex characters in '" + std::string(hex) + "'");
    storage[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return InfoHash(storage);
}

// Each character carries 5 bits, so 32 of them give 160 bits, exactly 20 bytes with none left
// over.
InfoHash InfoHash::fromBase32(std::string_view base32) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text = asciiUppercased(trimWhitespaceAndNewlines(base32));
  std::erase(text, '=');
  if (codePointCount(text) != 32) throw TorrentError::invalidInfoHash("Base32 info_hash must be 32 characters");
  Storage storage{};
  std::size_t produced = 0;
  std::uint32_t accumulator = 0;
  int pending = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto position = alphabet.find(text[i]);
    if (position == std::string_view::npos) {
      // Name the whole character even when it is not ASCII.
      std::size_t end = i + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      throw TorrentError::invalidInfoHash("Invalid Base32 character '" + text.substr(i, end - i) + "'");
    }
    accumulator = (accumulator << 5) | static_cast<std::uint32_t>(position);
    pending += 5;
    // A byte is written as soon as 8 bits are waiting, and the rest stay for the next one. "MF" is
    // 12 then 5: the accumulator holds 389 with 10 bits pending, 97 is stored, and the low 2 bits,
    // value 1, remain.
    if (pending >= 8) {
      pending -= 8;
      storage[produced++] = static_cast<std::uint8_t>(accumulator >> pending);
      accumulator &= (1u << pending) - 1;
    }
  }
  return InfoHash(storage);
}

InfoHash InfoHash::parse(std::string_view text) {
  std::string trimmed = trimWhitespaceAndNewlines(text);
  // Characters are counted, not bytes, so non-ASCII text of the right length reaches a decoder and
  // gets its more precise error.
  std::size_t count = codePointCount(trimmed);
  if (count == 40) return fromHex(trimmed);
  if (count == 32) return fromBase32(trimmed);
  throw TorrentError::invalidInfoHash(std::string(text));
}

InfoHash InfoHash::sha1(ByteView data) { return InfoHash(zarn::sha1(data)); }

std::string InfoHash::hexString() const { return hexEncode(bytes_); }

std::string InfoHash::percentEncodeBinary(ByteView bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Reserves for the worst case, in which every byte becomes three characters. Byte 0x61 stays
  // "a", while 0x1F becomes "%1F".
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    bool unreserved = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0xF]);
    }
  }
  return out;
}

void to_json(Json& json, const InfoHash& hash) { json = Json{{"bytes", base64Encode(hash.bytes())}}; }

void from_json(const Json& json, InfoHash& hash) {
  auto text = json::required<std::string>(json, "bytes");
  auto bytes = base64Decode(text);
  if (!bytes) throw JSONDecodeError("Wrong type for key \"bytes\"");
  // Assigned last, so the target keeps its old value when the text is not Base64 or does not
  // decode to 20 bytes.
  hash = InfoHash::fromBytes(*bytes);
}

}  // namespace zarn
