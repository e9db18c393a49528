/*
 * Pins down how bencoded text becomes a value, how a value is written back, and which errors
 * malformed input raises. Decoding is lenient about integer forms and key order, while encoding
 * gives one canonical form, so decoding and encoding again may change the bytes. This is why the
 * raw bytes of a torrent's "info" entry are captured separately. The helpers turn text into bytes
 * and back, so that the cases can be written as plain strings.
 */
#include "ZarnTorrentCore/Metadata/BencodeValue.h"

#include <gtest/gtest.h>

#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

using V = BencodeValue;

BencodeValue decode(std::string_view text) { return BencodeDecoder::decode(asBytes(text)); }
std::string encode(const BencodeValue& value) {
  auto bytes = BencodeEncoder::encode(value);
  return std::string(asChars(bytes));
}

// Catches TorrentError alone, so another kind of exception still fails the test. An empty result
// means the input was accepted.
std::optional<TorrentError> decodeError(std::string_view text) {
  try {
    BencodeDecoder::decode(asBytes(text));
  } catch (const TorrentError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(BencodeDecoder, RejectsMalformedInputWithExactDetails) {
  struct Case {
    std::string input;
    std::string detail;
  };
  // Offsets count from the start of the whole input: in "li12" the digits begin at 2, after the l
  // and the i. A length of 17 nines still fits 64 bits and fails against the buffer, while 20
  // nines overflow and fail as a number. Dictionary keys must be byte strings, so the i in
  // "di1ei2ee" is reported as a non-digit in a length.
  const Case cases[] = {
      {"", "Unexpected end of input at offset 0"},
      {"ie", "Empty integer value"},
      {"i-e", "Malformed integer token"},
      {"i+e", "Malformed integer token"},
      {"i+-5e", "Malformed integer token"},
      {"i--5e", "Malformed integer token"},
      {"i1.5e", "Malformed integer token"},
      {"i 5e", "Malformed integer token"},
      {"i\xc3\xa9" "e", "Malformed integer token"},
      {"i9223372036854775808e", "Malformed integer token"},
      {"i-9223372036854775809e", "Malformed integer token"},
      {"i", "Unterminated integer starting at 1"},
      {"li12", "Unterminated integer starting at 2"},
      {"5:abc", "Byte string length 5 exceeds buffer bounds"},
      {"99999999999999999:a", "Byte string length 99999999999999999 exceeds buffer bounds"},
      {"99999999999999999999:a", "Invalid byte string length"},
      {"3abc", "Non-digit in byte string length at 1"},
      {"12", "Missing ':' in byte string length"},
      {"x", "Unexpected byte 0x78 at offset 0"},
      {"\n", "Unexpected byte 0xa at offset 0"},
      {"l\xff", "Unexpected byte 0xff at offset 1"},
      {"l", "Unterminated list"},
      {"d", "Unterminated dictionary"},
      {"li1e", "Unterminated list"},
      {"d1:ai1e", "Unterminated dictionary"},
      {"di1ei2ee", "Non-digit in byte string length at 1"},
      {"d:e", "Invalid byte string length"},
      {"d1:a", "Unexpected end of input at offset 4"},
  };
  for (const auto& c : cases) {
    auto error = decodeError(c.input);
    ASSERT_TRUE(error) << c.input;
    // Compares the whole error, message detail included, so rewording a message in the decoder
    // breaks this table.
    EXPECT_EQ(*error, TorrentError::invalidBencode(c.detail)) << c.input << " -> " << error->what();
  }
}

TEST(BencodeDecoder, IntegerFormsAreLenient) {
  struct Case {
    std::string input;
    std::int64_t value;
  };
  // Leading zeros, a plus sign and minus zero are accepted. The last two are the ends of the
  // 64-bit range; one step beyond either is malformed in the test above.
  const Case cases[] = {
      {"i42e", 42},  {"i03e", 3},  {"i-0e", 0},   {"i+7e", 7},
      {"i-9223372036854775808e", INT64_MIN}, {"i9223372036854775807e", INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.input).intValue(), c.value) << c.input;
}

TEST(BencodeDecoder, ByteStrings) {
  EXPECT_EQ(*decode("0:").dataValue(), Bytes{});
  EXPECT_EQ(decode("03:abc").stringValue(), "abc");
  // The explicit size of 5 keeps the zero byte inside the string; without it the input would end
  // after the "a".
  EXPECT_EQ(decode(std::string("3:a\0c", 5)).dataValue()->size(), 3u);
}

TEST(BencodeDecoder, TrailingBytesAndPrefix) {
  // decode ignores what follows the first complete value. decodePrefix reports where that value
  // ended: 4 of the 7 bytes here.
  EXPECT_EQ(decode("i42eXYZ").intValue(), 42);
  auto prefix = BencodeDecoder::decodePrefix(asBytes("i42eXYZ"));
  EXPECT_EQ(prefix.value, V(42));
  EXPECT_EQ(prefix.bytesConsumed, 4u);
  auto dict = BencodeDecoder::decodePrefix(asBytes("d1:ai1ee\x01\x02"));
  EXPECT_EQ(dict.bytesConsumed, 8u);
}

TEST(BencodeDecoder, DictionariesAcceptAnyKeyOrderAndLastDuplicateWins) {
  auto reversed = decode("d1:bi2e1:ai1ee");
  EXPECT_EQ(reversed["a"]->intValue(), 1);
  EXPECT_EQ(reversed["b"]->intValue(), 2);
  // The dictionary does not keep the order of the input, so the keys come out sorted.
  EXPECT_EQ(encode(reversed), "d1:ai1e1:bi2ee");

  auto repeated = decode("d1:ai1e1:ai2ee");
  EXPECT_EQ(repeated["a"]->intValue(), 2);
  EXPECT_EQ(encode(repeated), "d1:ai2ee");
  EXPECT_EQ(repeated["missing"], nullptr);
  // Indexing a value that is not a dictionary gives null, just like a missing key, so callers need
  // no type check first.
  EXPECT_EQ(decode("i1e")["a"], nullptr);
}

TEST(BencodeDecoder, NestingDepthIsBounded) {
  auto nested = [](int lists, std::string inner = "") {
    return std::string(lists, 'l') + inner + std::string(lists, 'e');
  };
  // The outermost list is at depth 0, so 65 lists reach depth 64, the deepest allowed. A 66th
  // would be at depth 65.
  EXPECT_NO_THROW(decode(nested(65)));
  EXPECT_EQ(decodeError(nested(66)), TorrentError::bencodeDepthExceeded());
  // Plain values count as well: an integer inside 65 lists is at depth 65 and is refused, though
  // 65 empty lists are fine.
  EXPECT_EQ(decodeError(nested(65, "i1e")), TorrentError::bencodeDepthExceeded());
  EXPECT_EQ(std::string(decodeError(nested(66))->what()), "Bencode nesting depth exceeded safety limit.");
  // Deep hostile input fails fast instead of exhausting the stack.
  EXPECT_EQ(decodeError(std::string(1'000'000, 'l')), TorrentError::bencodeDepthExceeded());
  // The depth check comes before the end-of-input check.
  EXPECT_EQ(decodeError(std::string(66, 'l')), TorrentError::bencodeDepthExceeded());
  // At the allowed depth the input simply ends, so the innermost list is reported as unterminated.
  EXPECT_EQ(decodeError(std::string(65, 'l')), TorrentError::invalidBencode("Unterminated list"));
  // Dictionary values count; keys do not.
  std::string dicts;
  // Each dictionary holds the next one under "k", so the integer inside all 65 sits at depth 65,
  // as in the list case.
  for (int i = 0; i < 65; ++i) dicts += "d1:k";
  dicts += "i1e" + std::string(65, 'e');
  EXPECT_EQ(decodeError(dicts), TorrentError::bencodeDepthExceeded());
}

TEST(BencodeDecoder, CapturesRawInfoByteExact) {
  // Unsorted keys and a non-canonical integer inside "info" must survive untouched.
  std::string info = "d4:name1:x1:ai+03ee";
  // The key "infz" differs from "info" in its last byte only, so the whole key has to be compared,
  // and the capture has to stop before it.
  std::string torrent = "d8:announce3:url4:info" + info + "4:infz" + "i1ee";
  auto result = BencodeDecoder::decodeTorrentWithRawInfo(asBytes(torrent));
  ASSERT_TRUE(result.rawInfo);
  EXPECT_EQ(std::string(asChars(*result.rawInfo)), info);
  // Encoding again sorts the keys and normalises the number, giving "d1:ai3e4:name1:xe". A hash
  // taken over that would differ from one over the original bytes.
  EXPECT_NE(encode(*result.value["info"]), info);

  // Only an "info" key of the outermost dictionary counts, not one in a nested dictionary or an
  // element of a list.
  auto nestedOnly = BencodeDecoder::decodeTorrentWithRawInfo(asBytes("d1:ad4:infoi1eee"));
  EXPECT_FALSE(nestedOnly.rawInfo);
  EXPECT_FALSE(BencodeDecoder::decodeTorrentWithRawInfo(asBytes("l4:infoi1ee")).rawInfo);
  auto later = BencodeDecoder::decodeTorrentWithRawInfo(asBytes("d4:infoi1e4:infoi22ee"));
  // With the key repeated the last entry is captured, in line with the value, where the last
  // duplicate wins too.
  EXPECT_EQ(std::string(asChars(*later.rawInfo)), "i22e");
}

TEST(BencodeValue, StringValueFallsBackToLatin1) {
  // A lone 0xE9 is not valid UTF-8, so it is read as Latin-1 and becomes the two-byte form of the
  // same letter. Valid UTF-8 is left as it is.
  EXPECT_EQ(V::bytes(Bytes{0xE9}).stringValue(), "\u00e9");
  EXPECT_EQ(V::string("caf\u00e9").stringValue(), "caf\u00e9");
  // Asking for the wrong type gives nullopt or null and does not throw.
  EXPECT_EQ(V(5).stringValue(), std::nullopt);
  EXPECT_EQ(V(5).dataValue(), nullptr);
  EXPECT_EQ(V::string("a").intValue(), std::nullopt);
}

TEST(BencodeEncoder, CanonicalForm) {
  EXPECT_EQ(encode(V(-5)), "i-5e");
  EXPECT_EQ(encode(V(0)), "i0e");
  EXPECT_EQ(encode(V(INT64_MIN)), "i-9223372036854775808e");
  EXPECT_EQ(encode(V::string("")), "0:");
  auto dict = V::dictionary(std::map<std::string, V>{{"b", V(1)}, {"a", V(2)}, {"ab", V(3)}});
  // A key that is a prefix of another comes first, so "a" is written before "ab", and both before
  // "b".
  EXPECT_EQ(encode(dict), "d1:ai2e2:abi3e1:bi1ee");
  // Keys compare as unsigned bytes.
  BencodeValue::Dictionary raw;
  // Compared as signed bytes 0xFF would be -1 and come before 0x01; the expected output has it
  // last.
  raw[Bytes{0xFF}] = V(1);
  raw[Bytes{0x01}] = V(2);
  EXPECT_EQ(encode(V(raw)), "d1:\x01i2e1:\xffi1ee");
  EXPECT_EQ(encode(V::list({V(1), V::string("x"), V::list()})), "li1e1:xlee");
}

TEST(BencodeValue, EqualityAndHashing) {
  auto a = decode("d1:ai1e1:bl1:xee");
  // The same entries in the opposite order: neither equality nor the hash may depend on the order
  // of the input.
  auto b = decode("d1:bl1:xe1:ai1ee");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<V>{}(a), std::hash<V>{}(b));
  EXPECT_NE(V(1), V::string("1"));
  EXPECT_NE(V::list(), V::dictionary());
  // Both are empty, so the hashes can differ only if the kind of value goes into them.
  EXPECT_NE(std::hash<V>{}(V::list()), std::hash<V>{}(V::dictionary()));
}

}  // namespace
}  // namespace zarn
