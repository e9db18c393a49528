/*
 * Pins down the JSON rules and the queries of the model catalogue records. Most decoding tests
 * start from sound JSON made by the shared helpers, change one thing, and expect either a value or
 * a JSONDecodeError. The round-trip tests encode a decoded record and decode it again, which ties
 * the two directions together. The lookup tests share one small document whose ids, aliases and
 * letter case are chosen to collide, and the last test puts the built-in catalogue through the
 * same decoder and lookups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnKit/AI/AITestSupport.h"

namespace zarn {
namespace {

using test::aiDocumentJSON;
using test::aiModelJSON;
using test::aiProviderJSON;

// Turns a refused record into an empty optional so that tables can state the outcome as a bool.
// Only JSONDecodeError is caught; another exception type escapes and fails the test.
template <typename T>
std::optional<T> decodeAs(const Json& json) {
  try {
    return json.get<T>();
  } catch (const JSONDecodeError&) {
    return std::nullopt;
  }
}

TEST(ZarnAILocalizedText, ResolvesToTheLanguageSideWithTheOtherAsFallback) {
  struct Case {
    std::string tr, en;
    ZarnLanguage language;
    std::string expected;
  };
  // Turkish reads the first text and the other languages tried here read the second, so Japanese
  // with both filled gives "Hello". The fallback applies only to an empty string: three spaces
  // count as text and are returned unchanged.
  const Case cases[] = {
      {"", "Hello", ZarnLanguage::tr, "Hello"},   {"", "Hello", ZarnLanguage::en, "Hello"},
      {"Merhaba", "", ZarnLanguage::de, "Merhaba"}, {"   ", "Hello", ZarnLanguage::tr, "   "},
      {"Merhaba", "Hello", ZarnLanguage::ja, "Hello"}, {"", "", ZarnLanguage::en, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ZarnAILocalizedText{c.tr, c.en}.resolved(c.language)), c.expected) << c.tr << "|" << c.en;
  }
  // Lists follow the same rule, with an empty list in the place of an empty string.
  const ZarnAILocalizedList list{{}, {"a", "b"}};
  EXPECT_EQ(list.resolved(ZarnLanguage::tr), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((ZarnAILocalizedList{{"x"}, {}}.resolved(ZarnLanguage::fr)), (std::vector<std::string>{"x"}));
  EXPECT_TRUE((ZarnAILocalizedList{{}, {}}.resolved(ZarnLanguage::tr)).empty());
}

TEST(ZarnAIModelPricing, DecodesStrictlyAndIsFreeOnlyWithoutInputAndOutputPrices) {
  struct Case {
    const char* json;
    bool decodes;
    bool isFree;
  };
  // An absent or null price counts as zero, so a record with no prices is free even when
  // freeTierAvailable is false. The reverse also holds: a free tier with an output price of 0.01
  // is not free. The cached input price has no say, as the row with 3 shows. Null is accepted for
  // an optional price but not for currency, and neither 0 for a bool nor "0" for a number is
  // converted.
  const Case cases[] = {
      {R"({"currency":"USD","freeTierAvailable":false})", true, true},
      {R"({"currency":"USD"})", false, false},
      {R"({"currency":"USD","freeTierAvailable":0})", false, false},
      {R"({"currency":"USD","freeTierAvailable":true,"inputPer1M":0,"outputPer1M":0.01})", true, false},
      {R"({"currency":"USD","freeTierAvailable":false,"outputPer1M":0})", true, true},
      {R"({"currency":"USD","freeTierAvailable":false,"inputPer1M":0.5})", true, false},
      {R"({"currency":"USD","freeTierAvailable":false,"inputPer1M":null,"cachedInputPer1M":3})", true, true},
      {R"({"currency":"USD","freeTierAvailable":false,"inputPer1M":"0"})", false, false},
      {R"({"currency":null,"freeTierAvailable":false})", false, false},
      {R"(["USD"])", false, false},
  };
  for (const auto& c : cases) {
    auto pricing = decodeAs<ZarnAIModelPricing>(parseJSON(c.json));
    EXPECT_EQ(pricing.has_value(), c.decodes) << c.json;
    if (pricing) {
      EXPECT_EQ(pricing->isFree(), c.isFree) << c.json;
    }
  }
}

TEST(ZarnAIModelCapabilities, NeedsEveryFlagAsABooleanAndIgnoresUnknownKeys) {
  const Json whole = test::aiCapabilitiesJSON();
  EXPECT_TRUE(decodeAs<ZarnAIModelCapabilities>(whole));
  for (const auto& [key, _] : whole.items()) {
    // A new copy per key keeps the damage to one flag, so a failure names the flag that was let
    // through.
    Json missing = whole;
    missing.erase(key);
    EXPECT_FALSE(decodeAs<ZarnAIModelCapabilities>(missing)) << key;
    Json numeric = whole;
    numeric[key] = 1;
    EXPECT_FALSE(decodeAs<ZarnAIModelCapabilities>(numeric)) << key;
  }
  Json extra = whole;
  extra["teleportation"] = true;
  extra["vision"] = true;
  auto decoded = decodeAs<ZarnAIModelCapabilities>(extra);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->vision);
  // Comparing the re-encoded record with the whole input plus vision shows that the unknown key
  // was dropped, not carried along.
  EXPECT_EQ(Json(*decoded), [&] {
    Json expected = whole;
    expected["vision"] = true;
    return expected;
  }());
}

TEST(ZarnAILocalModelSpecs, AllOptionalAndRealsTakeIntegerLiterals) {
  auto empty = decodeAs<ZarnAILocalModelSpecs>(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ZarnAILocalModelSpecs{});
  EXPECT_EQ(Json(*empty), Json::object());
  // minRamGb is a real and takes the integer literal 16 as 16.0. The conversion does not go the
  // other way: kvCacheMbPer4k takes 512 but refuses 1.5 below, where rounding would hide a bad
  // catalogue.
  auto specs = decodeAs<ZarnAILocalModelSpecs>(parseJSON(R"({"minRamGb":16,"kvCacheMbPer4k":512,"quantizations":[]})"));
  ASSERT_TRUE(specs);
  EXPECT_EQ(specs->minRamGb, 16.0);
  EXPECT_FALSE(decodeAs<ZarnAILocalModelSpecs>(parseJSON(R"({"kvCacheMbPer4k":1.5})")));
  EXPECT_FALSE(decodeAs<ZarnAILocalModelSpecs>(parseJSON(R"({"appleSiliconOptimized":"yes"})")));
  // One element of the wrong type is enough to refuse the list; it is not skipped.
  EXPECT_FALSE(decodeAs<ZarnAILocalModelSpecs>(parseJSON(R"({"quantizations":["q4",4]})")));
}

TEST(ZarnAIModelPerformance, WritesOnlyWhatItHas) {
  ZarnAIModelPerformance performance{.speedTier = "fast"};
  // Unset optionals are left out, not written as null, so the compact text holds a single key.
  EXPECT_EQ(writeJSON(Json(performance), false), R"({"speedTier":"fast"})");
  // This object has no speedTier and is refused, while the round-trip test below accepts a score
  // next to a speedTier.
  EXPECT_FALSE(decodeAs<ZarnAIModelPerformance>(parseJSON(R"({"qualityScore":3})")));
}

// Decoding is all or nothing: a bad record is not skipped to save the others. The test gathers
// labelled variants of one sound document, each with a single defect, and then expects the same
// exception type from them all. The label is printed on failure, since the dumped documents look
// nearly alike.
TEST(ZarnAIModelCatalogDocument, OneBrokenRecordFailsTheWholeDocument) {
  const Json sound = aiDocumentJSON({aiModelJSON("a"), aiModelJSON("b")}, {aiProviderJSON("openai")});
  EXPECT_NO_THROW(ZarnAIModelCatalogDocument::decode(sound.dump()));
  EXPECT_NO_THROW(ZarnAIModelCatalogDocument::decode(aiDocumentJSON({}, {}).dump()));

  std::vector<std::pair<std::string, Json>> broken;
  for (const auto& [key, _] : sound.items()) {
    Json missing = sound;
    missing.erase(key);
    broken.emplace_back("document without " + key, missing);
    Json null = sound;
    null[key] = nullptr;
    broken.emplace_back("document with null " + key, null);
  }
  // Used only for its key names; the key is erased from the provider already in the sound
  // document.
  const Json provider = aiProviderJSON("p");
  for (const auto& [key, _] : provider.items()) {
    Json doc = sound;
    doc["providers"][0].erase(key);
    broken.emplace_back("provider without " + key, doc);
  }
  const char* optionalModelKeys[] = {"releaseDate", "knowledgeCutoff", "license", "pricing", "performance", "localSpecs"};
  // The loop treats each key that aiModelJSON returns as required. The helper therefore has to
  // leave out the keys in optionalModelKeys: were it to write a license, say, the variants without
  // one would decode and fail the test.
  const Json model = aiModelJSON("m");
  for (const auto& [key, _] : model.items()) {
    Json doc = sound;
    // The defect goes into the second model so that a decoder which stopped checking after one
    // good record would be caught.
    doc["models"][1].erase(key);
    broken.emplace_back("second model without " + key, doc);
    Json null = sound;
    null["models"][1][key] = nullptr;
    broken.emplace_back("second model with null " + key, null);
  }
  // Replaces one value in the second model with one of the wrong JSON type. The key is present and
  // not null, so these cases reach the type checks and not the check for missing keys.
  auto mistyped = [&](const std::string& what, const char* key, Json value) {
    Json doc = sound;
    doc["models"][1][key] = std::move(value);
    broken.emplace_back(what, doc);
  };
  mistyped("context window as text", "contextWindow", "8k");
  mistyped("temperature as text", "defaultTemperature", "0.7");
  mistyped("flag as number", "supportsTemperature", 1);
  mistyped("aliases holding a number", "aliases", Json::array({"x", 3}));
  mistyped("pricing as a list", "pricing", Json::array());
  mistyped("summary missing English", "summary", Json{{"tr", "x"}});
  // Both languages are present here, but strengths holds lists of texts, and a bare text is not
  // taken as a list of one.
  mistyped("strengths as text lists", "strengths", Json{{"tr", "x"}, {"en", "y"}});
  mistyped("local specs with text memory", "localSpecs", Json{{"minRamGb", "16"}});
  Json providersNotList = sound;
  providersNotList["providers"] = Json::object();
  broken.emplace_back("providers as an object", providersNotList);
  Json modelNotObject = sound;
  modelNotObject["models"][0] = "a";
  broken.emplace_back("model as text", modelNotObject);

  for (const auto& [what, doc] : broken) {
    EXPECT_THROW(ZarnAIModelCatalogDocument::decode(doc.dump()), JSONDecodeError) << what;
  }
  // For these six keys null means the same as absent. The same null in a required key is among the
  // broken variants above.
  for (const char* key : optionalModelKeys) {
    Json doc = sound;
    doc["models"][0][key] = nullptr;
    EXPECT_NO_THROW(ZarnAIModelCatalogDocument::decode(doc.dump())) << key;
  }
  // Text that is not complete JSON raises the same exception type as JSON of the wrong shape, so a
  // caller needs only one handler.
  EXPECT_THROW(ZarnAIModelCatalogDocument::decode("{\"schemaVersion\":"), JSONDecodeError);
  EXPECT_THROW(ZarnAIModelCatalogDocument::decode("[]"), JSONDecodeError);
}

TEST(ZarnAIModelCatalogDocument, RoundTripsAndLeavesEmptyOptionalsOut) {
  Json doc = aiDocumentJSON({aiModelJSON("a")}, {aiProviderJSON("openai")});
  // Unknown keys are planted at the top level and inside a model, because each level has to ignore
  // them by itself.
  doc["future"] = {{"x", 1}};
  doc["models"][0]["newField"] = 5;
  auto decoded = ZarnAIModelCatalogDocument::decode(doc.dump());
  const auto& model = decoded.models.at(0);
  EXPECT_FALSE(model.pricing || model.performance || model.localSpecs || model.releaseDate || model.knowledgeCutoff ||
               model.license);
  Json encoded = parseJSON(decoded.encode());
  for (const char* key : {"pricing", "performance", "localSpecs", "releaseDate", "knowledgeCutoff", "license", "newField"}) {
    EXPECT_FALSE(encoded["models"][0].contains(key)) << key;
  }
  EXPECT_FALSE(encoded.contains("future"));
  // Compares decoded records, not text, so key order and spacing in the encoding do not matter
  // here.
  EXPECT_EQ(ZarnAIModelCatalogDocument::decode(decoded.encode()), decoded);

  Json full = aiModelJSON("full");
  full["pricing"] = {{"currency", "USD"}, {"freeTierAvailable", true}, {"inputPer1M", 1.25}};
  full["performance"] = {{"speedTier", "slow"}, {"codingScore", 9}};
  full["localSpecs"] = {{"minRamGb", 16}, {"ollamaTag", "x"}};
  full["license"] = "MIT";
  auto fullDocument = ZarnAIModelCatalogDocument::decode(aiDocumentJSON({full}).dump());
  EXPECT_EQ(ZarnAIModelCatalogDocument::decode(fullDocument.encode()), fullDocument);
  // Prices that were not given stay out of the encoded object, so it equals the three keys that
  // went in.
  EXPECT_EQ(parseJSON(fullDocument.encode())["models"][0]["pricing"],
            (Json{{"currency", "USD"}, {"freeTierAvailable", true}, {"inputPer1M", 1.25}}));
}

TEST(ZarnAIModelCatalogDocument, RecordsHashAlikeWhenEqual) {
  auto a = ZarnAIModelCatalogDocument::decode(aiDocumentJSON({aiModelJSON("a")}, {aiProviderJSON("p")}).dump());
  auto b = a;
  ZarnAIRecordHash<ZarnAIModelSpec> hashModel;
  EXPECT_EQ(hashModel(a.models[0]), hashModel(b.models[0]));
  // Only the pricing differs, so unequal hashes show that the nested record feeds the model's
  // hash. A hash that ignored it would still be lawful, but models differing only in price would
  // then collide.
  b.models[0].pricing = ZarnAIModelPricing{.currency = "USD", .inputPer1M = 1.0};
  EXPECT_NE(a.models[0], b.models[0]);
  EXPECT_NE(hashModel(a.models[0]), hashModel(b.models[0]));
  // 0.0 and -0.0 compare equal but differ in their bits. Equal records must hash alike for hashed
  // containers to find them, so the hash cannot be taken from the raw bits of the double.
  ZarnAIModelPricing zero{.currency = "USD", .inputPer1M = 0.0};
  ZarnAIModelPricing negativeZero{.currency = "USD", .inputPer1M = -0.0};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(ZarnAIRecordHash<ZarnAIModelPricing>{}(zero), ZarnAIRecordHash<ZarnAIModelPricing>{}(negativeZero));
  EXPECT_EQ(ZarnAIRecordHash<ZarnAIProviderSpec>{}(a.providers[0]), ZarnAIRecordHash<ZarnAIProviderSpec>{}(b.providers[0]));
}

// Holds three models whose details are set up to catch wrong matching. The first carries the alias
// "Second", which is the next model's id in another case, and writes its provider as "OpenAI"
// where the third has "openai". The sortOrder values, 9 for the first and 1 for the second, run
// against document order, so a query that sorted by them would give itself away. The document is
// built through decode, so the lookups run on records as a caller would get them.
class CatalogLookups : public ::testing::Test {
 protected:
  CatalogLookups() {
    Json first = aiModelJSON("first", "OpenAI", {"Second", "Fast-One"});
    first["capabilities"]["toolCalling"] = true;
    first["recommendedFor"] = {"coding"};
    first["sortOrder"] = 9;
    Json second = aiModelJSON("second", "ollama");
    second["deployment"] = "LOCAL";
    second["capabilities"]["vision"] = true;
    second["capabilities"]["toolCalling"] = true;
    second["sortOrder"] = 1;
    Json third = aiModelJSON("third", "openai");
    third["recommendedFor"] = {"Coding", "chat"};
    document = ZarnAIModelCatalogDocument::decode(
        aiDocumentJSON({first, second, third}, {aiProviderJSON("OpenAI"), aiProviderJSON("ollama")}).dump());
  }
  ZarnAIModelCatalogDocument document;
};

TEST_F(CatalogLookups, ProviderMatchesIdIgnoringCaseOnly) {
  // The query is not trimmed here: "openai " with a trailing space finds nothing, although model()
  // below strips spaces, tabs and newlines.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"openai", "OpenAI"}, {"OLLAMA", "ollama"}, {"openai ", std::nullopt}, {"", std::nullopt}, {"groq", std::nullopt}};
  for (const auto& [query, expected] : cases) {
    auto found = document.provider(query);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, expected) << "[" << query << "]";
  }
}

TEST_F(CatalogLookups, ModelMatchesIdApiNameOrAliasTrimmedAndInDocumentOrder) {
  // A query of blanks is empty after trimming and matches nothing. Models are tried one after
  // another, with id, API name and aliases checked together; an id does not take precedence over
  // an earlier model's alias. To reach the second model a caller needs a name that is its own,
  // such as "second-api".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  THIRD-API \n", "third"}, {"fast-one", "first"}, {"\tFast-One", "first"},
      {"second", "first"},  // the first model's alias wins over the second model's id
      {"second-api", "second"},  {"   ", std::nullopt}, {"", std::nullopt}, {"fourth", std::nullopt},
  };
  for (const auto& [query, expected] : cases) {
    auto found = document.model(query);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, expected) << "[" << query << "]";
  }
}

TEST_F(CatalogLookups, FilterKeepsDocumentOrderAndMatchesUsesExactly) {
  struct Case {
    std::optional<std::string> provider, deployment, recommendedFor;
    bool tools, vision;
    std::vector<std::string> expected;
  };
  // An empty text filters nothing, just like nullopt, and false for tools or vision means no
  // demand, not a demand for absence. Provider and deployment ignore case: "openai" finds both
  // "OpenAI" and "openai", and "local" finds "LOCAL". recommendedFor does not, so "coding" and
  // "Coding" pick different models and "CODING" picks none. Filters combine, so ollama with cloud
  // is empty although the provider alone has a model.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, false, {"first", "second", "third"}},
      {"", std::nullopt, std::nullopt, true, false, {"first", "second"}},
      {"openai", std::nullopt, std::nullopt, false, false, {"first", "third"}},
      {std::nullopt, "local", std::nullopt, false, false, {"second"}},
      {std::nullopt, "", "coding", false, false, {"first"}},
      {std::nullopt, std::nullopt, "Coding", false, false, {"third"}},
      {std::nullopt, std::nullopt, "CODING", false, false, {}},
      {std::nullopt, std::nullopt, std::nullopt, true, true, {"second"}},
      {"ollama", "cloud", std::nullopt, false, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& model : document.filteredModels(c.provider, c.deployment, c.recommendedFor, c.tools, c.vision)) {
      ids.push_back(model.id);
    }
    EXPECT_EQ(ids, c.expected) << c.provider.value_or("-") << "/" << c.deployment.value_or("-") << "/"
                               << c.recommendedFor.value_or("-");
  }
  EXPECT_TRUE(ZarnAIModelCatalogDocument{}.filteredModels(std::nullopt, std::nullopt, std::nullopt, false, false).empty());
}

TEST(ZarnAIModelSpec, RamFitAgainstTheTwoThresholds) {
  struct Case {
    std::string deployment;
    std::optional<ZarnAILocalModelSpecs> specs;
    double host;
    ZarnAIRamFit expected;
  };
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const ZarnAILocalModelSpecs none{};
  // A model needs both a local deployment and specs to be measured; otherwise the answer is cloud,
  // whatever the host has. The rows agree with a minimum of 8 when none is given and a recommended
  // size of 1.5 times the minimum: a minimum of 16 puts the line at 24, so 23.9 is tight. The
  // recommended size is tested first, which is why 12 is comfortable against a recommendation of
  // 10 despite a minimum of 16. NaN fails both comparisons and ends as exceeds.
  const Case cases[] = {
      {"Local", std::nullopt, 64, ZarnAIRamFit::cloud},
      {"cloud", none, 64, ZarnAIRamFit::cloud},
      {"cloud", ZarnAILocalModelSpecs{.minRamGb = 1}, 0.5, ZarnAIRamFit::cloud},
      {"local", none, 12, ZarnAIRamFit::comfortable},
      {"local", none, 8, ZarnAIRamFit::tight},
      {"local", none, 7.9, ZarnAIRamFit::exceeds},
      {"LOCAL", ZarnAILocalModelSpecs{.minRamGb = 16}, 24, ZarnAIRamFit::comfortable},
      {"local", ZarnAILocalModelSpecs{.minRamGb = 16}, 23.9, ZarnAIRamFit::tight},
      {"local", ZarnAILocalModelSpecs{.recommendedRamGb = 20}, 10, ZarnAIRamFit::tight},
      {"local", ZarnAILocalModelSpecs{.minRamGb = 16, .recommendedRamGb = 10}, 12, ZarnAIRamFit::comfortable},
      {"local", none, nan, ZarnAIRamFit::exceeds},
  };
  for (const auto& c : cases) {
    ZarnAIModelSpec model;
    model.deployment = c.deployment;
    model.localSpecs = c.specs;
    EXPECT_EQ(model.ramFit(c.host), c.expected) << c.deployment << " host " << c.host;
  }
  EXPECT_EQ(rawValue(ZarnAIRamFit::tight), "tight");
}

TEST(ZarnAIModelSyncMeta, RequiresSourceAndOriginAndWritesOnlyWhatItHas) {
  auto meta = ZarnAIModelSyncMeta::decode(R"({"sourceUrl":"https://x/models.json","origin":"bundled","extra":1})");
  EXPECT_EQ(meta, (ZarnAIModelSyncMeta{.sourceUrl = "https://x/models.json", .origin = ZarnAICatalogOrigin::bundled}));
  // Fixes the exact text: keys in sorted order, two-space indent, a space on both sides of the
  // colon, and slashes escaped. The unknown key and the unset optionals are gone.
  EXPECT_EQ(meta.encode(), "{\n  \"origin\" : \"bundled\",\n  \"sourceUrl\" : \"https:\\/\\/x\\/models.json\"\n}");
  // Origin names are matched with case, so "Remote" is refused where "remote" is valid. The last
  // text shows that an optional field may be missing but not mistyped.
  for (const char* text : {R"({"sourceUrl":"u","origin":"Remote"})", R"({"sourceUrl":"u","origin":"cloud"})",
                           R"({"sourceUrl":"u","origin":1})", R"({"origin":"remote"})", R"({"sourceUrl":"u"})",
                           R"({"sourceUrl":null,"origin":"remote"})", R"({"sourceUrl":"u","origin":"remote","etag":5})"}) {
    EXPECT_THROW(ZarnAIModelSyncMeta::decode(text), JSONDecodeError) << text;
  }
  // Fills all the optionals as well, so a field forgotten by either encode or decode would break
  // the equality below.
  ZarnAIModelSyncMeta full{.etag = "\"e1\"", .lastSyncedAt = "2026-01-01T00:00:00Z",
                           .lastCheckedAt = "2026-01-02T00:00:00Z", .sourceUrl = "u", .catalogVersion = "v",
                           .origin = ZarnAICatalogOrigin::localCache};
  EXPECT_EQ(ZarnAIModelSyncMeta::decode(full.encode()), full);
  EXPECT_EQ(catalogOriginFromRawValue("localCache"), ZarnAICatalogOrigin::localCache);
  EXPECT_EQ(catalogOriginFromRawValue("LocalCache"), std::nullopt);
}

TEST(ZarnAIModelCatalogSnapshot, ComparesDiscoveredModelsInOrderAndByTheirMatch) {
  ZarnAIModelSpec cheap;
  cheap.id = "m";
  cheap.pricing = ZarnAIModelPricing{.currency = "USD", .inputPer1M = 1};
  // Keeps the id "m" and changes only the price, so a comparison of matches by id alone would
  // wrongly call a and aDear equal.
  ZarnAIModelSpec dear = cheap;
  dear.pricing->inputPer1M = 2;
  ZarnAIDiscoveredLocalModel a{"ollama/a", "ollama", "a", "A", 5, cheap};
  ZarnAIDiscoveredLocalModel b{"ollama/b", "ollama", "b", "B", std::nullopt, std::nullopt};
  auto aDear = a;
  aDear.catalogMatch = dear;
  EXPECT_NE(a, aDear);
  ZarnAIModelCatalogSnapshot one{{}, {}, {a, b}};
  // Holds the same two models in the other order, which makes the snapshots differ; the lists are
  // compared as sequences, not as sets.
  ZarnAIModelCatalogSnapshot other{{}, {}, {b, a}};
  EXPECT_NE(one, other);
  EXPECT_EQ(one, (ZarnAIModelCatalogSnapshot{{}, {}, {a, b}}));
}

// Guards edits to the built-in catalogue. As one bad record fails the whole document, a slip there
// would leave nothing to decode.
TEST(ZarnAIModelRegistryResource, TheBuiltInCatalogueDecodesWithModels) {
  auto document = ZarnAIModelCatalogDocument::decode(ZarnAIModelRegistry::bundledCatalogText());
  EXPECT_FALSE(document.models.empty());
  EXPECT_EQ(ZarnAIModelRegistry::loadBundledFallback(), document);
  for (const auto& model : document.models) {
    // Decoding alone does not tie a model to a provider, so this check finds a providerId that no
    // listed provider has. Case may differ, as provider() ignores it.
    EXPECT_TRUE(document.provider(model.providerId)) << model.id;
  }
  EXPECT_EQ(ZarnAIModelCatalogDocument::decode(document.encode()), document);
}

}  // namespace
}  // namespace zarn
