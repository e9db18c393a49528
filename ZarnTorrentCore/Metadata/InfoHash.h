#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// A torrent's identity: the 20-byte SHA-1 of its bencoded info dictionary.
class InfoHash {
 public:
  using Storage = std::array<std::uint8_t, 20>;

  InfoHash() = default;  // twenty zero bytes
  explicit InfoHash(const Storage& bytes) : bytes_(bytes) {}

  // Each throws TorrentError::invalidInfoHash.
  static InfoHash fromBytes(ByteView bytes);
  static InfoHash fromHex(std::string_view hex);        // 40 hex digits, either case, trimmed
  static InfoHash fromBase32(std::string_view base32);  // 32 Base32 characters, "=" ignored
  static InfoHash parse(std::string_view text);         // hex or Base32 by length
  static InfoHash sha1(ByteView data);

  const Storage& bytes() const noexcept { return bytes_; }
  std::string hexString() const;
  std::string description() const { return hexString(); }
  // The raw bytes as they go into an announce URL's query.
  std::string percentEncoded() const { return percentEncodeBinary(bytes_); }
  static std::string percentEncodeBinary(ByteView bytes);

  friend bool operator==(const InfoHash&, const InfoHash&) = default;
  friend auto operator<=>(const InfoHash&, const InfoHash&) = default;

 private:
  Storage bytes_{};
};

// {"bytes": "<Base64>"}; decoding checks the length like the other constructors.
void to_json(Json& json, const InfoHash& hash);
void from_json(const Json& json, InfoHash& hash);

}  // namespace zarn

template <>
struct std::hash<zarn::InfoHash> {
  std::size_t operator()(const zarn::InfoHash& hash) const noexcept {
    // The bytes are already uniformly distributed.
    std::size_t value;
    static_assert(sizeof value <= 20);
    std::memcpy(&value, hash.bytes().data(), sizeof value);
    return value;
  }
};
