/*
 * Decodes a stream block by block: decodeLZFSE reads each block's four-byte magic, checks its
 * sizes against the input left and hands the payload to the matching decoder. The decoders append
 * through one Output, which holds the result so far, the overall limit and the end the current
 * block has claimed. Both entropy-coded kinds are first turned into a BlockHeader, after which
 * decodeFSEBlock builds its tables, decodes the literals and then replays the literal-length,
 * match-length and distance triples. Damage is reported through fail, which throws, so a caller
 * never receives a partial result.
 */
#include "ZarnKit/Foundation/LZFSE.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zarn {
namespace {

// Magics are compared as little-endian integers, so the first character sits in the lowest byte:
// 62 76 78 24 in the input reads as 0x24787662.
constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
constexpr std::uint32_t kUncompressedMagic = 0x2d787662;  // "bvx-"
constexpr std::uint32_t kLZFSEv1Magic = 0x31787662;       // "bvx1"
constexpr std::uint32_t kLZFSEv2Magic = 0x32787662;       // "bvx2"
constexpr std::uint32_t kLZVNMagic = 0x6e787662;          // "bvxn"

constexpr int kLSymbols = 20, kMSymbols = 20, kDSymbols = 64, kLiteralSymbols = 256;
constexpr int kLStates = 64, kMStates = 64, kDStates = 256, kLiteralStates = 1024;
// The literal limit also sizes the fixed buffer in decodeFSEBlock. The header fields can hold
// larger counts, so checkHeader has to enforce both limits.
constexpr std::uint32_t kMaxLiteralsPerBlock = 40000;
constexpr std::uint32_t kMaxMatchesPerBlock = 10000;

// The v1 header is the in-memory record with natural alignment: seven u32, i32,
// four u16, i32, three u16, the four frequency tables, then two bytes of padding.
constexpr std::size_t kV1HeaderSize = 772;
// Magic and raw size take 8 bytes and three packed 64-bit words take 24; the variable-length
// frequency codes follow.
constexpr std::size_t kV2FixedHeaderSize = 32;

[[noreturn]] void fail(const std::string& what, std::size_t offset) {
  throw LZFSEError("LZFSE data damaged at byte " + std::to_string(offset) + ": " + what);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint64_t leBytes(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}
// Shifting a 64-bit value by 64 is undefined, hence the separate case for n >= 64; n = 0 gives 0.
std::uint64_t lowBits(std::uint64_t v, int n) { return n >= 64 ? v : (v & ((std::uint64_t{1} << n) - 1)); }
std::uint64_t field(std::uint64_t v, int offset, int width) { return lowBits(v >> offset, width); }

// Output with a hard size limit; matches copy byte by byte so overlaps repeat.
class Output {
 public:
  // The limit covers the sum of all blocks, not each block alone.
  Output(Bytes& bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}

  // Starts a block that claims `rawBytes` of output.
  void beginBlock(std::uint32_t rawBytes, std::size_t offset) {
    // Writes stop at blockEnd_, which never passes limit_, so this subtraction cannot wrap.
    if (rawBytes > limit_ - bytes_.size())
      fail("block would grow the output past " + std::to_string(limit_) + " bytes", offset);
    blockEnd_ = bytes_.size() + rawBytes;
    // With the whole block reserved here, its appends need no reallocation.
    bytes_.reserve(blockEnd_);
  }
  [[nodiscard]] std::size_t roomInBlock() const { return blockEnd_ - bytes_.size(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  void endBlock(std::size_t offset) const {
    // literals() and match() refuse to overshoot blockEnd_, so a difference here means the block
    // came out short.
    if (bytes_.size() != blockEnd_)
      fail("block decodes to " + std::to_string(blockEnd_ - bytes_.size()) + " bytes fewer than its header says",
           offset);
  }
  void literals(const std::uint8_t* p, std::size_t n, std::size_t offset) {
    if (n > roomInBlock()) fail("literals run past the block's size", offset);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void match(std::uint64_t distance, std::size_t length, std::size_t offset) {
    // Must come before the distance check: LZVN instructions that carry only literals arrive here
    // with length 0, possibly while the distance is still 0.
    if (length == 0) return;
    if (distance == 0 || distance > bytes_.size()) fail("match distance reaches before the output", offset);
    if (length > roomInBlock()) fail("match runs past the block's size", offset);
    std::size_t from = bytes_.size() - static_cast<std::size_t>(distance);
    // The source may run into bytes this same loop has just appended, so a block copy would not
    // do. With output "ab", distance 2 and length 5, it appends "ababa".
    for (std::size_t i = 0; i < length; ++i) bytes_.push_back(bytes_[from + i]);
  }

 private:
  Bytes& bytes_;
  std::size_t limit_;
  std::size_t blockEnd_ = 0;
};

// ---- LZVN -------------------------------------------------------------------

void decodeLZVN(ByteView in, std::size_t start, std::size_t payloadSize, Output& out) {
  const std::uint8_t* p = in.data() + start;
  const std::size_t size = payloadSize;
  std::size_t pos = 0;
  // Kept across instructions so that later ones can reuse it. A reuse before any distance was set
  // passes 0 to Output::match, which rejects it.
  std::uint64_t distance = 0;  // no previous distance at the start of a block
  // Every advance of pos is checked first, so pos <= size holds and the subtraction cannot wrap.
  auto need = [&](std::size_t n) {
    if (size - pos < n) fail("LZVN instruction cut off", start + pos);
  };
  for (;;) {
    if (pos >= size) fail("LZVN block ends without its end marker", start + pos);
    const std::uint8_t op = p[pos];
    const std::size_t at = start + pos;
    std::size_t literalCount = 0, matchLength = 0;
    // The end marker has to close the payload exactly; the block header's payload size and the
    // marker must agree.
    if (op == 0x06) {  // end of stream: the opcode and seven padding bytes
      need(8);
      pos += 8;
      if (pos != size) fail("bytes after the LZVN end marker", start + pos);
      return;
    }
    if (op == 0x0e || op == 0x16) {  // no-operation
      ++pos;
      continue;
    }
    // The first mask also matches 0x06, 0x0e and 0x16, so this test has to stay below the branches
    // that handle them. The other undefined groups would otherwise be taken for LLMMMDDD
    // instructions.
    if ((op & 0xc7) == 0x06 || (op & 0xf0) == 0x70 || (op & 0xf0) == 0xd0)
      fail("undefined LZVN opcode", at);
    // Tested before the 0xe0 group because its low four bits are zero: the count comes from the
    // next byte, giving 16 to 271, while the short form covers 1 to 15.
    if (op == 0xe0) {  // long literal run
      need(2);
      literalCount = std::size_t{p[pos + 1]} + 16;
      pos += 2;
    } else if ((op & 0xf0) == 0xe0) {  // short literal run
      literalCount = op & 0x0f;
      pos += 1;
    } else if (op == 0xf0) {  // long match, previous distance
      // Same split as for literals: 16 to 271 from the extra byte, 1 to 15 from the opcode. The
      // distance variable is left alone.
      need(2);
      matchLength = std::size_t{p[pos + 1]} + 16;
      pos += 2;
    } else if ((op & 0xf0) == 0xf0) {  // short match, previous distance
      matchLength = op & 0x0f;
      pos += 1;
    } else if ((op & 0xe0) == 0xa0) {  // medium distance: 101LLMMM DDDDDDMM DDDDDDDD
      // The distance has 14 bits, the low six from the second byte and the high eight from the
      // third. For example, AD 0A 01 gives 1 literal, match length (5 << 2 | 2) + 3 = 25 and
      // distance 2 | 1 << 6 = 66.
      need(3);
      literalCount = (op >> 3) & 3;
      matchLength = (((op & 7u) << 2) | (p[pos + 1] & 3u)) + 3;
      distance = (p[pos + 1] >> 2) | (std::uint64_t{p[pos + 2]} << 6);
      pos += 3;
    } else {  // LLMMMDDD: small, previous or large distance
      // The low three bits choose the distance form: 7 means a 16-bit distance follows, 6 reuses
      // the previous one, and 0 to 5 are the top bits of an 11-bit distance. For example, 4A 10
      // gives 1 literal, match length 4 and distance 0x210 = 528.
      literalCount = op >> 6;
      matchLength = ((op >> 3) & 7u) + 3;
      if ((op & 7) == 7) {
        need(3);
        distance = le16(p + pos + 1);
        pos += 3;
      } else if ((op & 7) == 6) {
        pos += 1;
      } else {
        need(2);
        distance = ((op & 7u) << 8) | p[pos + 1];
        pos += 2;
      }
    }
    // Literals directly follow the instruction and are written before the match, so the match
    // distance counts back from the end of those literals.
    need(literalCount);
    out.literals(p + pos, literalCount, start + pos);
    pos += literalCount;
    out.match(distance, matchLength, at);
  }
}

// ---- LZFSE (finite state entropy) blocks -------------------------------------

struct BlockHeader {
  std::uint32_t rawBytes = 0;
  std::uint32_t literalCount = 0;
  std::uint32_t matchCount = 0;
  std::uint32_t literalPayloadBytes = 0;
  std::uint32_t lmdPayloadBytes = 0;
  // Zero or a small negative number: how far the stream's first 64-bit load falls short of 64
  // useful bits. BackwardBits uses it to set its starting bit count.
  std::int32_t literalBits = 0;
  std::array<std::uint16_t, 4> literalState{};
  std::int32_t lmdBits = 0;
  std::uint16_t lState = 0, mState = 0, dState = 0;
  // The four tables lie back to back in the order L, M, D, literals, as in both header forms, so
  // one loop can fill them all. Reordering them would break both readers.
  std::array<std::uint16_t, kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols> freq{};
  [[nodiscard]] const std::uint16_t* lFreq() const { return freq.data(); }
  [[nodiscard]] const std::uint16_t* mFreq() const { return freq.data() + kLSymbols; }
  [[nodiscard]] const std::uint16_t* dFreq() const { return freq.data() + kLSymbols + kMSymbols; }
  [[nodiscard]] const std::uint16_t* literalFreq() const {
    return freq.data() + kLSymbols + kMSymbols + kDSymbols;
  }
};

// The caller must have made sure that kV1HeaderSize bytes are readable at `h`, which points at the
// magic.
BlockHeader readV1Header(const std::uint8_t* h) {
  BlockHeader b;
  b.rawBytes = le32(h + 4);
  // h + 8 holds the total payload size, which the two stream sizes already give.
  b.literalCount = le32(h + 12);
  b.matchCount = le32(h + 16);
  b.literalPayloadBytes = le32(h + 20);
  b.lmdPayloadBytes = le32(h + 24);
  b.literalBits = static_cast<std::int32_t>(le32(h + 28));
  for (int i = 0; i < 4; ++i) b.literalState[i] = le16(h + 32 + 2 * i);
  b.lmdBits = static_cast<std::int32_t>(le32(h + 40));
  b.lState = le16(h + 44);
  b.mState = le16(h + 46);
  b.dState = le16(h + 48);
  // 20 + 20 + 64 + 256 = 360 frequencies occupy bytes 50 to 769, leaving the two padding bytes.
  for (std::size_t i = 0; i < b.freq.size(); ++i) b.freq[i] = le16(h + 50 + 2 * i);
  return b;
}

// One frequency of the v2 header's variable-length table: the low bits select
// the code length (2, 3, 5, 8 or 14 bits) and, for short codes, the value.
std::uint16_t decodeFrequency(std::uint32_t bits, int& length) {
  // Both tables are indexed by the low five bits, although a short code may use only two or three
  // of them, so its entries repeat. Values 0 to 7 come from the table, 8 to 23 from the 8-bit form
  // and 24 to 1047 from the 14-bit form. For example, bits 0x37 have low bits 23, length 8 and
  // value 8 + 3 = 11. The -1 entries belong to the two long forms and are never returned.
  static constexpr std::array<std::int8_t, 32> kLength = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                          2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
  static constexpr std::array<std::int8_t, 32> kValue = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                                         0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
  const std::uint32_t low = bits & 31;
  length = kLength[low];
  if (length == 8) return static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xf));
  if (length == 14) return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3ff));
  return static_cast<std::uint16_t>(kValue[low]);
}

BlockHeader readV2Header(const std::uint8_t* h, std::size_t headerSize, std::size_t offset) {
  // The low 32 bits of the third word are the header size, which decodeLZFSE has already read and
  // checked against the input.
  const std::uint64_t v0 = leBytes(h + 8, 8), v1 = leBytes(h + 16, 8), v2 = leBytes(h + 24, 8);
  BlockHeader b;
  b.rawBytes = le32(h + 4);
  b.literalCount = static_cast<std::uint32_t>(field(v0, 0, 20));
  b.literalPayloadBytes = static_cast<std::uint32_t>(field(v0, 20, 20));
  b.matchCount = static_cast<std::uint32_t>(field(v0, 40, 20));
  // The three stored bits 0 to 7 stand for -7 to 0.
  b.literalBits = static_cast<std::int32_t>(field(v0, 60, 3)) - 7;
  for (int i = 0; i < 4; ++i) b.literalState[i] = static_cast<std::uint16_t>(field(v1, 10 * i, 10));
  b.lmdPayloadBytes = static_cast<std::uint32_t>(field(v1, 40, 20));
  b.lmdBits = static_cast<std::int32_t>(field(v1, 60, 3)) - 7;
  b.lState = static_cast<std::uint16_t>(field(v2, 32, 10));
  b.mState = static_cast<std::uint16_t>(field(v2, 42, 10));
  b.dState = static_cast<std::uint16_t>(field(v2, 52, 10));

  // A header with nothing after the fixed part leaves every table empty.
  std::size_t pos = kV2FixedHeaderSize;
  if (pos == headerSize) return b;
  std::uint32_t accum = 0;
  int accumBits = 0;
  for (auto& f : b.freq) {
    // Unless the header has run out, this leaves at least 25 bits, more than the longest code of
    // 14.
    while (pos < headerSize && accumBits + 8 <= 32) {
      accum |= std::uint32_t{h[pos++]} << accumBits;
      accumBits += 8;
    }
    int length = 0;
    f = decodeFrequency(accum, length);
    // Past the end the accumulator is padded with zeros, which still decode as a code; comparing
    // the length with the bits really loaded catches that.
    if (length > accumBits) fail("frequency tables cut off", offset + pos);
    accum >>= length;
    accumBits -= length;
  }
  // Only the unused bits of the last byte may remain, so the codes must end in the header's final
  // byte.
  if (accumBits >= 8 || pos != headerSize) fail("frequency tables do not fill the header", offset + pos);
  return b;
}

// Reads a stream written back to front: the last bytes hold the first bits.
// Bits are taken from the top of a 64-bit accumulator that is refilled a whole
// number of bytes at a time. The first load stays inside the stream (at or
// after `floor`); later refills are bounded by the start of the input only, the
// same bound other decoders of the format apply, so no valid stream is refused.
class BackwardBits {
 public:
  // An `extraBits` of 0 loads 7 full bytes, 56 bits. A value from -7 to -1 loads 8 bytes of which
  // 57 to 63 bits count: with -3, 61 bits are valid and the top three must be zero.
  BackwardBits(ByteView in, std::size_t floor, std::size_t end, int extraBits, std::size_t offset) : in_(in) {
    const std::size_t width = extraBits != 0 ? 8 : 7;
    if (end < floor + width) fail("entropy-coded stream too short", offset);
    pos_ = end - width;
    accum_ = leBytes(in.data() + pos_, width);
    bits_ = extraBits != 0 ? 64 + extraBits : 56;
    // The range tests come first so that the shift is by less than 64. Clear bits above bits_ are
    // an invariant that refill and take rely on.
    if (bits_ < 56 || bits_ >= 64 || (accum_ >> bits_) != 0) fail("bad entropy-coded stream start", offset);
  }
  [[nodiscard]] std::size_t position() const { return pos_; }

  // Tops the accumulator up to at least 56 bits.
  void refill() {
    // Rounds the free space down to whole bytes while keeping the count at 63 or less: with 40
    // bits left, n is 23 & ~7 = 16, giving 56.
    const int n = (63 - bits_) & ~7;
    const std::size_t bytes = static_cast<std::size_t>(n) >> 3;
    if (n == 0) return;
    if (pos_ < bytes) fail("entropy-coded stream runs before the start of the data", pos_);
    pos_ -= bytes;
    accum_ = (accum_ << n) | leBytes(in_.data() + pos_, bytes);
    bits_ += n;
  }

  std::uint64_t take(int n) {
    if (n > bits_) fail("entropy-coded stream exhausted", pos_);
    bits_ -= n;
    const std::uint64_t result = accum_ >> bits_;
    // Dropping the taken bits keeps the part above bits_ zero; otherwise they would show up in the
    // next result. It also makes take(0) return 0.
    accum_ = lowBits(accum_, bits_);
    return result;
  }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
  std::uint64_t accum_ = 0;
  int bits_ = 0;
};

// Table-driven decoding of one entropy-coded alphabet. `extraBits` are the value
// bits read together with the state bits (none for literals).
struct DecodeEntry {
  std::uint8_t stateBits = 0;
  std::uint8_t extraBits = 0;
  std::uint8_t symbol = 0;
  // The next state is `delta` plus the state bits read, while the decoded value is `base` plus the
  // extra bits read.
  std::int32_t delta = 0;
  std::int32_t base = 0;
};

// Each symbol owns as many consecutive states as its frequency, so the current state alone tells
// the symbol, and its entry tells how many bits lead to the next state.
template <int States>
class DecodeTable {
 public:
  // Fails when the frequencies add up to more than the number of states. States
  // past their sum are left uncovered, and a stream that reaches one fails.
  DecodeTable(const std::uint16_t* freq, int symbols, const std::uint8_t* extraBits,
              const std::int32_t* bases, const char* name, std::size_t offset) {
    int sum = 0;
    for (int s = 0; s < symbols; ++s) {
      const int f = freq[s];
      if (f == 0) continue;
      sum += f;
      if (sum > States) fail(std::string(name) + " frequencies exceed the table size", offset);
      // k is the state bit count for the symbol's first j0 entries; the rest need one bit less.
      // Together their targets cover each state once. With 64 states and f = 5, k = 4 and j0 = 3:
      // three entries reach 16-31, 32-47 and 48-63 with 4 bits, and two reach 0-7 and 8-15 with 3
      // bits.
      const int k = std::countl_zero(static_cast<std::uint32_t>(f)) -
                    std::countl_zero(static_cast<std::uint32_t>(States));
      const int j0 = ((2 * States) >> k) - f;
      for (int j = 0; j < f; ++j) {
        DecodeEntry e;
        e.symbol = static_cast<std::uint8_t>(s);
        e.extraBits = extraBits ? extraBits[s] : 0;
        e.base = bases ? bases[s] : s;
        if (j < j0) {
          e.stateBits = static_cast<std::uint8_t>(k);
          e.delta = ((f + j) << k) - States;
        } else {
          e.stateBits = static_cast<std::uint8_t>(k - 1);
          e.delta = (j - j0) << (k - 1);
        }
        // The sum check above keeps covered_ inside the array.
        entries_[static_cast<std::size_t>(covered_++)] = e;
      }
    }
  }

  // Advances `state` and answers the decoded value (symbol plus its extra bits).
  std::int32_t decode(std::uint32_t& state, BackwardBits& bits) const {
    // Empty tables cover no states, so they fail here at the first decode, while a block that
    // decodes nothing from them passes.
    if (state >= static_cast<std::uint32_t>(covered_)) fail("entropy decoder reached an unused state", bits.position());
    const DecodeEntry& e = entries_[state];
    // One read fetches both parts, state bits on top. With 4 state bits and 2 extra bits, 101101
    // adds 11 to delta and 1 to base.
    const std::uint64_t got = bits.take(e.stateBits + e.extraBits);
    state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(got >> e.extraBits));
    return e.base + static_cast<std::int32_t>(lowBits(got, e.extraBits));
  }

 private:
  std::array<DecodeEntry, States> entries_{};
  int covered_ = 0;
};

// Extra bits and bases of the literal-length, match-length and distance symbols:
// the first 16 lengths stand for themselves, longer ones carry extra bits, and
// each distance symbol's base follows from the ones before it.
struct ValueTables {
  std::array<std::uint8_t, kLSymbols> lBits{};
  std::array<std::int32_t, kLSymbols> lBase{};
  std::array<std::uint8_t, kMSymbols> mBits{};
  std::array<std::int32_t, kMSymbols> mBase{};
  std::array<std::uint8_t, kDSymbols> dBits{};
  std::array<std::int32_t, kDSymbols> dBase{};

  ValueTables() {
    // Extra-bit counts for symbols 16 to 19. The literal-length bases there become 16, 20, 28 and
    // 60, so the largest length is 60 + 255 = 315.
    constexpr std::array<std::uint8_t, 4> lTail = {2, 3, 5, 8}, mTail = {3, 5, 8, 11};
    std::int32_t l = 0, m = 0, d = 0;
    for (int i = 0; i < 20; ++i) {
      lBits[i] = i < 16 ? 0 : lTail[i - 16];
      mBits[i] = i < 16 ? 0 : mTail[i - 16];
      lBase[i] = l;
      mBase[i] = m;
      l += 1 << lBits[i];
      m += 1 << mBits[i];
    }
    for (int i = 0; i < kDSymbols; ++i) {
      // Four symbols share each bit count: symbols 0 to 3 are the distances 0 to 3, symbols 4 to 7
      // have bases 4, 6, 8 and 10 with one extra bit, and symbol 8 starts at 12.
      dBits[i] = static_cast<std::uint8_t>(i / 4);
      dBase[i] = d;
      d += 1 << dBits[i];
    }
  }
};

const ValueTables& valueTables() {
  // Built on first use, with initialisation that is thread-safe by the language, and constant
  // afterwards.
  static const ValueTables tables;
  return tables;
}

// Has to run before any decoding: the literal count bounds writes into a fixed buffer, and the
// header's state fields are wider than the smaller tables.
void checkHeader(const BlockHeader& b, std::size_t offset) {
  if (b.literalCount > kMaxLiteralsPerBlock) fail("too many literals in block", offset);
  if (b.matchCount > kMaxMatchesPerBlock) fail("too many matches in block", offset);
  for (auto s : b.literalState)
    if (s >= kLiteralStates) fail("literal state out of range", offset);
  if (b.lState >= kLStates || b.mState >= kMStates || b.dState >= kDStates)
    fail("length or distance state out of range", offset);
}

void decodeFSEBlock(ByteView in, const BlockHeader& b, std::size_t headerOffset, std::size_t payloadStart,
                    Output& out) {
  checkHeader(b, headerOffset);
  const std::size_t available = in.size() - payloadStart;
  // Added in 64 bits, since two 32-bit sizes could wrap and pass the test.
  if (std::uint64_t{b.literalPayloadBytes} + b.lmdPayloadBytes > available)
    fail("block payload cut off", payloadStart);

  const ValueTables& v = valueTables();
  // Without extra bits and bases, a decoded value is the symbol itself, here the literal byte.
  const DecodeTable<kLiteralStates> literalTable(b.literalFreq(), kLiteralSymbols, nullptr, nullptr, "literal",
                                                 headerOffset);
  const DecodeTable<kLStates> lTable(b.lFreq(), kLSymbols, v.lBits.data(), v.lBase.data(), "literal-length",
                                     headerOffset);
  const DecodeTable<kMStates> mTable(b.mFreq(), kMSymbols, v.mBits.data(), v.mBase.data(), "match-length",
                                     headerOffset);
  const DecodeTable<kDStates> dTable(b.dFreq(), kDSymbols, v.dBits.data(), v.dBase.data(), "distance",
                                     headerOffset);

  // Literals come in four interleaved streams, padded to a multiple of four.
  const std::size_t literalEnd = payloadStart + b.literalPayloadBytes;
  std::array<std::uint8_t, kMaxLiteralsPerBlock + 4> literals{};
  // Rounded up because each pass decodes four: a count of 5 decodes 8.
  const std::size_t literalsDecoded = (std::size_t{b.literalCount} + 3) & ~std::size_t{3};
  {
    // The floor is 0 because a literal payload shorter than the first load, even an empty one,
    // makes that load reach back into the header bytes.
    BackwardBits bits(in, 0, literalEnd, b.literalBits, payloadStart);
    std::array<std::uint32_t, 4> state = {b.literalState[0], b.literalState[1], b.literalState[2],
                                          b.literalState[3]};
    for (std::size_t i = 0; i < literalsDecoded; i += 4) {
      // One refill serves all four states: a literal takes at most 10 bits, so 40 of at least 56.
      bits.refill();
      for (std::size_t k = 0; k < 4; ++k)
        literals[i + k] = static_cast<std::uint8_t>(literalTable.decode(state[k], bits));
    }
  }

  const std::size_t lmdEnd = literalEnd + b.lmdPayloadBytes;
  BackwardBits bits(in, literalEnd, lmdEnd, b.lmdBits, literalEnd);
  std::uint32_t lState = b.lState, mState = b.mState, dState = b.dState;
  std::size_t nextLiteral = 0;
  std::int64_t distance = -1;  // a "repeat distance" before any distance is an error
  for (std::uint32_t n = 0; n < b.matchCount; ++n) {
    // One refill covers the triple: at most 6 + 8 bits for the literal length, 6 + 11 for the
    // match length and 8 + 15 for the distance, 54 in all. The three must be decoded in this
    // order, as they share one bit stream.
    bits.refill();
    const auto literalLength = static_cast<std::size_t>(lTable.decode(lState, bits));
    const auto matchLength = static_cast<std::size_t>(mTable.decode(mState, bits));
    const std::int32_t d = dTable.decode(dState, bits);
    // A decoded 0 means the previous distance again.
    if (d != 0) distance = d;
    if (literalLength > literalsDecoded - nextLiteral) fail("block uses more literals than it holds", literalEnd);
    out.literals(literals.data() + nextLiteral, literalLength, lmdEnd);
    nextLiteral += literalLength;
    // Tested after the literals are written, since they count as reachable output. Unlike
    // Output::match, this also rejects a bad distance when the match length is 0.
    if (distance < 0 || static_cast<std::uint64_t>(distance) > out.size())
      fail("match distance reaches before the output", lmdEnd);
    out.match(static_cast<std::uint64_t>(distance), matchLength, lmdEnd);
  }
}

}  // namespace

Bytes decodeLZFSE(ByteView in, std::size_t maxOutput) {
  Bytes bytes;
  Output out(bytes, maxOutput);
  if (in.empty()) fail("empty input", 0);
  std::size_t pos = 0;
  for (;;) {
    // Each case checks its header and payload against `remaining` before moving on, so pos never
    // passes the end and this cannot wrap.
    const std::size_t remaining = in.size() - pos;
    if (remaining == 0) fail("stream ends without its end-of-stream block", pos);
    if (remaining < 4) fail("block header cut off", pos);
    const std::uint8_t* h = in.data() + pos;
    const std::uint32_t magic = le32(h);
    switch (magic) {
      // Decoding stops at this marker; bytes after it are not looked at.
      case kEndOfStreamMagic:
        return bytes;
      case kUncompressedMagic: {
        if (remaining < 8) fail("block header cut off", pos);
        const std::uint32_t raw = le32(h + 4);
        if (raw > remaining - 8) fail("uncompressed block cut off", pos);
        out.beginBlock(raw, pos);
        // Copies exactly the claimed size, so no endBlock check is needed.
        out.literals(h + 8, raw, pos + 8);
        pos += 8 + std::size_t{raw};
        break;
      }
      case kLZVNMagic: {
        if (remaining < 12) fail("block header cut off", pos);
        const std::uint32_t raw = le32(h + 4);
        const std::uint32_t payload = le32(h + 8);
        if (payload > remaining - 12) fail("LZVN block cut off", pos);
        out.beginBlock(raw, pos);
        decodeLZVN(in, pos + 12, payload, out);
        out.endBlock(pos);
        pos += 12 + std::size_t{payload};
        break;
      }
      case kLZFSEv1Magic: {
        if (remaining < kV1HeaderSize) fail("block header cut off", pos);
        const BlockHeader b = readV1Header(h);
        out.beginBlock(b.rawBytes, pos);
        decodeFSEBlock(in, b, pos, pos + kV1HeaderSize, out);
        out.endBlock(pos);
        // decodeFSEBlock has already checked that both payloads fit, so this lands inside the
        // input or at its end.
        pos += kV1HeaderSize + std::size_t{b.literalPayloadBytes} + b.lmdPayloadBytes;
        break;
      }
      case kLZFSEv2Magic: {
        if (remaining < kV2FixedHeaderSize) fail("block header cut off", pos);
        // The size counts the fixed 32 bytes too, so a smaller value is refused before
        // readV2Header uses it as the end of the frequency codes.
        const std::size_t headerSize = static_cast<std::uint32_t>(leBytes(h + 24, 8));
        if (headerSize < kV2FixedHeaderSize) fail("block header size too small", pos);
        if (headerSize > remaining) fail("block header cut off", pos);
        const BlockHeader b = readV2Header(h, headerSize, pos);
        out.beginBlock(b.rawBytes, pos);
        decodeFSEBlock(in, b, pos, pos + headerSize, out);
        out.endBlock(pos);
        pos += headerSize + std::size_t{b.literalPayloadBytes} + b.lmdPayloadBytes;
        break;
      }
      default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", magic);
        fail(std::string("unknown block kind 0x") + hex, pos);
      }
    }
  }
}

}  // namespace zarn
