#include "ZarnKit/Formatting/ZarnByteFormatter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace F = ZarnByteFormatter;

void expectTable() {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},         {-5, "0 B"},          {999, "999 B"},         {1000, "1.0 KB"},
      {1536, "1.5 KB"},   {999999, "1000.0 KB"}, {1000000, "1.0 MB"},   {1500000000, "1.50 GB"},
      {2000000000000, "2.00 TB"},
  };
  for (auto [bytes, text] : sizes) EXPECT_EQ(F::format(bytes), text) << bytes;
  const std::pair<double, const char*> rates[] = {
      {0, "0 B/s"},          {-3, "0 B/s"},           {std::nan(""), "0 B/s"}, {999.4, "999 B/s"},
      {999.6, "1000 B/s"},   {1000, "1.0 KB/s"},      {2500000, "2.5 MB/s"},   {1250000000, "1.25 GB/s"},
  };
  for (auto [rate, text] : rates) EXPECT_EQ(F::formatRate(rate), text) << rate;
  const std::pair<double, const char*> durations[] = {
      {0, "00:00"},   {59.5, "01:00"},      {3599, "59:59"}, {3600, "1:00:00"},
      {90061, "25:01:01"}, {-10, "00:00"},  {307, "05:07"},
  };
  for (auto [seconds, text] : durations) EXPECT_EQ(F::formatDuration(seconds), text) << seconds;
}

TEST(ZarnByteFormatter, FormatsSizesRatesAndDurations) {
  expectTable();
  EXPECT_DOUBLE_EQ(F::savingsPercent(200, 50), 75.0);
  EXPECT_DOUBLE_EQ(F::savingsPercent(0, 10), 0.0);
  EXPECT_DOUBLE_EQ(F::savingsPercent(100, 150), -50.0);
}

TEST(ZarnByteFormatter, KeepsThePointInATurkishLocale) {
  if (!test::haveProgram("localedef")) GTEST_SKIP() << "localedef is not installed";
  test::TempDir locales;
  std::string command = "localedef -i tr_TR -f UTF-8 " + (locales / "tr_TR.UTF-8").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "cannot build the Turkish locale";
  const char* oldPath = std::getenv("LOCPATH");
  std::optional<std::string> saved = oldPath ? std::optional<std::string>(oldPath) : std::nullopt;
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force

  expectTable();

  std::setlocale(LC_ALL, "C");
  if (saved) ::setenv("LOCPATH", saved->c_str(), 1);
  else ::unsetenv("LOCPATH");
}

TEST(ZarnByteFormatter, QuotesCSVFieldsAgainstFormulas) {
  const std::pair<const char*, const char*> cases[] = {
      {"=SUM(A1)", "\"'=SUM(A1)\""}, {"+1", "\"'+1\""},       {"-2", "\"'-2\""},
      {"@x", "\"'@x\""},             {"\tx", "\"'\tx\""},     {"\rx", "\"'\rx\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"", "\"\""},   {"a=b", "\"a=b\""},
  };
  for (auto [text, field] : cases) EXPECT_EQ(F::csvSafeField(text), field) << text;
}

}  // namespace
}  // namespace zarn
