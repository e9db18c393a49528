/*
 * Checks how English texts become translations, on three levels: a compiled template with numbered
 * placeholders, one loaded catalog, and the store that merges catalog files from several folders.
 * The fixture LocalizationFolders supplies temporary folders; its tests write packs into them with
 * writeCatalogFile and pack, build a store on top and look at what resolve returns. Catalogs are
 * cached on first use, so a file changed after a lookup shows only once reloadCatalogs or
 * registerSearchDirectory has run. The custom pack test works on the process-wide shared() store,
 * which zarnText reads, and clears its pack at the end.
 */
#include "ZarnKit/Localization/ZarnLocalizationStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using L = ZarnLanguage;

// Missing parent folders are made first, because an ofstream does not create them and would
// quietly write nothing. Binary mode keeps the bytes exact, which compressed packs need. An
// existing file is truncated, so a second call replaces the pack. The stream is a temporary and
// closes at the end of its statement, so the content is on disk before the caller reads it.
void writeCatalogFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The code member is fixed to "de", even for packs stored as fr.json or es.json. Those tests still
// find their texts under French and Spanish, so the language of a pack follows from its file name.
std::string pack(const Json& strings, const Json& templates = Json::object()) {
  return Json{{"code", "de"}, {"strings", strings}, {"templates", templates}}.dump();
}

// Folds two failures into nullopt: a source that does not compile and a text that does not fit. A
// nullopt in the table below therefore does not say which step refused.
std::optional<std::string> applyTemplate(const std::string& source, const std::string& target,
                                         const std::string& text) {
  auto compiled = CompiledTemplate::compile(source, target);
  if (!compiled) return std::nullopt;
  return compiled->apply(text);
}

TEST(CompiledTemplate, CompilesLiteralsBetweenOrderedPlaceholders) {
  auto t = CompiledTemplate::compile("Downloading {0} of {1}", "{1} içinden {0} indiriliyor");
  ASSERT_TRUE(t);
  // The literals are the pieces around the placeholders, so two placeholders give three of them.
  // The last is empty because the source ends with {1}.
  EXPECT_EQ(t->sourceLiterals(), (std::vector<std::string>{"Downloading ", " of ", ""}));
  EXPECT_EQ(t->placeholderCount(), 2u);
  // "Downloading " has 12 characters and " of " has 4, which makes 16; the empty literal adds
  // nothing.
  EXPECT_EQ(t->literalWeight(), 16u);

  // Placeholders are recognised only in rising order from {0}. {1} comes first here, so it stays
  // plain text and becomes part of the first literal, and {0} is the one placeholder left.
  auto outOfOrder = CompiledTemplate::compile("{1} of {0}", "x");
  ASSERT_TRUE(outOfOrder);
  EXPECT_EQ(outOfOrder->placeholderCount(), 1u);
  EXPECT_EQ(outOfOrder->sourceLiterals(), (std::vector<std::string>{"{1} of ", ""}));

  EXPECT_FALSE(CompiledTemplate::compile("No placeholder", "Kein Platzhalter"));
  // The lower limit lies between one and two characters. "{0}!" has weight 1 and is refused, while
  // "{0} …" below has weight 2, a space and an ellipsis, and compiles.
  EXPECT_FALSE(CompiledTemplate::compile("{0}!", "{0}!!"));  // literals too short
  // Weight counts characters, not bytes.
  EXPECT_EQ(CompiledTemplate::compile("{0} …", "x")->literalWeight(), 2u);
}

TEST(CompiledTemplate, AppliesOnlyWhenEveryValueIsPresent) {
  struct Case {
    const char* source;
    const char* target;
    const char* text;
    std::optional<std::string> expected;
  };
  // A value ends at the first occurrence of the next literal and the last value runs to the end:
  // "a of b of c of d" gives {0} = "a", {1} = "b" and {2} = "c of d". An empty value rejects the
  // whole text, which is also why two placeholders with nothing between them fail on "12 left".
  // The target may repeat a placeholder or leave it out, and an index the source lacks, such as
  // {9}, is shown as written.
  const Case cases[] = {
      {"{0} peers connected", "{0} pares conectados", "12 peers connected", "12 pares conectados"},
      {"{0} peers connected", "{0} pares conectados", " peers connected", std::nullopt},
      {"{0} peers connected", "{0} pares conectados", "12 peers", std::nullopt},
      {"Downloading {0} of {1}", "{1} içinden {0} indiriliyor", "Downloading 3 of 10", "10 içinden 3 indiriliyor"},
      {"Downloading {0} of {1}", "{1} içinden {0} indiriliyor", "Downloading  of 10", std::nullopt},
      {"Downloading {0} of {1}", "{1} içinden {0} indiriliyor", "Downloading 3 of ", std::nullopt},
      {"{0}{1} left", "{0}{1} übrig", "12 left", std::nullopt},
      {"{0} of {1} of {2}", "{2}/{1}/{0}", "a of b of c of d", "c of d/b/a"},
      {"Seeding {0}", "{0} {0} teilen", "Seeding x", "x x teilen"},
      {"Seeding {0}", "teilen", "Seeding x", "teilen"},
      {"Open {0}", "Öffne {0}", "Open {1}", "Öffne {1}"},
      // A value that itself looks like a placeholder is shown as it is.
      {"Downloading {0} of {1}", "{1} içinden {0} indiriliyor", "Downloading {1} of 10", "10 içinden {1} indiriliyor"},
      {"Ratio {0}", "Verhältnis {0} {9}", "Ratio 2", "Verhältnis 2 {9}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(applyTemplate(c.source, c.target, c.text), c.expected) << c.source << " / " << c.text;
}

TEST(LoadedLanguageCatalog, LooksUpKeysTextsThenTemplates) {
  LoadedLanguageCatalog catalog({{"Settings", "Einstellungen"}, {"menu.quit", "Beenden"}, {"Hi", "Hallo"}},
                                {{"{0} peers connected", "{0} Peers verbunden"},
                                 {"Downloading {0} of {1}", "Lade {0} von {1}"},
                                 {"Download {0}", "Herunterladen {0}"},
                                 {"{0} ab", "nie"},
                                 {"{0}!", "x"}});
  // Templates are indexed by three characters at one end, so that a lookup need not try them all.
  // A source that opens with a placeholder goes by its last three, "ted", and one that opens with
  // text by its first three, "Dow".
  EXPECT_TRUE(catalog.bySuffix.count("ted"));
  EXPECT_TRUE(catalog.byPrefix.count("Dow"));
  EXPECT_TRUE(catalog.bySuffix.count(" ab"));
  EXPECT_EQ(catalog.lookup(std::string("menu.quit"), "Quit"), "Beenden");
  // An unknown key is no failure: the lookup goes on with the English text.
  EXPECT_EQ(catalog.lookup(std::string("missing.key"), "Settings"), "Einstellungen");
  EXPECT_EQ(catalog.lookup(std::nullopt, "12 peers connected"), "12 Peers verbunden");
  // The heavier template wins where two share a prefix.
  EXPECT_EQ(catalog.lookup(std::nullopt, "Downloading 3 of 10"), "Lade 3 von 10");
  // A shared prefix only selects candidates. "Downloading {0} of {1}" (weight 16) also sits under
  // "Dow" but does not fit this text, so "Download {0}" (weight 9) still gets its turn.
  EXPECT_EQ(catalog.lookup(std::nullopt, "Download it"), "Herunterladen it");
  // Two characters or fewer: translations only.
  EXPECT_EQ(catalog.lookup(std::nullopt, "Hi"), "Hallo");
  EXPECT_EQ(catalog.lookup(std::nullopt, "ab"), std::nullopt);
  // The catalog reports a miss as nullopt. Falling back to the English text is left to the store,
  // as the "F" case further down shows.
  EXPECT_EQ(catalog.lookup(std::nullopt, "Nothing here"), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so no pack survives into the next one. The shared
// and custom folders follow the data home, which home redirects, while the bundle folder lies in
// dir and has to be passed to the store by hand.
class LocalizationFolders : public ::testing::Test {
 protected:
  fs::path resources() const { return dir / "bundle"; }
  fs::path bundlePacks() const { return resources() / "Localizations"; }
  fs::path sharedPacks() const { return ZarnLocalizationStore::sharedSuiteLocalizationsDirectory(); }
  fs::path customPacks() const { return ZarnLocalizationStore::customLanguagePacksDirectory(); }

  test::TempHome home;
  test::TempDir dir;
};

TEST_F(LocalizationFolders, FoldersFollowTheDataHome) {
  EXPECT_EQ(sharedPacks(), home.path() / ".local/share/Halvorn/Localizations");
  EXPECT_EQ(customPacks(), home.path() / ".local/share/Halvorn/Localizations/Custom");
}

TEST_F(LocalizationFolders, HigherFoldersWinKeyByKey) {
  // Each letter is missing from one more folder on the way up: A is in all five, B in four, down
  // to E in the shared folder alone. Each letter thus reveals a different winner, and a store that
  // took whole files instead of single keys would lose B to E.
  writeCatalogFile(sharedPacks() / "de.json",
            pack({{"A", "shared"}, {"B", "shared"}, {"C", "shared"}, {"D", "shared"}, {"E", "shared"}}));
  writeCatalogFile(bundlePacks() / "de.json", pack({{"A", "bundle"}, {"B", "bundle"}, {"C", "bundle"}, {"D", "bundle"}}));
  writeCatalogFile(customPacks() / "de.json", pack({{"A", "custom"}, {"B", "custom"}, {"C", "custom"}}));
  writeCatalogFile(dir / "early" / "de.json", pack({{"A", "early"}, {"B", "early"}}));
  writeCatalogFile(dir / "late" / "de.json", pack({{"A", "late"}}));

  ZarnLocalizationStore store({}, resources());
  store.registerSearchDirectory(dir / "early");
  // The folder registered last is searched first, so "late" beats "early".
  store.registerSearchDirectory(dir / "late");
  EXPECT_EQ(store.candidateDirectories(),
            (std::vector<fs::path>{dir / "late", dir / "early", customPacks(), bundlePacks(), sharedPacks()}));
  auto text = [&](const char* en) { return store.resolve(std::nullopt, en, "", L::de); };
  EXPECT_EQ(text("A"), "late");
  EXPECT_EQ(text("B"), "early");
  EXPECT_EQ(text("C"), "custom");
  EXPECT_EQ(text("D"), "bundle");
  EXPECT_EQ(text("E"), "shared");
  EXPECT_EQ(text("F"), "F");
}

TEST_F(LocalizationFolders, DamagedOrForeignPacksArePassedOver) {
  writeCatalogFile(sharedPacks() / "de.json", pack({{"Settings…", "Einstellungen…"}, {"Quit", "Beenden"}}));
  // Empty translation: the lower folder's stays in force.
  writeCatalogFile(customPacks() / "de.json", pack({{"Settings…", ""}, {"Quit", "Schließen"}}));
  // A compressed pack that cannot be decoded gives way to the plain one beside it.
  writeCatalogFile(bundlePacks() / "de.json.lzfse", "bvx2 not really");
  // This pack is in the flat form, a bare map of texts without a "strings" member, and is accepted
  // just like the full form.
  writeCatalogFile(bundlePacks() / "de.json", R"({"Open": "Öffnen"})");
  // A member of the wrong type fails the pack; not flat either, so the folder adds nothing.
  writeCatalogFile(dir / "wrong" / "de.json", R"({"strings": {"Quit": 5}})");
  writeCatalogFile(dir / "broken" / "de.json", "{not json");

  // Neither folder contributes an entry, and neither stops the search: the lower folders still
  // answer below.
  ZarnLocalizationStore store({dir / "wrong", dir / "broken"}, resources());
  auto text = [&](const char* en) { return store.resolve(std::nullopt, en, "", L::de); };
  EXPECT_EQ(text("Settings…"), "Einstellungen…");
  EXPECT_EQ(text("Quit"), "Schließen");
  EXPECT_EQ(text("Open"), "Öffnen");
}

TEST_F(LocalizationFolders, CatalogsStayCachedUntilReloaded) {
  writeCatalogFile(sharedPacks() / "fr.json", pack({{"Pause", "Pause (v1)"}}));
  ZarnLocalizationStore store({}, resources());
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::fr), "Pause (v1)");
  writeCatalogFile(sharedPacks() / "fr.json", pack({{"Pause", "Pause (v2)"}}));
  // The lookup above cached the French catalog, so the new file on disk goes unnoticed until
  // reloadCatalogs.
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::fr), "Pause (v1)");
  store.reloadCatalogs();
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::fr), "Pause (v2)");

  // Registering a folder again keeps one entry but still empties the cache.
  store.registerSearchDirectory(dir / "extra");
  writeCatalogFile(sharedPacks() / "fr.json", pack({{"Pause", "Pause (v3)"}}));
  store.registerSearchDirectory(dir / "extra");
  // The four are extra, custom, bundle and shared. The test creates only the shared folder on
  // disk, so folders count as candidates whether they exist or not.
  EXPECT_EQ(store.candidateDirectories().size(), 4u);
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::fr), "Pause (v3)");

  // A language without packs is cached as empty.
  EXPECT_TRUE(store.catalog(L::it)->strings.empty());
  EXPECT_EQ(store.catalog(L::it), store.catalog(L::it));
}

TEST_F(LocalizationFolders, RegionalLanguagesFallBackToTheirParent) {
  writeCatalogFile(sharedPacks() / "pt-BR.json", pack({{"Seeding", "Semeando"}}));
  writeCatalogFile(sharedPacks() / "zh-Hans.json", pack({{"Seeding", "做种"}}));
  writeCatalogFile(sharedPacks() / "pt-PT.json", pack({{"Paused", "Em pausa"}}));
  ZarnLocalizationStore store({}, resources());
  // pt-PT has a pack of its own that lacks "Seeding", so the step to pt-BR is taken per text and
  // not per file. "Paused" on the next line still comes from the regional pack.
  EXPECT_EQ(store.resolve(std::nullopt, "Seeding", "", L::ptPT), "Semeando");
  EXPECT_EQ(store.resolve(std::nullopt, "Paused", "", L::ptPT), "Em pausa");
  EXPECT_EQ(store.resolve(std::nullopt, "Seeding", "", L::zhHant), "做种");
  // None of the packs written here serves nb, so the English text comes back.
  EXPECT_EQ(store.resolve(std::nullopt, "Seeding", "", L::nb), "Seeding");
}

TEST_F(LocalizationFolders, TemplatesFromPacksTranslateTexts) {
  writeCatalogFile(sharedPacks() / "es.json", pack(Json::object(), {{"{0} peers connected", "{0} pares conectados"}}));
  ZarnLocalizationStore store({}, resources());
  // The template is matched against the English text. The Turkish text passed beside it plays no
  // part once the Spanish pack has an answer.
  EXPECT_EQ(store.resolve(std::nullopt, "12 peers connected", "12 eş bağlı", L::es), "12 pares conectados");
}

TEST_F(LocalizationFolders, CustomPackOverridesEveryLanguage) {
  writeCatalogFile(dir / "custom.json", R"({"Direct Connection": "Direkte Verbindung", "Empty": ""})");
  // This store lives as long as the process, so a pack left in it would change the results of
  // later tests. The clearCustomPack call at the end is needed for that reason.
  auto& store = ZarnLocalizationStore::shared();
  store.loadJSONPack(dir / "custom.json");
  for (auto language : {L::en, L::tr, L::de, L::ja})
    EXPECT_EQ(zarnText("Direct Connection", "Doğrudan Bağlantı", language), "Direkte Verbindung") << language;
  // An empty translation counts as missing, so the Turkish text given by the caller is used.
  EXPECT_EQ(zarnText("Empty", "Boş", L::tr), "Boş");
  EXPECT_EQ(zarnText("Other", "Diğer", L::tr), "Diğer");

  // A failed load keeps what was there.
  writeCatalogFile(dir / "broken.json", "[1, 2]");
  // "[1, 2]" is valid JSON but an array, which fits neither pack form. The two paths after it were
  // never written, and they end in the same error type.
  EXPECT_THROW(store.loadJSONPack(dir / "broken.json"), ZarnLocalizationError);
  EXPECT_THROW(store.loadJSONPack(dir / "missing.json"), ZarnLocalizationError);
  EXPECT_THROW(store.loadJSONPack(dir / "custom.JSON.LZFSE"), ZarnLocalizationError);
  EXPECT_EQ(zarnText("Direct Connection", "", L::en), "Direkte Verbindung");

  // The full form gives its strings; a key beats the English text.
  writeCatalogFile(dir / "full.json", pack({{"conn.direct", "Direkt"}}, {{"{0} peers", "{0} Peers"}}));
  store.loadJSONPack(dir / "full.json");
  EXPECT_EQ(zarnText("Direct Connection", "", std::string("conn.direct"), L::en), "Direkt");
  // Loading the full pack replaced the flat one as a whole. Its entry for "Direct Connection" is
  // gone, so without a key the English text returns.
  EXPECT_EQ(zarnText("Direct Connection", "", L::en), "Direct Connection");
  store.clearCustomPack();
  EXPECT_EQ(zarnText("Direct Connection", "Doğrudan Bağlantı", std::string("conn.direct"), L::tr),
            "Doğrudan Bağlantı");
}

TEST_F(LocalizationFolders, ConcurrentLookupsAndReloadsAgree) {
  writeCatalogFile(sharedPacks() / "de.json", pack({{"Quit", "Beenden"}}, {{"{0} peers connected", "{0} Peers verbunden"}}));
  ZarnLocalizationStore store({}, resources());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread 0 empties the cache 30 times while all four threads make 2400 lookups in total. The
      // file never changes, so an answer other than the German one means that a lookup saw a
      // catalog half loaded or dropped.
      for (int i = 0; i < 300; ++i) {
        if (t == 0 && i % 10 == 0) store.reloadCatalogs();
        if (store.resolve(std::nullopt, "Quit", "", L::de) != "Beenden") ++wrong;
        if (store.resolve(std::nullopt, "3 peers connected", "", L::de) != "3 Peers verbunden") ++wrong;
      }
    });
  // The threads hold references to store and wrong, so they must be joined before the count is
  // read and before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZarnLocalizationPack, DecodesBothFormsAndWritesAllMembers) {
  // The unknown member "extra" is passed over and does not fail the pack.
  auto full = ZarnLocalizationPack::decode(
      R"({"code":"de","isRTL":false,"strings":{"a":"b"},"templates":{"{0} x":"{0} y"},"extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, "de");
  EXPECT_EQ(full->strings.at("a"), "b");
  // A known member of the wrong type fails the whole pack, and so does a top level that is not an
  // object. The flat form is just as strict: its values must be strings.
  EXPECT_FALSE(ZarnLocalizationPack::decode(R"({"isRTL":"no"})"));
  EXPECT_FALSE(ZarnLocalizationPack::decode(R"({"templates":[]})"));
  EXPECT_FALSE(ZarnLocalizationPack::decode("[]"));
  EXPECT_TRUE(ZarnLocalizationPack::decodeFlat(R"({"a":"b"})"));
  EXPECT_FALSE(ZarnLocalizationPack::decodeFlat(R"({"a":1})"));

  auto json = full->toJSON();
  // Five members went in, one of them unknown, and six come out, so toJSON also writes members the
  // input left out. Decoding that output must give an equal pack again.
  EXPECT_EQ(json.size(), 6u);
  EXPECT_EQ(ZarnLocalizationPack::decode(json.dump()), full);
  // The file ending is compared without regard to letter case.
  EXPECT_TRUE(isCompressedPackFile("de.json.LzFsE"));
  EXPECT_FALSE(isCompressedPackFile("de.json"));
}

TEST_F(LocalizationFolders, CompressedPackBeatsItsPlainTwinUnlessDamaged) {
  // de.json.lzfse holds "Pause": "Pausieren" and the template "Downloading {0} of {1}".
  const fs::path vectors = fs::path(::zarn::test::sourceDir()) / "tests/data/lzfse";
  fs::create_directories(bundlePacks());
  fs::copy_file(vectors / "de.json.lzfse", bundlePacks() / "de.json.lzfse");
  // The plain twin gives "Pause" another translation and adds "Open", so the lookups below show
  // which of the two files was read.
  writeCatalogFile(bundlePacks() / "de.json", pack({{"Pause", "Anhalten"}, {"Open", "Öffnen"}}));
  // A damaged compressed pack (cut in half) gives way to the plain one beside it.
  std::ifstream whole(vectors / "fr.json.lzfse", std::ios::binary);
  std::string half((std::istreambuf_iterator<char>(whole)), {});
  // Only the first half of the bytes is written. The file starts like a real pack and breaks off
  // later, unlike the made-up content used in the damaged pack test.
  writeCatalogFile(sharedPacks() / "de.json.lzfse", half.substr(0, half.size() / 2));
  writeCatalogFile(sharedPacks() / "de.json", pack({{"Open", "Aufmachen"}, {"Quit", "Beenden"}}));

  ZarnLocalizationStore store({}, resources());
  auto text = [&](const char* en) { return store.resolve(std::nullopt, en, "", L::de); };
  EXPECT_EQ(text("Pause"), "Pausieren");
  EXPECT_EQ(text("Downloading 3 of 10"), "Lade 3 von 10");
  // The bundle's plain twin ("Öffnen") is not read at all, so the shared
  // folder's plain pack, used in place of its damaged compressed one, shows.
  EXPECT_EQ(text("Open"), "Aufmachen");
  EXPECT_EQ(text("Quit"), "Beenden");

  // A compressed custom pack loads too; a damaged one is refused and changes nothing.
  store.loadJSONPack(bundlePacks() / "de.json.lzfse");
  // A custom pack applies to English too, so the German text appears under L::en.
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::en), "Pausieren");
  EXPECT_THROW(store.loadJSONPack(sharedPacks() / "de.json.lzfse"), ZarnLocalizationError);
  EXPECT_EQ(store.resolve(std::nullopt, "Pause", "", L::en), "Pausieren");
}

}  // namespace
}  // namespace zarn
