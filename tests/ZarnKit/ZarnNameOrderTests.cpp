#include "ZarnKit/Localization/ZarnNameOrder.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {
namespace {

// Mixed letter case and accents: ordered by code point these would put every capital
// first and every accented capital last.
const std::vector<std::string> kShuffledNames{"beta",  "Alpha", "ALPHA",   "alpha",    "Émile",          "emily",
                                              "Zulu",  "zebra", "Ångström", "angle",   "Bokmål (Norsk)", "bokmal"};
// Equal names ("Alpha", "ALPHA", "alpha") keep their given order.
const std::vector<std::string> kOrderedNames{"Alpha", "ALPHA",  "alpha",          "angle", "Ångström", "beta",
                                             "bokmal", "Bokmål (Norsk)", "Émile", "emily", "zebra",    "Zulu"};

std::vector<std::string> sortedBy(const ZarnNameOrder& order, bool bySortKey) {
  auto names = kShuffledNames;
  if (bySortKey) {
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return order.sortKey(a) < order.sortKey(b); });
  } else {
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return order.less(a, b); });
  }
  return names;
}

TEST(ZarnNameOrder, IgnoresLetterCaseInEveryLocale) {
  // "en_US_POSIX" is what ICU makes of LANG=C, LANG=POSIX or no locale at all.
  for (const char* locale : {"en_US_POSIX", "", "en_US", "de_DE", "tr_TR", "fr_FR"}) {
    const ZarnNameOrder order{std::string(locale)};
    EXPECT_EQ(sortedBy(order, false), kOrderedNames) << "compare, locale '" << locale << "'";
    EXPECT_EQ(sortedBy(order, true), kOrderedNames) << "sort keys, locale '" << locale << "'";
  }
}

// Also run by CTest with LC_ALL=C, where the process's own default locale is the POSIX one.
TEST(ZarnNameOrder, DefaultLocaleOrderAndLanguageList) {
  const char* all = std::getenv("LC_ALL");
  if (all != nullptr && std::string(all) == "C") {
    ASSERT_STREQ(icu::Locale::getDefault().getVariant(), "POSIX");
  }
  const ZarnNameOrder order;
  EXPECT_EQ(sortedBy(order, false), kOrderedNames);
  EXPECT_EQ(sortedBy(order, true), kOrderedNames);

  const auto& languages = ZarnLanguage::sortedCases();
  ASSERT_EQ(languages.size(), ZarnLanguage::allCases().size());
  for (std::size_t i = 1; i < languages.size(); ++i) {
    EXPECT_TRUE(order.less(languages[i - 1].englishName(), languages[i].englishName()))
        << languages[i - 1].englishName() << " before " << languages[i].englishName();
  }
}

}  // namespace
}  // namespace zarn
