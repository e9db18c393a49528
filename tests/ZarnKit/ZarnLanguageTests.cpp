/*
 * Pins down how a language is chosen, from a raw locale tag up to the stored preference and the
 * notice sent when it changes. The match and value tests need no environment. The fixture tests
 * run in a temporary home with controlled locale variables, because the current language comes
 * from the stored preference first and from the system's list when that gives no usable code. The
 * localization store is shared by the process, so the fixture reloads it around each test.
 */
#include "ZarnKit/Localization/ZarnLanguage.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Localization/ZarnLocalizationStore.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "tests/ZarnKit/LocaleEnvironment.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using L = ZarnLanguage;

TEST(ZarnLanguageMatch, MapsLocaleTags) {
  struct Case {
    const char* tag;
    std::optional<ZarnLanguage> expected;
  };
  // Letter case, surrounding whitespace and the choice of hyphen or underscore make no difference.
  // A bare language takes its default variant, so pt and pt-AO give ptBR while only Portugal gives
  // ptPT. For Chinese, either a Hant script or a TW, HK or MO region is enough for the traditional
  // form, which is why zh-Hans-TW gives zhHant and zh-Hant-CN does too. The old codes iw and in
  // still reach he and id.
  const Case cases[] = {
      {"en-GB", L::en},      {"EN", L::en},          {" tr \n", L::tr},       {"pt", L::ptBR},
      {"pt-AO", L::ptBR},    {"pt_BR", L::ptBR},     {"PT-br", L::ptBR},      {"pt-PT", L::ptPT},
      {"pt_pt", L::ptPT},    {"zh", L::zhHans},      {"zh-CN", L::zhHans},    {"zh-Hans", L::zhHans},
      {"ZH-HANS", L::zhHans}, {"zh-TW", L::zhHant},  {"zh_HK", L::zhHant},    {"zh-MO", L::zhHant},
      {"zh-Hant-CN", L::zhHant}, {"zh-Hans-TW", L::zhHant}, {"no", L::nb},    {"nn-NO", L::nb},
      {"nb", L::nb},         {"iw-IL", L::he},       {"in", L::id},           {"de_AT", L::de},
      {"sr-RS", std::nullopt}, {"xx", std::nullopt}, {"", std::nullopt},      {"  \n", std::nullopt},
      {"x-unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ZarnLanguage::match(c.tag), c.expected) << "tag \"" << c.tag << "\"";
}

TEST(ZarnLanguageMatch, ResolveTakesFirstMatchingTagElseEnglish) {
  // The order of the list decides: sr-RS matches nothing, fr-CA gives fr, and de is not considered
  // although it would match exactly.
  EXPECT_EQ(ZarnLanguage::resolve({"sr-RS", "fr-CA", "de"}), L::fr);
  EXPECT_EQ(ZarnLanguage::resolve({"sr-RS", "x-unknown"}), L::en);
  EXPECT_EQ(ZarnLanguage::resolve({}), L::en);
}

TEST(ZarnLanguageValues, NamesCodesAndOrder) {
  ASSERT_EQ(ZarnLanguage::allCases().size(), 37u);
  EXPECT_EQ(ZarnLanguage::allCases().front(), L::ar);
  EXPECT_EQ(ZarnLanguage::allCases().back(), L::zhHant);
  // Each code must lead back to its own case, since the code is what gets stored as the
  // preference.
  for (auto language : ZarnLanguage::allCases()) {
    EXPECT_EQ(ZarnLanguage::fromRawValue(language.code()), language);
  }
  EXPECT_EQ(ZarnLanguage::fromRawValue("pt-br"), std::nullopt);  // exact code only

  EXPECT_EQ(ZarnLanguage(L::en).displayName(), "English");
  EXPECT_EQ(ZarnLanguage(L::tr).displayName(), "Türkçe (Turkish)");
  EXPECT_EQ(ZarnLanguage(L::de).displayName(), "Deutsch (German)");
  // The default variants of Portuguese and Chinese get the bare code, so the other variant needs
  // its region to stay distinct.
  EXPECT_EQ(ZarnLanguage(L::ptBR).shortCode(), "PT");
  EXPECT_EQ(ZarnLanguage(L::ptPT).shortCode(), "PT-PT");
  EXPECT_EQ(ZarnLanguage(L::zhHans).shortCode(), "ZH");
  EXPECT_EQ(ZarnLanguage(L::zhHant).shortCode(), "ZH-TW");
  EXPECT_EQ(ZarnLanguage(L::de).shortCode(), "DE");
  // The parent runs from the less common variant to the default one; a language without variants
  // has none.
  EXPECT_EQ(ZarnLanguage(L::ptPT).fallbackParent(), L::ptBR);
  EXPECT_EQ(ZarnLanguage(L::zhHant).fallbackParent(), L::zhHans);
  EXPECT_EQ(ZarnLanguage(L::nb).fallbackParent(), std::nullopt);
  for (auto language : {L::ar, L::fa, L::he})
    EXPECT_EQ(ZarnLanguage(language).layoutDirection(), ZarnLayoutDirection::rightToLeft);
  EXPECT_EQ(ZarnLanguage(L::de).layoutDirection(), ZarnLayoutDirection::leftToRight);

  const auto& sorted = ZarnLanguage::sortedCases();
  ASSERT_EQ(sorted.size(), 37u);
  EXPECT_EQ(sorted[0], L::ar);           // Arabic
  EXPECT_EQ(sorted[1], L::az);           // Azerbaijani
  EXPECT_EQ(sorted[2], L::bg);           // Bulgarian
  EXPECT_EQ(sorted.back(), L::vi);       // Vietnamese
  // Strictly less, so two equal English names would fail as well as a wrong order.
  for (std::size_t i = 1; i < sorted.size(); ++i)
    EXPECT_LT(std::string(sorted[i - 1].englishName()), std::string(sorted[i].englishName()));

  // The set drops equal elements, so it keeps all 37 only if no two cases compare equal.
  std::unordered_set<ZarnLanguage> set(ZarnLanguage::allCases().begin(), ZarnLanguage::allCases().end());
  EXPECT_EQ(set.size(), 37u);
}

class ZarnLanguagePreference : public ::testing::Test {
 protected:
  // Home and locale are members, so they are already in place when the catalogs are reloaded here.
  void SetUp() override { ZarnLocalizationStore::shared().reloadCatalogs(); }
  // Runs before home and locale are destroyed. Dropping the custom pack keeps it from reaching
  // later tests through the shared store.
  void TearDown() override {
    ZarnLocalizationStore::shared().clearCustomPack();
    ZarnLocalizationStore::shared().reloadCatalogs();
  }
  // Writes the raw text past setCurrent, which lets a test plant values that no ZarnLanguage could
  // produce.
  void store(const std::string& value) { ZarnUserDefaults::standard().set(ZarnLanguage::defaultsKey, value); }
  std::optional<std::string> stored() { return ZarnUserDefaults::standard().string(ZarnLanguage::defaultsKey); }

  test::TempHome home;
  test::LocaleEnvironment locale;
};

TEST_F(ZarnLanguagePreference, SystemListComesFromLocaleVariables) {
  locale.set("de_AT:en_US", "en_US.UTF-8");
  // The LANGUAGE entries come first and the messages locale last, without its encoding. Duplicates
  // stay, hence en_US twice.
  EXPECT_EQ(ZarnLanguage::systemPreferredLanguages(), (std::vector<std::string>{"de_AT", "en_US", "en_US"}));
  // LC_ALL beats LC_MESSAGES beats LANG for the messages locale.
  locale.set("", "fr_FR.UTF-8");
  locale.setVariable("LC_MESSAGES", "it_IT.UTF-8");
  EXPECT_EQ(ZarnLanguage::systemResolved(), L::it);
  // Both the encoding and the modifier after the at sign have to be ignored for this to match
  // Swedish.
  locale.setVariable("LC_ALL", "sv_SE.UTF-8@euro");
  EXPECT_EQ(ZarnLanguage::systemResolved(), L::sv);
  // Under the C locale the LANGUAGE list is ignored, as gettext does.
  locale.set("de", "C.UTF-8");
  EXPECT_EQ(ZarnLanguage::systemResolved(), L::en);
  locale.set("", "");
  EXPECT_EQ(ZarnLanguage::systemResolved(), L::en);
}

TEST_F(ZarnLanguagePreference, CurrentFollowsStoredCodeOrSystem) {
  struct Case {
    std::optional<std::string> stored;
    std::string languageList;
    std::string lang;
    ZarnLanguage expected;
    bool followsSystem;
  };
  // The last two columns are independent. The word system in any case, an empty text or no value
  // at all follows the system. An unknown code such as klingon also ends up with the system's
  // language, here ko, yet counts as a choice of its own, so followsSystem is false. Stored codes
  // are matched as loosely as locale tags, so pt_PT and a padded fr both work.
  const Case cases[] = {
      {std::nullopt, "de-AT:en-US", "en_US.UTF-8", L::de, true},
      {std::nullopt, "sr-RS:x-unknown", "sr_RS.UTF-8", L::en, true},
      {"fr", "de-AT", "de_AT.UTF-8", L::fr, false},
      {" fr\n", "de-AT", "de_AT.UTF-8", L::fr, false},
      {"SYSTEM", "ja", "ja_JP.UTF-8", L::ja, true},
      {"", "ja", "ja_JP.UTF-8", L::ja, true},
      {"klingon", "ko", "ko_KR.UTF-8", L::ko, false},
      {"pt_PT", "de", "de_DE.UTF-8", L::ptPT, false},
  };
  for (const auto& c : cases) {
    // The rows share one preferences store, so a row without a value has to remove whatever is
    // there.
    if (c.stored) store(*c.stored);
    else ZarnUserDefaults::standard().remove(ZarnLanguage::defaultsKey);
    locale.set(c.languageList, c.lang);
    EXPECT_EQ(ZarnLanguage::current(), c.expected) << "stored " << c.stored.value_or("<none>");
    EXPECT_EQ(ZarnLanguage::isFollowingSystem(), c.followsSystem) << "stored " << c.stored.value_or("<none>");
  }
}

TEST_F(ZarnLanguagePreference, SelectionOfUnknownStoredCodeIsExplicitSystemLanguage) {
  locale.set("de", "de_DE.UTF-8");
  store("klingon");
  // The unknown code is resolved at once to the system's language and kept as an explicit choice,
  // unlike the stored word system below.
  EXPECT_EQ(ZarnLanguageSelection::current(), ZarnLanguageSelection::explicitly(L::de));
  store("system");
  EXPECT_EQ(ZarnLanguageSelection::current(), ZarnLanguageSelection::system());
  EXPECT_EQ(ZarnLanguageSelection::current().resolvedLanguage(), L::de);
  store("fr");
  EXPECT_EQ(ZarnLanguageSelection::current().resolvedLanguage(), L::fr);

  std::hash<ZarnLanguageSelection> hash;
  EXPECT_NE(ZarnLanguageSelection::system(), ZarnLanguageSelection::explicitly(L::en));
  EXPECT_EQ(hash(ZarnLanguageSelection::explicitly(L::en)), hash(ZarnLanguageSelection::explicitly(L::en)));
}

TEST_F(ZarnLanguagePreference, ExplicitChoiceIsStoredAndAnnounced) {
  std::vector<ZarnLanguage> notices;
  // Declared after notices and so destroyed before it, because the callback holds a reference to
  // that vector.
  ScopedObserver observer(NotificationCenter::defaultCenter(), std::string(zarnLanguageDidChange),
                          [&](const std::any& object) { notices.push_back(std::any_cast<ZarnLanguage>(object)); });
  ZarnLanguage::setCurrent(L::de);
  EXPECT_EQ(stored(), "de");
  ZarnLanguage::setCurrent(L::de);  // announced again though nothing changed
  EXPECT_EQ(notices, (std::vector<ZarnLanguage>{L::de, L::de}));
}

TEST_F(ZarnLanguagePreference, FollowingSystemKeepsSystemStoredThroughTheAction) {
  locale.set("fr", "fr_FR.UTF-8");
  store("de");
  std::vector<ZarnLanguage> notices;
  ScopedObserver observer(NotificationCenter::defaultCenter(), std::string(zarnLanguageDidChange),
                          [&](const std::any& object) { notices.push_back(std::any_cast<ZarnLanguage>(object)); });
  // The action calls setCurrent, which would normally store fr and lose the wish to follow the
  // system. While the action runs, that store is held back but the notice still goes out; a second
  // notice comes from applyFollowSystem itself, hence fr twice.
  ZarnLanguage::applyFollowSystem([] { ZarnLanguage::setCurrent(ZarnLanguage::systemResolved()); });
  EXPECT_EQ(stored(), "system");
  EXPECT_EQ(notices, (std::vector<ZarnLanguage>{L::fr, L::fr}));
  // Once the action is over, explicit choices are stored again.
  ZarnLanguage::setCurrent(L::it);
  EXPECT_EQ(stored(), "it");
  // The guard is lowered even when the action throws.
  EXPECT_THROW(ZarnLanguage::applyFollowSystem([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // Had the throw left the guard raised, this choice would not be stored.
  ZarnLanguage::setCurrent(L::es);
  EXPECT_EQ(stored(), "es");
}

TEST_F(ZarnLanguagePreference, UnusablePreferencesFileNeitherThrowsNorBlocksTheNotice) {
  locale.set("fr", "fr_FR.UTF-8");
  // A folder where the preferences file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(ZarnUserDefaults::standard().file());
  int notices = 0;
  ScopedObserver observer(NotificationCenter::defaultCenter(), std::string(zarnLanguageDidChange),
                          [&](const std::any&) { ++notices; });
  // An unreadable preference counts as none, so the system's French applies.
  EXPECT_EQ(ZarnLanguage::current(), L::fr);
  EXPECT_NO_THROW(ZarnLanguage::setCurrent(L::de));
  EXPECT_NO_THROW(ZarnLanguage::setFollowSystem());
  // One notice from each call, although neither could save its value.
  EXPECT_EQ(notices, 2);
}

TEST_F(ZarnLanguagePreference, ReadsLanguagesFromJSONLeniently) {
  locale.set("ja", "ja_JP.UTF-8");
  struct Case {
    Json json;
    ZarnLanguage expected;
  };
  // Decoding does not throw for a wrong type, null or an unknown name; each falls back to the
  // system's language, here ja. Usable tags go through the same loose matching as elsewhere.
  const Case cases[] = {{"de", L::de},        {" pt_PT ", L::ptPT}, {"system", L::ja}, {"SYSTEM", L::ja},
                        {"", L::ja},          {42, L::ja},          {"klingon", L::ja}, {"zh-TW", L::zhHant},
                        {Json(), L::ja}};
  for (const auto& c : cases) EXPECT_EQ(c.json.get<ZarnLanguage>(), c.expected) << c.json.dump();
  // Writing gives the exact code, whatever spelling was read.
  EXPECT_EQ(Json(ZarnLanguage(L::ptBR)).dump(), "\"pt-BR\"");
}

TEST_F(ZarnLanguagePreference, TextPicksTheLanguageOfTheCall) {
  // The Turkish text is used for Turkish only, and an empty one gives way to the English text
  // instead of showing nothing.
  EXPECT_EQ(zarnText("Direct Connection", "Doğrudan Bağlantı", L::tr), "Doğrudan Bağlantı");
  EXPECT_EQ(zarnText("Direct Connection", "", L::tr), "Direct Connection");
  EXPECT_EQ(zarnText("Direct Connection", "Doğrudan Bağlantı", L::en), "Direct Connection");
  EXPECT_EQ(zarnText("Direct Connection", "Doğrudan Bağlantı", L::de), "Direct Connection");
}

}  // namespace
}  // namespace zarn
