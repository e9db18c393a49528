#include "ZarnKit/Foundation/Crypto.h"

#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zarn {
namespace {

// Nettle's digests: plain structs on the caller's side, no provider to look up per
// digest and no library state to set up.
template <typename Context, std::size_t N, void (*Init)(Context*), void (*Update)(Context*, std::size_t, const std::uint8_t*),
          void (*Digest)(Context*, std::size_t, std::uint8_t*)>
struct NettleDigest {
  NettleDigest() { Init(&ctx); }
  void update(ByteView data) {
    if (!data.empty()) Update(&ctx, data.size(), data.data());
  }
  // Also starts the next digest.
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    Digest(&ctx, N, out.data());
    return out;
  }
  static std::array<std::uint8_t, N> of(ByteView data) {
    NettleDigest digest;
    digest.update(data);
    return digest.finish();
  }
  Context ctx;
};

using NettleSHA1 = NettleDigest<sha1_ctx, SHA1_DIGEST_SIZE, nettle_sha1_init, nettle_sha1_update, nettle_sha1_digest>;
using NettleSHA256 =
    NettleDigest<sha256_ctx, SHA256_DIGEST_SIZE, nettle_sha256_init, nettle_sha256_update, nettle_sha256_digest>;

}  // namespace

struct SHA1Hasher::Impl : NettleSHA1 {};
SHA1Hasher::SHA1Hasher() : impl_(std::make_unique<Impl>()) {}
SHA1Hasher::~SHA1Hasher() = default;
SHA1Hasher::SHA1Hasher(SHA1Hasher&&) noexcept = default;
SHA1Hasher& SHA1Hasher::operator=(SHA1Hasher&&) noexcept = default;
void SHA1Hasher::update(ByteView data) { impl_->update(data); }
SHA1Digest SHA1Hasher::finish() { return impl_->finish(); }

struct SHA256Hasher::Impl : NettleSHA256 {};
SHA256Hasher::SHA256Hasher() : impl_(std::make_unique<Impl>()) {}
SHA256Hasher::~SHA256Hasher() = default;
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;
void SHA256Hasher::update(ByteView data) { impl_->update(data); }
SHA256Digest SHA256Hasher::finish() { return impl_->finish(); }

SHA1Digest sha1(ByteView data) { return NettleSHA1::of(data); }

SHA256Digest sha256(ByteView data) { return NettleSHA256::of(data); }

void fillSecureRandom(std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    ssize_t n = getrandom(out, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += n;
    count -= static_cast<std::size_t>(n);
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes out(count);
  fillSecureRandom(out.data(), count);
  return out;
}

std::string makeUUID() {
  auto b = secureRandomBytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace zarn
