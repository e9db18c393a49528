// Line splitting, ASCII trimming and decimal parsing: the helpers the line-based
// readers (local discovery, blocklists, headers) share.

#include "ZarnKit/Foundation/TextViews.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/DecimalParsing.h"

namespace zarn {
namespace {

using Lines = std::vector<std::string_view>;

TEST(TextViews, SplitLinesAtEveryLineBreakAndDropsEmptyLines) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n\r\nb\n\n", {"a", "b"}},  // CR LF is one break; empty lines go
      {"a\vb\fc", {"a", "b", "c"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},  // NEL, LINE and PARAGRAPH SEPARATOR
      {"a\xC2", {"a\xC2"}},                              // a cut-off sequence stays text
      {"a\xE2\x80\xA7z", {"a\xE2\x80\xA7z"}},            // U+2027 is no break
      {" padded ", {" padded "}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
}

TEST(TextViews, TrimmedASCIIKeepsTheInside) {
  EXPECT_EQ(trimmedASCII(" \t\r\n value with spaces \v\f"), "value with spaces");
  EXPECT_EQ(trimmedASCII(" \t \n"), "");
  EXPECT_EQ(trimmedASCII(""), "");
  EXPECT_EQ(trimmedASCII("\u00a0x\u00a0"), "\u00a0x\u00a0");  // only ASCII is trimmed
  EXPECT_EQ(trimmedASCII(" \t1.2.3.4\t\n", " \t"), "1.2.3.4\t\n");
}

TEST(DecimalParsing, WholeSignedIntegersOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimalInteger<std::int64_t>(c.text), c.value) << c.text;
  EXPECT_EQ(parseDecimalInteger<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parseDecimalInteger<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parseDecimalInteger<std::uint16_t>("-0"), std::nullopt);
  EXPECT_EQ(parseDecimalInteger<std::uint16_t>("+-0"), std::nullopt);
}

}  // namespace
}  // namespace zarn
