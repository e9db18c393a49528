#include "ZarnKit/Foundation/Crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zarn {
namespace {

struct EVPContext {
  explicit EVPContext(const EVP_MD* md) : md(md), ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::runtime_error("digest init failed");
  }
  ~EVPContext() { EVP_MD_CTX_free(ctx); }
  void update(ByteView data) {
    if (!data.empty() && EVP_DigestUpdate(ctx, data.data(), data.size()) != 1)
      throw std::runtime_error("digest update failed");
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != N) throw std::runtime_error("digest failed");
    EVP_DigestInit_ex(ctx, md, nullptr);
    return out;
  }
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

}  // namespace

struct SHA1Hasher::Impl : EVPContext {
  Impl() : EVPContext(EVP_sha1()) {}
};
SHA1Hasher::SHA1Hasher() : impl_(std::make_unique<Impl>()) {}
SHA1Hasher::~SHA1Hasher() = default;
SHA1Hasher::SHA1Hasher(SHA1Hasher&&) noexcept = default;
SHA1Hasher& SHA1Hasher::operator=(SHA1Hasher&&) noexcept = default;
void SHA1Hasher::update(ByteView data) { impl_->update(data); }
SHA1Digest SHA1Hasher::finish() { return impl_->finish<20>(); }

struct SHA256Hasher::Impl : EVPContext {
  Impl() : EVPContext(EVP_sha256()) {}
};
SHA256Hasher::SHA256Hasher() : impl_(std::make_unique<Impl>()) {}
SHA256Hasher::~SHA256Hasher() = default;
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;
void SHA256Hasher::update(ByteView data) { impl_->update(data); }
SHA256Digest SHA256Hasher::finish() { return impl_->finish<32>(); }

SHA1Digest sha1(ByteView data) {
  SHA1Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  return out;
}

SHA256Digest sha256(ByteView data) {
  SHA256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return out;
}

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
