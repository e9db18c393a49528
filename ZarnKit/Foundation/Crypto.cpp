/*
 * Provides SHA-1 and SHA-256, incrementally or in one call, plus random bytes and UUIDs from the
 * kernel's generator. One template holds the hashing logic for both algorithms, and the hasher
 * classes forward to it through a private Impl. The one-call functions use the same template on
 * the stack, without the Impl allocation.
 */
#include "ZarnKit/Foundation/Crypto.h"

// The digest functions themselves, without EVP: EVP's first fetch of a digest builds
// the provider's whole digest table, which keeps a further 0.2 MiB of the library
// resident, and every EVP_DigestInit_ex looks the digest up again.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zarn {
namespace {

// The OpenSSL functions are template arguments, so each algorithm is bound at compile time. The
// context is initialised on construction and again after each finish, so update is valid at any
// point between.
template <typename Context, std::size_t N, int (*Init)(Context*), int (*Update)(Context*, const void*, std::size_t),
          int (*Final)(unsigned char*, Context*)>
struct Digest {
  Digest() { Init(&ctx); }
  void update(ByteView data) {
    if (!data.empty()) Update(&ctx, data.data(), data.size());
  }
  // Also starts the next digest.
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    Final(out.data(), &ctx);
    Init(&ctx);
    return out;
  }
  static std::array<std::uint8_t, N> of(ByteView data) {
    Digest digest;
    digest.update(data);
    return digest.finish();
  }
  Context ctx;
};

using SHA1Digester = Digest<SHA_CTX, SHA_DIGEST_LENGTH, SHA1_Init, SHA1_Update, SHA1_Final>;
using SHA256Digester = Digest<SHA256_CTX, SHA256_DIGEST_LENGTH, SHA256_Init, SHA256_Update, SHA256_Final>;

}  // namespace

// Deriving from the digester here keeps OpenSSL's types out of the header.
struct SHA1Hasher::Impl : SHA1Digester {};
SHA1Hasher::SHA1Hasher() : impl_(std::make_unique<Impl>()) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Impl to delete
// it.
SHA1Hasher::~SHA1Hasher() = default;
// Moving leaves the source with a null impl_; assign a new hasher to it before calling update or
// finish.
SHA1Hasher::SHA1Hasher(SHA1Hasher&&) noexcept = default;
SHA1Hasher& SHA1Hasher::operator=(SHA1Hasher&&) noexcept = default;
void SHA1Hasher::update(ByteView data) { impl_->update(data); }
SHA1Digest SHA1Hasher::finish() { return impl_->finish(); }

struct SHA256Hasher::Impl : SHA256Digester {};
SHA256Hasher::SHA256Hasher() : impl_(std::make_unique<Impl>()) {}
SHA256Hasher::~SHA256Hasher() = default;
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;
void SHA256Hasher::update(ByteView data) { impl_->update(data); }
SHA256Digest SHA256Hasher::finish() { return impl_->finish(); }

SHA1Digest sha1(ByteView data) { return SHA1Digester::of(data); }

SHA256Digest sha256(ByteView data) { return SHA256Digester::of(data); }

void fillSecureRandom(std::uint8_t* out, std::size_t count) {
  // getrandom may return fewer bytes than requested or be interrupted by a signal, so the loop
  // goes on until count reaches zero.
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
  // The high four bits become the version, 4, and the top two bits of byte 8 become the variant:
  // 0xFF turns into 0x4F here and 0xBF there. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace zarn
