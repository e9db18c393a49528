/*
 * Checks the LZFSE decoder with stored reference vectors and with streams built or altered byte by
 * byte. Good streams are compared with their exact output; bad ones mostly go through expectError,
 * which looks for part of the message. The version 1 cases have no vector of their own: asV1
 * rewrites the header of a version 2 stream, and the malformed cases then patch fixed offsets in
 * the result. The LZVN cases wrap hand-written instructions with lzvnStream, whose declared output
 * size may be wrong on purpose.
 */
#include "ZarnKit/Foundation/LZFSE.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// Made with a public reference encoder; README.md beside them lists their block kinds.
Bytes readVector(const std::string& name) {
  std::ifstream file(std::filesystem::path(::zarn::test::sourceDir()) / "tests/data/lzfse" / name, std::ios::binary);
  // A missing file is reported but still gives an empty result, so the caller goes on with no
  // bytes.
  EXPECT_TRUE(file.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Low byte first, as the block headers need: 5 becomes 05 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Reads eight bytes, low byte first; the caller makes sure that they exist.
std::uint64_t get64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}
// The width must stay below 64 for the shift to be defined. For example, bitsOf(0xABCD, 4, 8)
// shifts to 0xABC and keeps 0xBC.
std::uint64_t bitsOf(std::uint64_t v, int offset, int width) { return (v >> offset) & ((1ull << width) - 1); }

// An LZVN block around a hand-written instruction stream, then the end block.
Bytes lzvnStream(std::uint32_t rawBytes, const Bytes& payload) {
  // The header is 12 bytes: tag, output size, payload size. The output size is taken as given,
  // which lets a case declare too much or too little.
  Bytes out = bytesOf("bvxn");
  put32(out, rawBytes);
  put32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  for (char c : std::string_view("bvx$")) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}
// The LZVN end marker: its opcode and seven bytes of padding, all eight of them required.
const Bytes kEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};
Bytes withEnd(Bytes ops) {
  ops.insert(ops.end(), kEnd.begin(), kEnd.end());
  return ops;
}

// The frequencies of a v2 header, unpacked the way the header packs them.
std::vector<std::uint16_t> unpackFrequencies(const Bytes& block, std::size_t headerSize) {
  std::vector<std::uint16_t> freq;
  std::uint32_t accum = 0;
  int have = 0;
  std::size_t pos = 32;
  // There are 360 entries: 20 for literal lengths, 20 for match lengths, 64 for distances and 256
  // for literals.
  while (freq.size() < 360) {
    // Refilling only up to 24 held bits keeps each new byte inside the 32-bit accumulator, and
    // still leaves enough for the longest code of 14 bits.
    while (pos < headerSize && have <= 24) {
      accum |= std::uint32_t{block[pos++]} << have;
      have += 8;
    }
    int length;
    std::uint16_t value;
    // The low bits tell the code's length, and longer codes carry larger values: 2 bits for 0 and
    // 1, 3 bits for 2 and 3, 5 bits for 4 to 7, 8 bits for 8 to 23, 14 bits from 24 up. Low bits
    // 0111 followed by a field of 5 give 8 + 5 = 13 and use up 8 bits.
    if ((accum & 3) == 0 || (accum & 3) == 2) {
      length = 2, value = (accum & 3) >> 1;
    } else if ((accum & 7) == 1 || (accum & 7) == 5) {
      length = 3, value = 2 + ((accum >> 2) & 1);
    } else if ((accum & 15) == 3 || (accum & 15) == 11) {
      length = 5, value = 4 + ((accum >> 3) & 3);
    } else if ((accum & 15) == 7) {
      length = 8, value = 8 + ((accum >> 4) & 15);
    } else {
      length = 14, value = 24 + ((accum >> 4) & 1023);
    }
    freq.push_back(value);
    accum >>= length;
    have -= length;
  }
  return freq;
}

// Rewrites the first (v2) block of a stream with the fixed-size v1 header that
// carries the same fields; the payload and everything after stay as they are.
Bytes asV1(const Bytes& v2Stream) {
  // Three packed 64-bit words follow the tag and the raw size and end at byte 32, where the
  // frequency codes begin.
  const std::uint64_t v0 = get64(v2Stream, 8), v1 = get64(v2Stream, 16), v2 = get64(v2Stream, 24);
  const std::size_t headerSize = bitsOf(v2, 0, 32);
  const auto literalPayload = static_cast<std::uint32_t>(bitsOf(v0, 20, 20));
  const auto lmdPayload = static_cast<std::uint32_t>(bitsOf(v1, 40, 20));
  Bytes out = bytesOf("bvx1");
  out.insert(out.end(), v2Stream.begin() + 4, v2Stream.begin() + 8);  // raw bytes
  put32(out, literalPayload + lmdPayload);
  put32(out, static_cast<std::uint32_t>(bitsOf(v0, 0, 20)));   // literals
  put32(out, static_cast<std::uint32_t>(bitsOf(v0, 40, 20)));  // matches
  put32(out, literalPayload);
  put32(out, lmdPayload);
  // Version 2 stores this bit count with 7 added, while version 1 holds the signed number: a
  // stored 5 becomes -2, written as 0xfffffffe.
  put32(out, static_cast<std::uint32_t>(static_cast<int>(bitsOf(v0, 60, 3)) - 7));
  for (int i = 0; i < 4; ++i) put16(out, static_cast<std::uint16_t>(bitsOf(v1, 10 * i, 10)));
  put32(out, static_cast<std::uint32_t>(static_cast<int>(bitsOf(v1, 60, 3)) - 7));
  for (int shift : {32, 42, 52}) put16(out, static_cast<std::uint16_t>(bitsOf(v2, shift, 10)));
  for (auto f : unpackFrequencies(v2Stream, headerSize)) put16(out, f);
  put16(out, 0);  // padding
  // 50 bytes of fields, 360 frequencies of two bytes and two of padding make 772. The patch
  // offsets in the malformed cases rest on this layout.
  EXPECT_EQ(out.size(), 772u);
  out.insert(out.end(), v2Stream.begin() + static_cast<std::ptrdiff_t>(headerSize), v2Stream.end());
  return out;
}

// Matches a fragment, so the rest of the message may change freely. An exception of another type
// isn't caught here and fails the test.
void expectError(const Bytes& input, const std::string& fragment, std::size_t limit = kDefaultLZFSEOutputLimit) {
  try {
    decodeLZFSE(input, limit);
    ADD_FAILURE() << "decoded without error; expected: " << fragment;
  } catch (const LZFSEError& e) {
    EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
  }
}

TEST(LZFSE, EveryReferenceVectorDecodesByteExactly) {
  for (const char* name : {"tiny.txt", "de.json", "fr.json", "random.bin", "de-fr.concat"}) {
    SCOPED_TRACE(name);
    const Bytes expected = readVector(name);
    // Without this, an unreadable file could pass as an expected empty output.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decodeLZFSE(readVector(std::string(name) + ".lzfse")), expected);
  }
}

TEST(LZFSE, TruncatedStreamsFailCleanly) {
  expectError(readVector("truncated.lzfse"), "cut off");
  // Every prefix of a two-block stream fails with a message, never a crash.
  const Bytes full = readVector("de-fr.concat.lzfse");
  // The step gives at most 97 prefixes whatever the vector's size, starting with the empty one.
  for (std::size_t n = 0; n < full.size(); n += full.size() / 97 + 1) {
    Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(decodeLZFSE(prefix), LZFSEError) << n;
  }
  // Removes just the four-byte end block, so each data block is whole and only the ending is
  // missing.
  const Bytes noEnd(full.begin(), full.end() - 4);
  expectError(noEnd, "without its end-of-stream block");
}

TEST(LZFSE, VersionOneHeaderDecodesLikeVersionTwo) {
  const Bytes v1 = asV1(readVector("fr.json.lzfse"));
  EXPECT_EQ(decodeLZFSE(v1), readVector("fr.json"));
}

TEST(LZFSE, MalformedVersionOneHeadersAreRefused) {
  const Bytes good = asV1(readVector("fr.json.lzfse"));
  // Works on a fresh copy each time, so the cases don't affect each other. The bytes overwrite and
  // never insert, which keeps later offsets valid.
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes input;
    const char* error;
  };
  // Most values sit one past what is allowed, low byte first: 0x9c41 is 40001 literals, 0x2711 is
  // 10001 matches, 0x0400 is state 1024 of a table numbered 0 to 1023, and 0x0100 is state 256 of
  // one ending at 255. The two frequency cases put 65 and 257 in a single entry, which alone
  // exceeds the table's sum.
  const std::vector<Case> cases = {
      {"literal count above the block limit", patched(12, {0x41, 0x9c, 0, 0}), "too many literals"},
      {"match count above the block limit", patched(16, {0x11, 0x27, 0, 0}), "too many matches"},
      {"literal state past its table", patched(32, {0x00, 0x04}), "literal state"},
      {"distance state past its table", patched(48, {0x00, 0x01}), "state out of range"},
      {"literal-length frequencies over 64", patched(50, {0x41, 0}), "literal-length frequencies"},
      {"distance frequencies over 256", patched(130, {0x01, 0x01}), "distance frequencies"},
      {"literal bits outside the accumulator", patched(28, {5, 0, 0, 0}), "stream start"},
      {"payload larger than the input", patched(24, {0xff, 0xff, 0xff, 0}), "payload cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectError(c.input, c.error);
  }
  // A table whose frequencies sum below its size decodes until a stream reaches
  // an uncovered state, then fails instead of reading garbage.
  Bytes sparse = good;
  // Clears the 256 literal frequencies; the next line gives 'a' a single state out of 1024.
  for (std::size_t at = 258; at < 770; at += 2) sparse[at] = sparse[at + 1] = 0;
  sparse[258 + 2 * 'a'] = 1;
  EXPECT_THROW(decodeLZFSE(sparse), LZFSEError);
}

TEST(LZFSE, MalformedVersionTwoHeadersAreRefused) {
  const Bytes good = readVector("fr.json.lzfse");
  Bytes tooSmall = good;
  // Bytes 24 to 27 hold the header size, and 16 is less than the 32 bytes of the fixed part.
  tooSmall[24] = 16, tooSmall[25] = tooSmall[26] = tooSmall[27] = 0;
  expectError(tooSmall, "header size too small");
  Bytes tooLarge = good;
  // Setting the third byte makes the size at least 0x7f0000, over eight million bytes and past the
  // end of the input.
  tooLarge[26] = 0x7f;
  expectError(tooLarge, "block header cut off");
  Bytes shorter = good;  // tables no longer end where the header does
  shorter[24] = static_cast<std::uint8_t>(shorter[24] - 2);
  EXPECT_THROW(decodeLZFSE(shorter), LZFSEError);
  Bytes noTables = good;  // header of the fixed part only: every table empty
  // The size to cut is read from the untouched copy. The payload then moves up to byte 32, and the
  // next line sets the header size to match.
  noTables.erase(noTables.begin() + 32, noTables.begin() + static_cast<std::ptrdiff_t>(get64(good, 24) & 0xffffffff));
  noTables[24] = 32, noTables[25] = noTables[26] = noTables[27] = 0;
  expectError(noTables, "unused state");
}

// The second stream in steps: 40 01 writes 'a' and copies 3 at distance 1, 0e does nothing, 46
// writes 'b' and copies 3 at the same distance, 16 does nothing, f4 copies 4, and f0 02 copies 16
// + 2 = 18. That makes 4 + 4 + 4 + 18 = 30 bytes, the declared size.
TEST(LZFSE, HandWrittenLZVNInstructions) {
  // literal "abc" then a small-distance match of 3 at distance 3
  EXPECT_EQ(decodeLZFSE(lzvnStream(6, withEnd({0xc0, 0x03, 'a', 'b', 'c'}))), bytesOf("abcabc"));
  // overlapping match, no-ops, previous distance, short and long matches
  EXPECT_EQ(decodeLZFSE(lzvnStream(30, withEnd({0x40, 0x01, 'a', 0x0e, 0x46, 'b', 0x16, 0xf4, 0xf0, 0x02}))),
            bytesOf("aaaabbbb" "bbbb" "bbbbbbbbbbbbbbbbbb"));
  // medium distance (L=1, M=3+4, D=2) and large distance (L=0, M=3, D=5)
  EXPECT_EQ(decodeLZFSE(lzvnStream(16, withEnd({0xe2, 'x', 'y', 0xa9, 0x08, 0x00, 'z', 0x07, 0x05, 0x00, 0xe3,
                                                '1', '2', '3'}))),
            bytesOf("xyz" "yzyzyzy" "yzy" "123"));
  // long literal run
  Bytes longRun = {0xe0, 0x04};
  // The opcode e0 with 04 asks for 16 + 4 = 20 literals, so exactly that many must follow.
  for (int i = 0; i < 20; ++i) longRun.push_back(static_cast<std::uint8_t>('A' + i));
  EXPECT_EQ(decodeLZFSE(lzvnStream(20, withEnd(longRun))), bytesOf("ABCDEFGHIJKLMNOPQRST"));
}

TEST(LZFSE, MalformedLZVNIsRefused) {
  struct Case {
    const char* what;
    Bytes input;
    const char* error;
  };
  // Each stream breaks one rule. Distance 4 after three literals points before the first byte, and
  // f4 repeats a distance that no earlier instruction set. The opcode e3 writes three bytes where
  // the header declares two or nine. In the case with bytes after the end marker, 06 is followed
  // by eight zeros, one more than the marker takes.
  const std::vector<Case> cases = {
      {"distance before the output", lzvnStream(6, withEnd({0xc0, 0x04, 'a', 'b', 'c'})), "before the output"},
      {"previous distance at block start", lzvnStream(4, withEnd({0xf4})), "before the output"},
      {"undefined opcode", lzvnStream(1, withEnd({0x1e})), "undefined LZVN opcode"},
      {"undefined opcode range", lzvnStream(1, withEnd({0x72})), "undefined LZVN opcode"},
      {"no end marker", lzvnStream(1, {0xe1, 'a'}), "without its end marker"},
      {"end marker cut short", lzvnStream(1, {0xe1, 'a', 0x06, 0}), "cut off"},
      {"literals past the payload", lzvnStream(4, {0xe4, 'a'}), "cut off"},
      {"output beyond the block size", lzvnStream(2, withEnd({0xe3, 'a', 'b', 'c'})), "past the block"},
      {"output short of the block size", lzvnStream(9, withEnd({0xe3, 'a', 'b', 'c'})), "fewer than"},
      {"bytes after the end marker", lzvnStream(1, Bytes{0xe1, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0, 0}), "after"},
      {"payload size beyond the input", [] {
         Bytes b = lzvnStream(1, withEnd({0xe1, 'a'}));
         // Byte 8 is the low byte of the payload size, which goes from 10 to 255.
         b[8] = 0xff;
         return b;
       }(), "cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectError(c.input, c.error);
  }
}

TEST(LZFSE, StreamLevelErrorsAndOutputLimit) {
  expectError({}, "empty input");
  // The tag is read low byte first, so the '?' ends up as the top byte 3f in the message.
  expectError(bytesOf("bvx?...."), "unknown block kind 0x3f787662");
  expectError(bytesOf("bv"), "cut off");
  // An uncompressed block: tag, size, then the bytes themselves, directly followed by the end
  // block.
  Bytes raw = bytesOf("bvx-");
  put32(raw, 5);
  for (char c : std::string_view("hellobvx$")) raw.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(decodeLZFSE(raw), bytesOf("hello"));
  expectError(raw, "past 4 bytes", 4);
  // A block that claims more than the limit is refused before anything is allocated.
  Bytes huge = bytesOf("bvxn");
  put32(huge, 0xffffffff);
  put32(huge, 0);
  // No payload follows the header, so the size check has to come before any reading; the declared
  // size is far over the 1 MiB limit.
  expectError(huge, "past", 1 << 20);
  expectError(readVector("fr.json.lzfse"), "past 1000 bytes", 1000);
  // An end block ends the stream; what follows it is not read.
  Bytes trailing = readVector("tiny.txt.lzfse");
  trailing.push_back(0xee);
  EXPECT_EQ(decodeLZFSE(trailing), readVector("tiny.txt"));
}

}  // namespace
}  // namespace zarn
