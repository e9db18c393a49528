// Two SHA-1 digests computed together with the processor's SHA extensions. One
// digest's four-round steps each wait for the one before; a second, independent
// text's steps run in that wait. Without the extensions both go through OpenSSL.

#include <algorithm>
#include <cstring>

#include "ZarnKit/Foundation/SHA1Pair.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ZARN_SHA1_EXTENSIONS 1
#endif

namespace zarn {

#if defined(ZARN_SHA1_EXTENSIONS)
namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

bool processorHasSHAExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA);
}

#define ZARN_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The working state of N texts' current block.
template <int N>
struct Lanes {
  __m128i abcd[N], e[N], words[N][4], previous[N];
};

// Rounds 4i to 4i+3 of every text: the next four schedule words (the block's own for
// i < 4), the fifth state word taken from the state two steps back, then the rounds of
// function i / 5; then the next four rounds.
template <int N, int i>
ZARN_SHA_TARGET __attribute__((always_inline)) inline void fourRounds(Lanes<N>& lanes,
                                                                      const std::uint8_t* const* blocks) {
  const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  for (int k = 0; k < N; ++k) {
    auto& w = lanes.words[k];
    __m128i words;
    if constexpr (i < 4) {
      words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[k] + 16 * i)), byteOrder);
    } else {
      words = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3]),
                                 w[(i + 3) & 3]);
    }
    w[i & 3] = words;
    __m128i withE;
    if constexpr (i == 0) {
      withE = _mm_add_epi32(lanes.e[k], words);
    } else {
      withE = _mm_sha1nexte_epu32(lanes.previous[k], words);
    }
    lanes.previous[k] = lanes.abcd[k];
    lanes.abcd[k] = _mm_sha1rnds4_epu32(lanes.abcd[k], withE, i / 5);
  }
  if constexpr (i < 19) fourRounds<N, i + 1>(lanes, blocks);
}

// N independent texts, `count` 64-byte blocks of each, folded into their states.
template <int N>
ZARN_SHA_TARGET void compressBlocks(std::uint32_t (*state)[5], const std::uint8_t* const* data, std::size_t count) {
  Lanes<N> lanes;
  for (int k = 0; k < N; ++k) {
    lanes.abcd[k] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[k])), 0x1B);
    lanes.e[k] = _mm_set_epi32(static_cast<int>(state[k][4]), 0, 0, 0);
  }
  for (std::size_t block = 0; block < count; ++block) {
    __m128i abcdBefore[N], eBefore[N];
    const std::uint8_t* blocks[N];
    for (int k = 0; k < N; ++k) {
      abcdBefore[k] = lanes.abcd[k];
      eBefore[k] = lanes.e[k];
      blocks[k] = data[k] + 64 * block;
    }
    fourRounds<N, 0>(lanes, blocks);
    for (int k = 0; k < N; ++k) {
      lanes.e[k] = _mm_sha1nexte_epu32(lanes.previous[k], eBefore[k]);
      lanes.abcd[k] = _mm_add_epi32(lanes.abcd[k], abcdBefore[k]);
    }
  }
  for (int k = 0; k < N; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[k]), _mm_shuffle_epi32(lanes.abcd[k], 0x1B));
    state[k][4] = static_cast<std::uint32_t>(_mm_extract_epi32(lanes.e[k], 3));
  }
}

// The text's last partial block, its padding and its length in bits.
SHA1Digest finish(std::uint32_t (&state)[5], ByteView text) {
  const std::size_t whole = text.size() / 64 * 64;
  const std::size_t rest = text.size() - whole;
  std::uint8_t tail[128] = {};
  if (rest > 0) std::memcpy(tail, text.data() + whole, rest);
  tail[rest] = 0x80;
  const std::size_t length = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  const std::uint8_t* blocks = tail;
  compressBlocks<1>(&state, &blocks, length / 64);
  SHA1Digest digest{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
  }
  return digest;
}

}  // namespace
#endif

std::array<SHA1Digest, 2> sha1Pair(ByteView first, ByteView second) {
#if defined(ZARN_SHA1_EXTENSIONS)
  static const bool extensions = processorHasSHAExtensions();
  if (extensions) {
    std::uint32_t state[2][5];
    std::memcpy(state[0], kInitialState, sizeof kInitialState);
    std::memcpy(state[1], kInitialState, sizeof kInitialState);
    const std::size_t together = std::min(first.size(), second.size()) / 64;
    const std::uint8_t* texts[2] = {first.data(), second.data()};
    compressBlocks<2>(state, texts, together);
    // The longer text's further blocks alone.
    for (int k = 0; k < 2; ++k) {
      const ByteView text = k == 0 ? first : second;
      const std::uint8_t* rest = text.data() + 64 * together;
      compressBlocks<1>(&state[k], &rest, text.size() / 64 - together);
    }
    return {finish(state[0], first), finish(state[1], second)};
  }
#endif
  return {sha1(first), sha1(second)};
}

}  // namespace zarn
