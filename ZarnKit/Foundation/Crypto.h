#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

using SHA1Digest = std::array<std::uint8_t, 20>;
using SHA256Digest = std::array<std::uint8_t, 32>;

// Incremental hashing over OpenSSL.
class SHA1Hasher {
 public:
  SHA1Hasher();
  ~SHA1Hasher();
  SHA1Hasher(SHA1Hasher&&) noexcept;
  SHA1Hasher& operator=(SHA1Hasher&&) noexcept;
  void update(ByteView data);
  SHA1Digest finish();  // the hasher may be reused afterwards

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class SHA256Hasher {
 public:
  SHA256Hasher();
  ~SHA256Hasher();
  SHA256Hasher(SHA256Hasher&&) noexcept;
  SHA256Hasher& operator=(SHA256Hasher&&) noexcept;
  void update(ByteView data);
  SHA256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

SHA1Digest sha1(ByteView data);
SHA256Digest sha256(ByteView data);

// Cryptographically secure random bytes from getrandom(2).
Bytes secureRandomBytes(std::size_t count);
void fillSecureRandom(std::uint8_t* out, std::size_t count);
// Random version-4 UUID in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUUID();

}  // namespace zarn
