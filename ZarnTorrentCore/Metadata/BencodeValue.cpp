/*
 * Converts between bencoded bytes and a tree of values. Decoding runs through a single-use reader
 * whose one cursor moves forward: the value parser looks at the first byte and hands over to an
 * integer, string, list or dictionary parser, and the last two call it again for their contents.
 * Malformed input ends the parse by throwing, so no partial tree is returned. Encoding walks the
 * tree recursively and appends to one buffer. Decoding accepts more spellings than encoding
 * writes, such as leading zeros or unsorted keys, so a round trip need not reproduce the input.
 */
#include "ZarnTorrentCore/Metadata/BencodeValue.h"

#include <charconv>
#include <cstring>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

// Rebuilds the map because its keys change type from text to raw bytes. The argument is taken by
// value, so the values can be moved out of it.
BencodeValue BencodeValue::dictionary(std::map<std::string, BencodeValue> stringKeys) {
  Dictionary entries;
  for (auto& [key, value] : stringKeys) {
    auto view = asBytes(key);
    entries.emplace(Bytes(view.begin(), view.end()), std::move(value));
  }
  return BencodeValue(std::move(entries));
}

std::optional<std::int64_t> BencodeValue::intValue() const {
  if (auto* v = std::get_if<std::int64_t>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<std::string> BencodeValue::stringValue() const {
  if (auto* v = std::get_if<Bytes>(&storage_)) return textFromBytes(*v);
  return std::nullopt;
}

// KeyLess is transparent, so the view is compared with the stored keys directly and no temporary
// Bytes is built. The returned pointer refers into this value and lasts only as long as the entry
// does.
const BencodeValue* BencodeValue::find(ByteView key) const {
  auto* dict = std::get_if<Dictionary>(&storage_);
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

namespace {

// The result depends on the order of calls, because the old seed is shifted into the new one;
// lists holding the same items in another order therefore normally hash differently.
inline void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashBytes(const Bytes& bytes) {
  return std::hash<std::string_view>{}(asChars(bytes));
}

}  // namespace

std::size_t BencodeValue::hashValue() const {
  // Starting from the case index gives an empty list (2) and an empty dictionary (3) different
  // hashes, though neither adds anything below.
  std::size_t seed = storage_.index();
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          combine(seed, std::hash<std::int64_t>{}(payload));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          combine(seed, hashBytes(payload));
        } else if constexpr (std::is_same_v<T, List>) {
          for (const auto& item : payload) combine(seed, item.hashValue());
        } else {
          // Entries are in key order, so equal maps hash alike.
          for (const auto& [key, item] : payload) {
            combine(seed, hashBytes(key));
            combine(seed, item.hashValue());
          }
        }
      },
      storage_);
  return seed;
}

// MARK: - Decoder

namespace {

class Reader {
 public:
  explicit Reader(ByteView input) : in_(input) {}

  // Expects the cursor on the first byte of a value and leaves it just past the last one. The
  // outermost value has depth 0, so with a limit of 64 an integer inside 64 nested lists still
  // parses and one inside 65 throws. The limit bounds the recursion that hostile or broken input
  // could cause.
  BencodeValue parseValue(int depth, bool captureInfo) {
    if (depth > BencodeDecoder::maxNestingDepth) throw TorrentError::bencodeDepthExceeded();
    if (pos_ >= in_.size()) fail("Unexpected end of input at offset " + std::to_string(pos_));
    std::uint8_t byte = in_[pos_];
    switch (byte) {
      case 'd': return parseDictionary(depth, captureInfo);
      case 'l': return parseList(depth);
      case 'i': return parseInteger();
      default:
        // The digit is not consumed, since it already belongs to the string's length.
        if (byte >= '0' && byte <= '9') return BencodeValue(parseByteString());
        char hex[8];
        auto res = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(byte), 16);
        fail("Unexpected byte 0x" + std::string(hex, res.ptr) + " at offset " + std::to_string(pos_));
    }
  }

  std::size_t offset() const { return pos_; }
  const std::optional<std::pair<std::size_t, std::size_t>>& infoRange() const { return infoRange_; }

 private:
  [[noreturn]] static void fail(std::string detail) { throw TorrentError::invalidBencode(std::move(detail)); }

  bool atEnd() const { return pos_ >= in_.size(); }

  // For "i-42e" the cursor starts on "i", start is 1 and end is 4, so the token is "-42" and the
  // cursor ends at 5. Leading zeros are accepted; a value outside the signed 64-bit range fails.
  BencodeValue parseInteger() {
    ++pos_;
    std::size_t start = pos_;
    const void* found = std::memchr(in_.data() + start, 'e', in_.size() - start);
    if (!found) fail("Unterminated integer starting at " + std::to_string(start));
    std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in_.data());
    pos_ = end + 1;
    if (end == start) fail("Empty integer value");

    const char* first = reinterpret_cast<const char*>(in_.data() + start);
    const char* last = reinterpret_cast<const char*>(in_.data() + end);
    // An optional sign, then one or more digits; from_chars itself takes no "+".
    bool hasSign = *first == '+' || *first == '-';
    const char* digits = hasSign ? first + 1 : first;
    // Only "+" is skipped; "-" stays in the token so that from_chars yields a negative number.
    if (*first == '+') ++first;
    if (digits == last) fail("Malformed integer token");
    for (const char* p = digits; p != last; ++p)
      if (*p < '0' || *p > '9') fail("Malformed integer token");
    std::int64_t value = 0;
    auto res = std::from_chars(first, last, value);
    if (res.ec != std::errc() || res.ptr != last) fail("Malformed integer token");
    return BencodeValue(value);
  }

  // Reads a length, ":" and that many raw bytes, and also serves for dictionary keys, so a key
  // that is not a string fails here. With "4:spam" the length ends at offset 1, the content starts
  // at 2 and the cursor stops at 6.
  Bytes parseByteString() {
    std::size_t start = pos_;
    while (true) {
      if (atEnd()) fail("Missing ':' in byte string length");
      std::uint8_t byte = in_[pos_];
      if (byte == ':') break;
      if (byte < '0' || byte > '9') fail("Non-digit in byte string length at " + std::to_string(pos_));
      ++pos_;
    }
    const char* first = reinterpret_cast<const char*>(in_.data() + start);
    const char* last = reinterpret_cast<const char*>(in_.data() + pos_);
    std::int64_t length = 0;
    auto res = std::from_chars(first, last, length);
    // Covers a missing length, as in ":abc", and one too large for 64 bits.
    if (first == last || res.ec != std::errc() || res.ptr != last) fail("Invalid byte string length");
    ++pos_;  // past ':'
    // The length holds digits only, so it is never negative and the cast keeps its value.
    // Comparing it with the bytes left, instead of adding it to the cursor, avoids overflow, and
    // the check must precede the copy.
    if (static_cast<std::uint64_t>(length) > in_.size() - pos_)
      fail("Byte string length " + std::to_string(length) + " exceeds buffer bounds");
    Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
              in_.begin() + static_cast<std::ptrdiff_t>(pos_ + static_cast<std::size_t>(length)));
    pos_ += static_cast<std::size_t>(length);
    return out;
  }

  BencodeValue parseList(int depth) {
    ++pos_;
    // The loop condition reads a byte without a bounds check, so the end is tested here and again
    // after each item.
    if (atEnd()) fail("Unterminated list");
    BencodeValue::List items;
    while (in_[pos_] != 'e') {
      items.push_back(parseValue(depth + 1, false));
      if (atEnd()) fail("Unterminated list");
    }
    ++pos_;
    return BencodeValue(std::move(items));
  }

  // Keys may come in any order; the map sorts them. The flag is not passed on to nested values, so
  // only an "info" key of the outermost dictionary is recorded.
  BencodeValue parseDictionary(int depth, bool captureInfo) {
    static constexpr std::uint8_t kInfo[] = {'i', 'n', 'f', 'o'};
    ++pos_;
    if (atEnd()) fail("Unterminated dictionary");
    BencodeValue::Dictionary entries;
    while (in_[pos_] != 'e') {
      Bytes key = parseByteString();
      std::size_t valueStart = pos_;
      BencodeValue value = parseValue(depth + 1, false);
      // The range is half-open: in "d4:infod1:ai1eee" it is 7 to 15, covering "d1:ai1ee". A
      // repeated "info" key overwrites it, which keeps it in step with the value that wins below.
      if (captureInfo && key.size() == 4 && std::equal(key.begin(), key.end(), kInfo))
        infoRange_ = std::make_pair(valueStart, pos_);
      entries.insert_or_assign(std::move(key), std::move(value));  // the last occurrence wins
      if (atEnd()) fail("Unterminated dictionary");
    }
    ++pos_;
    return BencodeValue(std::move(entries));
  }

  ByteView in_;
  std::size_t pos_ = 0;
  std::optional<std::pair<std::size_t, std::size_t>> infoRange_;
};

}  // namespace

BencodeValue BencodeDecoder::decode(ByteView data) {
  Reader reader(data);
  return reader.parseValue(0, false);
}

// For "i5exyz" the value is 5 and three bytes are consumed, so the caller can go on at "xyz".
BencodeDecoder::PrefixResult BencodeDecoder::decodePrefix(ByteView data) {
  Reader reader(data);
  BencodeValue value = reader.parseValue(0, false);
  return {std::move(value), reader.offset()};
}

// The info bytes are copied from the input, not encoded again, because encoding could change key
// order or number spelling and with it any hash taken over them. They are absent when the
// outermost value is no dictionary or has no "info" key.
BencodeDecoder::TorrentResult BencodeDecoder::decodeTorrentWithRawInfo(ByteView data) {
  Reader reader(data);
  TorrentResult result{reader.parseValue(0, true), std::nullopt};
  if (const auto& range = reader.infoRange()) {
    result.rawInfo = Bytes(data.begin() + static_cast<std::ptrdiff_t>(range->first),
                           data.begin() + static_cast<std::ptrdiff_t>(range->second));
  }
  return result;
}

// MARK: - Encoder

namespace {

void appendDecimal(Bytes& out, std::int64_t value) {
  // The longest 64-bit value, "-9223372036854775808", takes 20 characters, and to_chars adds no
  // terminator.
  char buffer[24];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.insert(out.end(), buffer, res.ptr);
}

void appendByteString(Bytes& out, ByteView bytes) {
  appendDecimal(out, static_cast<std::int64_t>(bytes.size()));
  out.push_back(':');
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Appends to the buffer without clearing it, which lets the recursion share one. Each accessor is
// dereferenced unchecked because the switch has already matched its case. A dictionary with "a"
// set to 1 gives "d1:ai1ee", and keys come out sorted because the map iterates in KeyLess order.
void BencodeEncoder::encode(const BencodeValue& value, Bytes& out) {
  switch (value.kind()) {
    case BencodeValue::Case::integer:
      out.push_back('i');
      appendDecimal(out, *value.intValue());
      out.push_back('e');
      break;
    case BencodeValue::Case::bytes:
      appendByteString(out, *value.dataValue());
      break;
    case BencodeValue::Case::list:
      out.push_back('l');
      for (const auto& item : *value.listValue()) encode(item, out);
      out.push_back('e');
      break;
    case BencodeValue::Case::dictionary:
      out.push_back('d');
      for (const auto& [key, item] : *value.dictionaryValue()) {
        appendByteString(out, key);
        encode(item, out);
      }
      out.push_back('e');
      break;
  }
}

Bytes BencodeEncoder::encode(const BencodeValue& value) {
  Bytes out;
  encode(value, out);
  return out;
}

}  // namespace zarn
