#include <gtest/gtest.h>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

TEST(DecodeUTF8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"T\xC3\xBCrk\xC3\xA7" "e \xF0\x9F\x98\x80", "T\xC3\xBCrk\xC3\xA7" "e \xF0\x9F\x98\x80"},
      {"\x80", R},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                      // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},              // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // past U+10FFFF
      {"\xE2\x82", R},                          // cut short at the end: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUTF8Lossy(asBytes(c.input)), c.expected) << hexEncode(asBytes(c.input));
  }
}

}  // namespace
}  // namespace zarn
