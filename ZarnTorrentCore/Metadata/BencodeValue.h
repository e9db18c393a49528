#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// One bencoded value: integer, byte string, list or dictionary keyed by raw bytes.
class BencodeValue {
 public:
  using List = std::vector<BencodeValue>;
  // Unsigned byte order (a prefix first), which is also the order the encoder writes.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const noexcept {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
  };
  using Dictionary = std::map<Bytes, BencodeValue, KeyLess>;
  enum class Case { integer = 0, bytes = 1, list = 2, dictionary = 3 };

  BencodeValue() : storage_(std::int64_t{0}) {}
  BencodeValue(std::int64_t value) : storage_(value) {}
  BencodeValue(Bytes value) : storage_(std::move(value)) {}
  BencodeValue(List value) : storage_(std::move(value)) {}
  BencodeValue(Dictionary value) : storage_(std::move(value)) {}

  static BencodeValue integer(std::int64_t value) { return BencodeValue(value); }
  static BencodeValue bytes(ByteView value) { return BencodeValue(Bytes(value.begin(), value.end())); }
  // Text as its UTF-8 bytes.
  static BencodeValue string(std::string_view text) { return bytes(asBytes(text)); }
  static BencodeValue list(List items = {}) { return BencodeValue(std::move(items)); }
  static BencodeValue dictionary(Dictionary entries = {}) { return BencodeValue(std::move(entries)); }
  static BencodeValue dictionary(std::map<std::string, BencodeValue> stringKeys);

  Case kind() const noexcept { return static_cast<Case>(storage_.index()); }

  // Each is absent (nullopt / nullptr) for a value of another case.
  std::optional<std::int64_t> intValue() const;
  const Bytes* dataValue() const { return std::get_if<Bytes>(&storage_); }
  // UTF-8 when valid, otherwise ISO Latin-1, so a byte string always yields text.
  std::optional<std::string> stringValue() const;
  const List* listValue() const { return std::get_if<List>(&storage_); }
  const Dictionary* dictionaryValue() const { return std::get_if<Dictionary>(&storage_); }
  List* mutableList() { return std::get_if<List>(&storage_); }
  Dictionary* mutableDictionary() { return std::get_if<Dictionary>(&storage_); }

  // Dictionary lookup by the key's UTF-8 bytes / exact bytes; nullptr when missing or not a dictionary.
  const BencodeValue* operator[](std::string_view key) const { return find(asBytes(key)); }
  const BencodeValue* operator[](ByteView key) const { return find(key); }
  const BencodeValue* find(ByteView key) const;

  friend bool operator==(const BencodeValue&, const BencodeValue&) = default;

  std::size_t hashValue() const;

 private:
  std::variant<std::int64_t, Bytes, List, Dictionary> storage_;
};

class BencodeDecoder {
 public:
  static constexpr int maxNestingDepth = 64;

  struct PrefixResult {
    BencodeValue value;
    std::size_t bytesConsumed = 0;
  };
  struct TorrentResult {
    BencodeValue value;
    // The exact bytes of the top-level "info" value, as they stood in the input.
    std::optional<Bytes> rawInfo;
  };

  // Reads one value from the start; trailing bytes are ignored. Throws TorrentError.
  static BencodeValue decode(ByteView data);
  // Reads the first value and says where it ended (a dictionary followed by raw data).
  static PrefixResult decodePrefix(ByteView data);
  static TorrentResult decodeTorrentWithRawInfo(ByteView data);
};

class BencodeEncoder {
 public:
  // Canonical form: sorted keys, integers without leading zeros or "+".
  static Bytes encode(const BencodeValue& value);
  static void encode(const BencodeValue& value, Bytes& out);
};

}  // namespace zarn

template <>
struct std::hash<zarn::BencodeValue> {
  std::size_t operator()(const zarn::BencodeValue& value) const noexcept { return value.hashValue(); }
};
