#include "ZarnKit/Foundation/Unicode.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(Unicode, StrictUTF8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\u00e9\u4e2d\U0001F600", true},
      {"\xe9", false},              // lone Latin-1 byte
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe4\xb8", false},          // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.text;
  EXPECT_EQ(textFromBytes(Bytes{'a', 0xE9}), "a\u00e9");
  EXPECT_EQ(textFromBytes(asBytes("\u00e9")), "\u00e9");
}

TEST(Unicode, Trimming) {
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\r\n\u00a0\u2028x y\u3000\u0085"), "x y");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xe9 "), "\xe9");  // malformed bytes stay
  EXPECT_EQ(trimControlAndFormat("\t\u200b name \x01"), " name ");
  EXPECT_EQ(trimControlAndFormat("\x01\x02"), "");
  // C0, DEL and C1 controls each become one replacement; format characters and malformed bytes stay.
  EXPECT_EQ(replacingControlCharacters("a\x01" "b\tc\x7f\u0085\u200b" "d\xe9\x1b[0m", '_'),
            "a_b_c__\u200b" "d\xe9_[0m");
  EXPECT_EQ(codePointCount("a\u00e9\U0001F600"), 3u);
  EXPECT_EQ(splitAtWhitespaceAndNewlines("  ubuntu\u00a0\u00a0arm64\n\xe9x "),
            (std::vector<std::string>{"ubuntu", "arm64", "\xe9x"}));
  EXPECT_TRUE(splitAtWhitespaceAndNewlines(" \t\u3000").empty());
}

TEST(Unicode, LowerCasingAndCutsByUserPerceivedCharacters) {
  EXPECT_EQ(unicodeLowercased("ABC-x"), "abc-x");
  EXPECT_EQ(unicodeLowercased("\u00c9COLE \u0130"), "\u00e9cole i\u0307");
  const std::string flag = "\U0001F1F9\U0001F1F7";
  const std::string accented = "e\u0301";
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 2, "ab"},           {"abc", 5, "abc"},        {flag + flag + "x", 1, flag},
      {accented + "z", 1, accented}, {"\r\nx", 1, "\r\n"}, {"", 3, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixGraphemes(c.text, c.count), c.expected) << c.text;
}

// Names from a torrent or a plug-in offered as a file name: never a path, an option, a
// name the file system refuses, nor a cut inside a character.
TEST(Unicode, SafeFileNames) {
  const std::string e = "\u00e9";  // two bytes
  struct Case {
    const char* why;
    std::string name;
    std::size_t maxBytes;
    std::string expected;
  };
  const Case cases[] = {
      {"as it is", "Show S01 [1080p].mkv", 255, "Show S01 [1080p].mkv"},
      {"slashes", "a/b//c", 255, "a_b__c"},
      {"NUL and controls", std::string("a\0b\tc\x7f", 6) + "\u0085", 255, "a_b_c__"},
      {"a leading dash only", "-rf -x", 255, "_rf -x"},
      {"dots", ".", 255, "_"},
      {"two dots", "..", 255, "_"},
      {"a dotted name stays", "..x", 255, "..x"},
      {"empty", "", 255, "_"},
      {"cut between characters", "ab" + e + e, 4, "ab" + e},
      {"cut never splits one", "ab" + e + e, 3, "ab"},
      {"cut to nothing", e, 1, "_"},
      {"malformed bytes", "a\xff\xfe" "b", 255, "a\ufffd\ufffdb"},
      {"a long name", std::string(300, 'x'), 247, std::string(247, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto safe = safeFileName(c.name, c.maxBytes);
    EXPECT_EQ(safe, c.expected);
    EXPECT_TRUE(isValidUTF8(safe));
  }
  EXPECT_EQ(safeFileName("..", 255, "torrent"), "torrent");
}

}  // namespace
}  // namespace zarn
