/*
 * Checks how the add-search-provider form turns typed text into a provider record, and when its
 * buttons are enabled. The form keeps text as typed, while buildProvider trims the name and
 * endpoint, attaches the JSON mapping only for the JSON kind and makes a fresh id. A live test is
 * bracketed by beginTest and finishTest, which share the testing flag and the result. The helpers
 * for the toast and for each kind's rows are checked beside it.
 */
#include <regex>

#include <gtest/gtest.h>

#include "ZarnTorrent/Common/SearchActionLogic.h"
#include "ZarnTorrent/Features/Discover/AddSearchProviderFormState.h"

namespace zarn {
namespace {

TEST(AddSearchProviderFormState, JSONMappingOnlyForJSONKind) {
  for (auto kind : userCreatableProviderKinds) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    AddSearchProviderFormState form;
    form.kind = SearchProviderKind::jsonAPI;
    // The form keeps this edit when the kind changes; only the built record leaves the mapping
    // out. The spaces stay too, as mapping keys are not trimmed.
    form.titleKey = " title ";  // edited while JSON was chosen
    form.kind = kind;
    auto provider = form.buildProvider();
    if (kind == SearchProviderKind::jsonAPI) {
      ASSERT_TRUE(provider.jsonMapping);
      EXPECT_EQ(*provider.jsonMapping,
                (CustomJSONSearchMapping{"", " title ", "magnet", "info_hash", "size", "seeders", "leechers", "added"}));
    } else {
      EXPECT_FALSE(provider.jsonMapping);
    }
  }
}

TEST(AddSearchProviderFormState, BuiltRecord) {
  AddSearchProviderFormState form;
  form.name = "  My Indexer\n";
  form.endpointTemplate = "\thttps://idx.example/api?q={query}&apikey={apikey} ";
  form.defaultCategory = TorrentCategory::music;
  auto provider = form.buildProvider();
  EXPECT_EQ(provider.name, "My Indexer");
  EXPECT_EQ(provider.endpointTemplate, "https://idx.example/api?q={query}&apikey={apikey}");
  EXPECT_EQ(provider.kind, SearchProviderKind::torznab);
  EXPECT_EQ(provider.defaultCategory, TorrentCategory::music);
  EXPECT_TRUE(provider.isEnabled);
  EXPECT_FALSE(provider.isBuiltIn || provider.isRemoteSynced);
  EXPECT_FALSE(provider.descriptionEN || provider.descriptionTR || provider.websiteURL || provider.accentColorHex);
  EXPECT_TRUE(provider.tags.empty());
  // The whole id must match, "custom-" plus eight lowercase hex digits. Each build draws a new id,
  // so a caller that stores something under the id has to keep the record it built and not build
  // again.
  EXPECT_TRUE(std::regex_match(provider.id, std::regex("custom-[0-9a-f]{8}"))) << provider.id;
  EXPECT_NE(form.buildProvider().id, provider.id);
}

TEST(AddSearchProviderFormState, APIKeyMarksTheSecret) {
  // The record carries only whether a key was given, judged after trimming: a key of spaces and a
  // line break counts as none.
  const std::pair<std::string, bool> cases[] = {{"", false}, {"   \n", false}, {" k3y ", true}, {"key", true}};
  for (const auto& [key, hasSecret] : cases) {
    AddSearchProviderFormState form;
    form.kind = SearchProviderKind::rssFeed;  // a kind whose sheet hides the key row still counts it
    form.apiKey = key;
    EXPECT_EQ(form.buildProvider().hasAPIKeySecret, hasSecret) << '"' << key << '"';
  }
}

TEST(AddSearchProviderFormState, EnableRules) {
  struct Case {
    std::string name;
    std::string endpoint;
    bool testing;
    bool canTest;
    bool canAdd;
  };
  // Testing needs an endpoint that is not blank and no test under way. Adding needs a name and an
  // endpoint, both not blank, and ignores a running test: the sixth case can be added but not
  // tested again.
  const Case cases[] = {
      {"", "", false, false, false},
      {"Name", "", false, false, false},
      {"", "https://x/{query}", false, true, false},
      {"", "    ", false, false, false},
      {"Name", "https://x/{query}", false, true, true},
      {"Name", "https://x/{query}", true, false, true},
      {" \n", "https://x/{query}", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.endpoint + (c.testing ? "|testing" : ""));
    AddSearchProviderFormState form;
    form.name = c.name;
    form.endpointTemplate = c.endpoint;
    form.isTesting = c.testing;
    EXPECT_EQ(form.canTest(), c.canTest);
    EXPECT_EQ(form.canAdd(), c.canAdd);
  }
}

TEST(AddSearchProviderFormState, LiveTestStates) {
  AddSearchProviderFormState form;
  // A stale failure, so that beginTest is seen to clear it. Otherwise an old result would stand
  // beside a running test.
  form.testResult = PluginTestResult{false, "old", std::nullopt};
  form.beginTest();
  EXPECT_TRUE(form.isTesting);
  EXPECT_FALSE(form.testResult);
  form.finishTest({true, "12 results", 40});
  EXPECT_FALSE(form.isTesting);
  EXPECT_EQ(form.testResult, (PluginTestResult{true, "12 results", 40}));
}

TEST(AddSearchProviderFormState, AddedToastSaysWhenTheKeyWasNotKept) {
  struct Case {
    bool notSaved;
    ZarnLanguage language;
    std::string expected;
  };
  // The note about the key is appended to the usual text, so the provider is reported as added
  // either way.
  const Case cases[] = {
      {false, ZarnLanguage::en, "Added search engine: Idx"},
      {false, ZarnLanguage::tr, "Arama motoru eklendi: Idx"},
      {true, ZarnLanguage::en, "Added search engine: Idx (API key not saved: no system keyring)"},
      {true, ZarnLanguage::tr, "Arama motoru eklendi: Idx (API anahtarı kaydedilmedi: sistem anahtarlığı yok)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchActionLogic::addedProviderToast("Idx", c.notSaved, c.language), c.expected);
}

TEST(AddSearchProviderFormState, RowsAndExampleByKind) {
  const struct {
    SearchProviderKind kind;
    bool takesKey;
    std::string placeholder;
  } cases[] = {
      {SearchProviderKind::torznab, true, "http://localhost:9696/1/api"},
      {SearchProviderKind::jsonAPI, true, "https://api.example.com/search?q={query}"},
      {SearchProviderKind::rssFeed, false, "https://example.com/rss?q={query}"},
      {SearchProviderKind::htmlMagnetScraper, false, "https://example.com/search?q={query}"},
      {SearchProviderKind::internetArchive, false, "https://…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.kind)));
    EXPECT_EQ(kindTakesAPIKey(c.kind), c.takesKey);
    EXPECT_EQ(endpointPlaceholder(c.kind), c.placeholder);
  }
}

}  // namespace
}  // namespace zarn
