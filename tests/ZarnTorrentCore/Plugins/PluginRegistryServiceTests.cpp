#include "ZarnTorrentCore/Plugins/PluginRegistryService.h"

#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"

namespace zarn {
namespace {

namespace Registry = PluginRegistryService;
using test::await;
using test::sdkErrorOf;
using test::writeFile;

Json registryEntry(const std::string& id, const std::string& downloadURL = "https://example.org/p.zarnplugin") {
  return Json{{"id", id},
              {"name", "Name " + id},
              {"version", "1.0"},
              {"author", "Someone"},
              {"category", "search"},
              {"kind", "torznabSearch"},
              {"descriptionEN", "English"},
              {"downloadURL", downloadURL}};
}

PluginRegistryFeed parseDocument(const Json& json) { return Registry::parseRegistry(asBytes(writeJSON(json))); }

std::vector<std::string> entryIDs(const PluginRegistryFeed& feed) {
  std::vector<std::string> out;
  for (const auto& e : feed.plugins) out.push_back(e.id);
  return out;
}

const auto kInvalidRegistry = PluginSDKError::invalidManifest("Registry JSON must contain a 'plugins' array of valid entries.");

TEST(PluginRegistryParsing, BareArrayIsACommunityRegistry) {
  auto feed = parseDocument(Json::array({registryEntry("a"), registryEntry("b")}));
  EXPECT_EQ(feed.name, "Community Registry");
  EXPECT_FALSE(feed.description);
  EXPECT_EQ(entryIDs(feed), (std::vector<std::string>{"a", "b"}));
}

TEST(PluginRegistryParsing, RecordsDecodeEveryFieldAndRoundTrip) {
  auto full = registryEntry("full");
  full["descriptionTR"] = "Türkçe";
  full["sha256"] = std::string(64, 'a');
  full["homepageURL"] = "https://example.org";
  full["category"] = "automation";
  full["kind"] = "completionHook";
  full["unknownKey"] = 5;
  auto bare = registryEntry("bare");
  bare["descriptionTR"] = nullptr;
  auto feed = parseDocument(Json{{"name", "Mine"}, {"description", "About"}, {"plugins", Json::array({full, bare})}});
  EXPECT_EQ(feed.name, "Mine");
  EXPECT_EQ(feed.description, "About");
  ASSERT_EQ(feed.plugins.size(), 2u);
  const auto& e = feed.plugins[0];
  EXPECT_EQ(e, (PluginRegistryEntry{"full", "Name full", "1.0", "Someone", TorrentPluginCategory::automation,
                                    ExternalPluginKind::completionHook, "English", "Türkçe",
                                    "https://example.org/p.zarnplugin", std::string(64, 'a'),
                                    "https://example.org"}));
  EXPECT_FALSE(feed.plugins[1].descriptionTR);
  EXPECT_FALSE(feed.plugins[1].encode().contains("descriptionTR")) << "absent optionals are left out";
  EXPECT_FALSE(feed.plugins[1].encode().contains("sha256"));
  EXPECT_EQ(PluginRegistryFeed::decode(feed.encode()), feed);
  EXPECT_FALSE(parseDocument(Json{{"name", "N"}, {"description", nullptr}, {"plugins", Json::array()}}).description);
}

TEST(PluginRegistryParsing, OneBadEntryInvalidatesTheWholeDocument) {
  auto badKind = registryEntry("x");
  badKind["kind"] = "torrentSearch";
  auto badCategory = registryEntry("y");
  badCategory["category"] = "Search";
  auto missing = registryEntry("z");
  missing.erase("author");
  auto wrongType = registryEntry("w");
  wrongType["version"] = 1;
  auto nullRequired = registryEntry("v");
  nullRequired["descriptionEN"] = nullptr;
  for (const auto& bad : {badKind, badCategory, missing, wrongType, nullRequired}) {
    EXPECT_EQ(sdkErrorOf([&] { parseDocument(Json{{"name", "N"}, {"plugins", Json::array({registryEntry("ok"), bad})}}); }), kInvalidRegistry)
        << bad.dump();
    EXPECT_EQ(sdkErrorOf([&] { parseDocument(Json::array({bad})); }), kInvalidRegistry) << bad.dump();
  }
  for (const char* text : {"", "{}", "not json", "{\"plugins\":[]}", "{\"name\":\"N\",\"plugins\":{}}", "[1]", "3"}) {
    EXPECT_EQ(sdkErrorOf([&] { Registry::parseRegistry(asBytes(std::string_view(text))); }), kInvalidRegistry) << text;
  }
  EXPECT_EQ(sdkErrorOf([&] { Registry::parseRegistry(asBytes(std::string_view("{\"Name\":\"N\",\"plugins\":[]}"))); }),
            kInvalidRegistry)
      << "keys are matched exactly";
}

TEST(PluginRegistryParsing, FilterDropsEmptyBuiltInAndNonWebEntriesKeepingOrder) {
  auto feed = parseDocument(Json::array({registryEntry("first"), registryEntry(""), registryEntry("auto-unarchive"), registryEntry("ftp", "ftp://h/p.zip"),
                                 registryEntry("relative", "plugins/p.zip"), registryEntry("caps", "HTTPS://h/p.zip"),
                                 registryEntry("plain", "http://h/p.zip"), registryEntry("first"), registryEntry(" ")}));
  EXPECT_EQ(entryIDs(feed), (std::vector<std::string>{"first", "caps", "plain", "first", " "}));
}

// nginx serving registry documents.
class RegistryServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    const auto doc = writeJSON(Json{{"name", "Served"}, {"plugins", Json::array({registryEntry("one")})}});
    writeFile(r / "registry.json", doc);
    writeFile(r / "array.json", writeJSON(Json::array({registryEntry("a"), registryEntry("b")})));
    writeFile(r / "exact.json", doc + std::string(Registry::kMaxRegistryBytes - doc.size(), ' '));
    writeFile(r / "over.json", doc + std::string(Registry::kMaxRegistryBytes + 1 - doc.size(), ' '));
    writeFile(r / "empty.json", "");
    web_.start("    location = /moved.json { return 302 /registry.json; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }
  static std::string url(const std::string& path) { return web_.url(path); }
  static inline test::SuiteNginx web_;
};

TEST_F(RegistryServer, FetchesFeedsAndArrays) {
  auto feed = await(Registry::fetchRegistry(" \n" + url("/registry.json") + "\n ", std::nullopt));
  EXPECT_EQ(feed.name, "Served");
  EXPECT_EQ(entryIDs(feed), std::vector<std::string>{"one"});
  EXPECT_EQ(await(Registry::fetchRegistry(url("/array.json"), std::nullopt)).name, "Community Registry");
  EXPECT_EQ(await(Registry::fetchRegistry(url("/moved.json"), std::nullopt)).name, "Served");
  EXPECT_EQ(await(Registry::fetchRegistry(url("/exact.json"), std::nullopt)).name, "Served") << "exactly 2 MiB passes";
}

TEST_F(RegistryServer, FailuresCarryTheirMessages) {
  const auto badURL = PluginSDKError::installFailed("Enter a valid https:// or http:// registry.json URL.");
  const auto tooBig = PluginSDKError::installFailed("Registry response is empty or exceeds the 2 MiB limit.");
  auto fetchFailure = [](std::string address) {
    return sdkErrorOf([&] { await(Registry::fetchRegistry(address, std::nullopt)); });
  };
  EXPECT_EQ(fetchFailure("file:///etc/passwd"), badURL);
  EXPECT_EQ(fetchFailure("registry.json"), badURL);
  EXPECT_EQ(fetchFailure("ftp://127.0.0.1/registry.json"), badURL);
  EXPECT_EQ(fetchFailure(url("/over.json")), tooBig);
  EXPECT_EQ(fetchFailure(url("/empty.json")), tooBig);
  EXPECT_EQ(fetchFailure(url("/missing.json")), PluginSDKError::installFailed("Registry returned HTTP 404."));
  EXPECT_EQ(fetchFailure(url("/missing.json")).errorDescription(), "Plugin install failed: Registry returned HTTP 404.");
  try {
    await(Registry::fetchRegistry("http://127.0.0.1:1/registry.json", std::nullopt));
    ADD_FAILURE() << "a refused connection fetched something";
  } catch (const PluginSDKError& e) {
    ADD_FAILURE() << "transport errors pass through unchanged, not as " << e.what();
  } catch (const std::exception&) {
  }
}

}  // namespace
}  // namespace zarn
