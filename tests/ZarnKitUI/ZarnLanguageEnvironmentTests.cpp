#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

#include "ZarnKitUI/ZarnLanguageEnvironment.h"

namespace zarn {
namespace {

// Every language formats in a locale of its own: a code Qt cannot read would fall back to
// the C locale and format in English while the texts are translated.
TEST(ZarnLanguageEnvironment, EveryLanguageHasItsOwnLocaleAndDirection) {
  for (const auto& language : ZarnLanguage::allCases()) {
    SCOPED_TRACE(std::string(language.code()));
    const QLocale locale = zarnLocale(language);
    EXPECT_NE(locale.language(), QLocale::C);
    const auto primary = QString::fromStdString(std::string(language.code())).section('-', 0, 0);
    EXPECT_EQ(QLocale::languageToCode(locale.language()), primary);
    // The language's own table and the locale data agree on the writing direction.
    EXPECT_EQ(zarnLayoutDirection(language), locale.textDirection());
  }
}

// The codes that carry a script or a region keep it; the right-to-left ones mirror.
TEST(ZarnLanguageEnvironment, ScriptsRegionsAndMirroring) {
  struct Case {
    const char* code;
    QLocale::Language language;
    QLocale::Script script;
    QLocale::Territory territory;
    bool mirrored;
  };
  const Case cases[] = {
      {"pt-BR", QLocale::Portuguese, QLocale::AnyScript, QLocale::Brazil, false},
      {"pt-PT", QLocale::Portuguese, QLocale::AnyScript, QLocale::Portugal, false},
      {"zh-Hans", QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory, false},
      {"zh-Hant", QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory, false},
      {"ar", QLocale::Arabic, QLocale::AnyScript, QLocale::AnyTerritory, true},
      {"fa", QLocale::Persian, QLocale::AnyScript, QLocale::AnyTerritory, true},
      {"he", QLocale::Hebrew, QLocale::AnyScript, QLocale::AnyTerritory, true},
      {"de", QLocale::German, QLocale::AnyScript, QLocale::AnyTerritory, false},
      // Not a language's code: English, as the texts fall back to.
      {"klingon", QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory, false},
      {"", QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory, false},
  };
  ZarnLanguageEnvironment environment;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const QLocale locale = environment.locale(c.code);
    EXPECT_EQ(locale.language(), c.language);
    if (c.script != QLocale::AnyScript) {
      EXPECT_EQ(locale.script(), c.script);
    }
    if (c.territory != QLocale::AnyTerritory) {
      EXPECT_EQ(locale.territory(), c.territory);
    }
    EXPECT_EQ(environment.mirrored(c.code), c.mirrored);
  }
}

// What the locale changes in a view: a German date and grouping, Arabic digits.
TEST(ZarnLanguageEnvironment, FormatsInTheLanguagesForm) {
  const QDate date(2026, 3, 1);
  EXPECT_EQ(zarnLocale(ZarnLanguage::de).toString(date, QLocale::LongFormat), "Sonntag, 1. März 2026");
  EXPECT_EQ(zarnLocale(ZarnLanguage::de).toString(51413), "51.413");
  EXPECT_EQ(zarnLocale(ZarnLanguage::en).toString(51413), "51,413");
  EXPECT_EQ(zarnLocale(ZarnLanguage::ar).toString(7), QString::fromUtf8("٧"));
}

}  // namespace
}  // namespace zarn
