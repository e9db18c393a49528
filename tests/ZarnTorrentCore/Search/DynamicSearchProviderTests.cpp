/*
 * Checks how search providers are read from and written to JSON, and how the small search value
 * types beside them compare and convert. The provider cases start from one minimal valid object,
 * change a single key through a helper and decode the result, so a failure points at that key.
 * Decoding is strict on types and enum spelling but lenient on missing or null optional values,
 * and writing it back gives a fixed key order. The last case leaves JSON aside and covers sort
 * orders, run phases, statuses and plugin targets as plain values.
 */
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"
#include "ZarnTorrentCore/Search/ExternalPluginSearchTarget.h"
#include "ZarnTorrentCore/Search/SearchStreamUpdate.h"

// Records here name only the fields a case is about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zarn {
namespace {

// Holds just the keys a provider can't do without; every other field has to come from a default.
// Adding a key here would weaken the defaults case, which compares the written text exactly.
const char* kMinimal = R"({"id":"custom-1a2b3c4d","name":"Mine","kind":"torznab","endpointTemplate":"http://x/{query}"})";

// Names all the mapping keys, because a mapping that lacks one is refused, as the case with
// dateKey erased shows.
const char* kMapping =
    R"({"itemsPath":"data.items","titleKey":"t","downloadURLKey":"u","infoHashKey":"h",)"
    R"("sizeBytesKey":"s","seedersKey":"se","leechersKey":"le","dateKey":"d"})";

DynamicSearchProvider read(const std::string& text) { return parseJSON(text).get<DynamicSearchProvider>(); }

// Sets or replaces one key on a fresh copy of the minimal object, so that each case differs from
// valid input in exactly one value. Passing nullptr stores a JSON null, which is not the same as
// leaving the key out.
Json withKey(const char* key, Json value) {
  Json json = parseJSON(kMinimal);
  json[key] = std::move(value);
  return json;
}

TEST(DynamicSearchProviderTests, MinimalObjectTakesTheDefaultsAndWritesThemBack) {
  const auto provider = read(kMinimal);
  EXPECT_EQ(provider.id, "custom-1a2b3c4d");
  EXPECT_EQ(provider.kind, SearchProviderKind::torznab);
  EXPECT_TRUE(provider.isEnabled);
  EXPECT_FALSE(provider.isBuiltIn);
  EXPECT_FALSE(provider.isRemoteSynced);
  EXPECT_EQ(provider.defaultCategory, TorrentCategory::general);
  EXPECT_FALSE(provider.jsonMapping);
  EXPECT_FALSE(provider.hasAPIKeySecret);
  EXPECT_FALSE(provider.descriptionEN || provider.descriptionTR || provider.websiteURL || provider.accentColorHex);
  EXPECT_TRUE(provider.tags.empty());

  // Compares the whole text, which pins three output rules: keys come in alphabetical order,
  // slashes are escaped as \/, and empty optionals such as jsonMapping or websiteURL are left out
  // instead of being written as null. Defaults such as isEnabled are still written out.
  EXPECT_EQ(writeJSON(Json(provider), false),
            R"({"defaultCategory":"general","endpointTemplate":"http:\/\/x\/{query}","hasAPIKeySecret":false,)"
            R"("id":"custom-1a2b3c4d","isBuiltIn":false,"isEnabled":true,"isRemoteSynced":false,"kind":"torznab",)"
            R"("name":"Mine","tags":[]})");
}

TEST(DynamicSearchProviderTests, FullObjectRoundTrips) {
  // Gives the flags, category and optionals values other than their defaults, so a field lost in
  // writing or reading would come back as its default and break the equality below.
  DynamicSearchProvider provider{.id = "p",
                                 .name = "P",
                                 .kind = SearchProviderKind::jsonAPI,
                                 .endpointTemplate = "https://x/?q={query}&k={apikey}",
                                 .isEnabled = false,
                                 .isBuiltIn = true,
                                 .isRemoteSynced = true,
                                 .defaultCategory = TorrentCategory::linuxISO,
                                 .jsonMapping = parseJSON(kMapping).get<CustomJSONSearchMapping>(),
                                 .hasAPIKeySecret = true,
                                 .descriptionEN = "en",
                                 .descriptionTR = "tr",
                                 .websiteURL = "https://x",
                                 .accentColorHex = "#ff8800",
                                 .tags = {"a", "b"}};
  EXPECT_EQ(read(writeJSON(Json(provider))), provider);
  EXPECT_EQ(provider.jsonMapping->itemsPath, "data.items");
}

TEST(DynamicSearchProviderTests, NullDefaultsAndFalseStays) {
  // A null flag counts as absent and takes the default true, while an explicit false must survive;
  // a reader that treated both as empty would switch disabled providers back on.
  EXPECT_TRUE(withKey("isEnabled", nullptr).get<DynamicSearchProvider>().isEnabled);
  EXPECT_FALSE(withKey("isEnabled", false).get<DynamicSearchProvider>().isEnabled);
  EXPECT_EQ(withKey("defaultCategory", nullptr).get<DynamicSearchProvider>().defaultCategory, TorrentCategory::general);
  EXPECT_TRUE(withKey("tags", nullptr).get<DynamicSearchProvider>().tags.empty());
}

TEST(DynamicSearchProviderTests, BrokenObjectsFailAsAWhole) {
  // A mapping needs its keys to be present, not to be filled: with dateKey erased it is refused,
  // yet with every value set to "" it still decodes.
  Json mappingMissingKey = parseJSON(kMapping);
  mappingMissingKey.erase("dateKey");
  Json emptyMapping = parseJSON(kMapping);
  for (auto& [key, value] : emptyMapping.items()) value = "";
  EXPECT_NO_THROW(withKey("jsonMapping", emptyMapping).get<DynamicSearchProvider>());

  // Each entry has one fault. Kind matching is case-sensitive, numbers and strings don't pass as
  // booleans, and a bad optional value such as a numeric tag fails the whole provider instead of
  // falling back to a default.
  const Json broken[] = {
      withKey("kind", "JSONAPI"),
      withKey("kind", "jsonapi"),
      withKey("kind", "other"),
      withKey("kind", nullptr),
      withKey("id", 7),
      withKey("endpointTemplate", nullptr),
      withKey("defaultCategory", "Movies"),
      withKey("defaultCategory", 1),
      withKey("isEnabled", "true"),
      withKey("isBuiltIn", 1),
      withKey("hasAPIKeySecret", "no"),
      withKey("tags", Json::array({1})),
      withKey("tags", "a"),
      withKey("descriptionEN", false),
      withKey("jsonMapping", mappingMissingKey),
      withKey("jsonMapping", "x"),
      Json::array(),
  };
  for (const auto& json : broken) {
    EXPECT_THROW(json.get<DynamicSearchProvider>(), JSONDecodeError) << json.dump();
  }
  // Erasing a key needs its own case, since the helper can only set values. Unlike isEnabled, the
  // name has no default to fall back on.
  Json noName = parseJSON(kMinimal);
  noName.erase("name");
  EXPECT_THROW(noName.get<DynamicSearchProvider>(), JSONDecodeError);
}

TEST(DynamicSearchProviderTests, UnknownKeysAreIgnored) {
  EXPECT_EQ(withKey("colour", "red").get<DynamicSearchProvider>(), read(kMinimal));
}

TEST(DynamicSearchProviderTests, EqualityAndHashTakeEveryField) {
  const auto base = read(kMinimal);
  auto coloured = base;
  coloured.accentColorHex = "#fff";
  auto tagged = base;
  tagged.tags = {"x"};
  auto mapped = base;
  // A mapping whose fields are all empty still differs from having no mapping at all.
  mapped.jsonMapping = CustomJSONSearchMapping{};
  EXPECT_NE(base, coloured);
  EXPECT_NE(base, tagged);
  EXPECT_NE(base, mapped);
  // Five insertions leave four elements because base appears twice. Equal providers must hash
  // alike, or the second base could land in another bucket and be kept as a fifth.
  std::unordered_set<DynamicSearchProvider> set{base, coloured, tagged, mapped, base};
  EXPECT_EQ(set.size(), 4u);
}

TEST(DynamicSearchProviderTests, KindsRawValuesAndUserCreatableOnes) {
  // Fixes the number of kinds, so adding one forces a look at the creatable list below, which is
  // compared in the order of allSearchProviderKinds.
  ASSERT_EQ(allSearchProviderKinds.size(), 10u);
  std::vector<std::string_view> creatable;
  for (auto kind : allSearchProviderKinds) {
    EXPECT_EQ(searchProviderKindFromRaw(rawValue(kind)), kind);
    if (isUserCreatable(kind)) creatable.push_back(rawValue(kind));
  }
  EXPECT_EQ(creatable, (std::vector<std::string_view>{"torznab", "rssFeed", "jsonAPI", "htmlMagnetScraper"}));
  EXPECT_EQ(searchProviderKindFromRaw("jsonAPI"), SearchProviderKind::jsonAPI);
  EXPECT_EQ(searchProviderKindFromRaw("jsonapi"), std::nullopt);
}

TEST(SearchValuesTests, RequestDefaultsSortOrdersAndPhases) {
  const DynamicSearchRequest request{.query = "q", .sortBy = SearchSortOrder::seeders, .minSeeders = 1,
                                     .magnetOnly = false, .deduplicateByInfoHash = true, .maxResultsPerProvider = 30};
  EXPECT_FALSE(request.category);
  EXPECT_FALSE(request.qualityFilter);

  std::vector<std::string_view> raws;
  for (auto order : allSearchSortOrders) raws.push_back(rawValue(order));
  EXPECT_EQ(raws, (std::vector<std::string_view>{"relevance", "seeders", "sizeDesc", "sizeAsc", "newest", "title"}));
  EXPECT_EQ(searchSortOrderFromRaw("sizeDesc"), SearchSortOrder::sizeDesc);
  EXPECT_EQ(searchSortOrderFromRaw("SizeDesc"), std::nullopt);

  // Phases compare their numbers as well as their state: done(3, 10) and done(3, 11) differ.
  EXPECT_NE(ProviderRunPhase::done(3, 10), ProviderRunPhase::done(3, 11));
  EXPECT_EQ(ProviderRunPhase::failed("x"), ProviderRunPhase::failed("x"));
  EXPECT_NE(ProviderRunPhase::idle(), ProviderRunPhase::searching());

  const ProviderSearchStatus searching{.id = "a", .name = "A", .kind = SearchProviderKind::torznab,
                                       .isEnabled = true, .phase = ProviderRunPhase::searching()};
  auto done = searching;
  done.phase = ProviderRunPhase::done(1, 1);
  // The two updates differ only in the phase of one nested status, so equality has to reach down
  // through the list of statuses.
  EXPECT_NE((SearchStreamUpdate{"q", {}, {searching}, false}), (SearchStreamUpdate{"q", {}, {done}, false}));

  // The target has no callable, which works here because idleStatus only describes the plugin and
  // doesn't run it.
  const ExternalPluginSearchTarget target{.id = "plugin-x", .name = "X", .execute = nullptr};
  const auto idle = target.idleStatus();
  EXPECT_EQ(idle.kind, SearchProviderKind::pluginEngine);
  EXPECT_TRUE(idle.isEnabled);
  EXPECT_EQ(idle.phase, ProviderRunPhase::idle());
}

}  // namespace
}  // namespace zarn
