// The discover catalogue document: decoding defaults and lenient keys, the sync record's
// file, both conversions and the built-in fallback's content.

#include <gtest/gtest.h>

#include <set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {
namespace {

using Doc = HalvornDiscoverCatalogDocument;

// The four keys a provider cannot do without; everything else comes from defaults.
const char* kProvider = R"({"id":"p","name":"P","kind":"torznab","endpointTemplate":"https://x/api"})";
// An item needs only these three keys.
const char* kItem = R"({"id":"i","title":"T","downloadURL":"https://x/t.torrent"})";

// The second argument is the inside of the array, so several entries are passed with commas
// between them and without brackets. Nothing is escaped.
Doc decodeWith(const std::string& key, const std::string& array) {
  return Doc::decode("{\"" + key + "\":[" + array + "]}");
}

TEST(HalvornDiscoverCatalogDocumentTests, AnEmptyObjectIsTheDefaultDocument) {
  auto doc = Doc::decode("{}");
  EXPECT_EQ(doc.schemaVersion, 1);
  EXPECT_EQ(doc.catalogVersion, "1");
  EXPECT_EQ(doc.updatedAt, "");
  EXPECT_EQ(doc.ttlSeconds, 14400);
  EXPECT_EQ(doc.source, HalvornDiscoverCatalogStore::defaultCatalogURL);
  EXPECT_TRUE(doc.publicTrackers.empty() && doc.featuredTopics.empty() && doc.providers.empty() && doc.items.empty());
  // A null reads like a missing key, for a number as well as for a list.
  EXPECT_EQ(Doc::decode(R"({"ttlSeconds":null,"items":null})"), doc);
}

// One bad entry rejects the whole document rather than being dropped. A null is accepted only
// where a default exists: "items":null decodes, while a provider with "name":null does not.
// Optional keys must still have the right type, so seeders as "5" fails, apart from the few
// lenient keys tested further down.
TEST(HalvornDiscoverCatalogDocumentTests, AMistypedOrMissingRequiredValueFailsTheWholeDocument) {
  const std::vector<std::string> broken = {
      R"({"ttlSeconds":"14400"})",
      R"([])",
      R"({"featuredTopics":[{"id":"t"}]})",
      R"({"featuredTopics":[{"id":"t","query":"q","category":3}]})",
      R"({"providers":[{"id":"p","name":"P","kind":"torznab"}]})",
      R"({"providers":[{"id":"p","name":null,"kind":"torznab","endpointTemplate":"https://x"}]})",
      R"({"providers":[{"id":"p","name":"P","kind":"torznab","endpointTemplate":"https://x","defaultEnabled":"yes"}]})",
      R"({"items":[{"id":"i","title":"T"}]})",
      R"({"items":[{"id":"i","title":"T","downloadURL":"https://x","seeders":"5"}]})",
      R"({"publicTrackers":["udp://a",1]})",
      "not json",
  };
  // Text that is no JSON and JSON of the wrong shape end in the same exception type, so a caller
  // has one thing to catch.
  for (const auto& text : broken) EXPECT_THROW(Doc::decode(text), JSONDecodeError) << text;
}

TEST(HalvornDiscoverCatalogDocumentTests, TopicDefaults) {
  // The first topic has no labels, and both languages take over its query text.
  auto doc = decodeWith("featuredTopics", R"({"id":"t","query":"Ubuntu"},{"id":"u","query":"q","category":"nope"})");
  ASSERT_EQ(doc.featuredTopics.size(), 2u);
  const auto& topic = doc.featuredTopics[0];
  EXPECT_EQ(topic.labelTR, "Ubuntu");
  EXPECT_EQ(topic.labelEN, "Ubuntu");
  EXPECT_FALSE(topic.category);
  EXPECT_EQ(topic.symbol, "magnifyingglass");
  // Only an unknown name is forgiven; a category of the wrong type, such as 3, fails the document.
  EXPECT_FALSE(doc.featuredTopics[1].category) << "an unknown category name reads as absent";
}

// For jsonMapping, description and tags a value of the wrong shape reads as absent and the
// provider is kept. It is all or nothing: the description with a good "en" and a number for "tr"
// is dropped whole, so the English text is lost as well.
TEST(HalvornDiscoverCatalogDocumentTests, ProviderDefaultsAndItsThreeLenientKeys) {
  auto doc = decodeWith("providers", std::string(kProvider) + R"(,
      {"id":"q","name":"Q","kind":"jsonAPI","endpointTemplate":"https://x","jsonMapping":{"itemsPath":"a"},
       "description":"plain text","tags":"one"},
      {"id":"r","name":"R","kind":"jsonAPI","endpointTemplate":"https://x","description":{"en":"E","tr":5},
       "tags":[1,2]})");
  ASSERT_EQ(doc.providers.size(), 3u);
  const auto& plain = doc.providers[0];
  EXPECT_TRUE(plain.defaultEnabled);
  EXPECT_TRUE(plain.isVerified);
  EXPECT_EQ(plain.defaultCategory, "general");
  // Starts at 1 because the first provider is the minimal one, which has none of the three keys
  // anyway.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(doc.providers[i].jsonMapping);
    EXPECT_FALSE(doc.providers[i].description);
    EXPECT_FALSE(doc.providers[i].tags);
  }
}

// Here qualityBadges and tags are the forgiving keys: a string or an object in place of the list
// reads as absent.
TEST(HalvornDiscoverCatalogDocumentTests, ItemDefaultsAndItsTwoLenientKeys) {
  auto doc = decodeWith("items", std::string(kItem) + R"(,
      {"id":"m","title":"M","downloadURL":"MAGNET:?xt=urn:btih:x","qualityBadges":"4K","tags":{"a":1}},
      {"id":"s","title":"S","downloadURL":"  magnet:?xt=urn:btih:x"})");
  ASSERT_EQ(doc.items.size(), 3u);
  const auto& item = doc.items[0];
  EXPECT_EQ(item.category, "general");
  EXPECT_EQ(item.sizeDisplay, "—");
  EXPECT_EQ(item.source, "Halvorn Discover Hub");
  // The key is missing in all three items, so the value is worked out from the start of the link.
  EXPECT_FALSE(item.isMagnet);
  EXPECT_TRUE(doc.items[1].isMagnet) << "any letter case";
  EXPECT_FALSE(doc.items[1].qualityBadges);
  EXPECT_FALSE(doc.items[1].tags);
  EXPECT_FALSE(doc.items[2].isMagnet) << "the link is not trimmed for the default";
}

TEST(HalvornDiscoverCatalogDocumentTests, EncodingLeavesAbsentOptionalsOutAndReadsBack) {
  const auto& fallback = HalvornDiscoverCatalogStore::bundledFallbackDocument();
  Json json = fallback;
  // An absent optional must have no key at all; a null would read back the same but change the
  // written form.
  EXPECT_FALSE(json["items"][0].contains("tags"));
  EXPECT_FALSE(json["providers"][0].contains("jsonMapping"));
  // A category is written by its name, which is also the form the decoder accepts.
  EXPECT_EQ(json["featuredTopics"][0]["category"], "linuxISO");
  EXPECT_EQ(Doc::decode(writeJSON(json)), fallback);
}

// Pins the exact text of the record: sorted keys, a space on both sides of the colon, escaped
// slashes, no line break at the end and no keys for absent values. The sync tests compare the file
// with fileText() itself, so they would not notice a change of form.
TEST(DiscoverCatalogSyncMetaTests, FileFormAndDecoding) {
  DiscoverCatalogSyncMeta meta{.etag = "\"v1\"",
                               .lastSyncedAt = std::nullopt,
                               .lastCheckedAt = "2025-03-01T12:00:00Z",
                               .sourceURL = "https://c.example/discover.json",
                               .catalogVersion = "7",
                               .origin = DiscoverCatalogOrigin::remote,
                               .providerCount = 3,
                               .itemCount = 4,
                               .lastError = std::nullopt};
  EXPECT_EQ(meta.fileText(),
            "{\n"
            "  \"catalogVersion\" : \"7\",\n"
            "  \"etag\" : \"\\\"v1\\\"\",\n"
            "  \"itemCount\" : 4,\n"
            "  \"lastCheckedAt\" : \"2025-03-01T12:00:00Z\",\n"
            "  \"origin\" : \"remote\",\n"
            "  \"providerCount\" : 3,\n"
            "  \"sourceURL\" : \"https:\\/\\/c.example\\/discover.json\"\n"
            "}");
  EXPECT_EQ(DiscoverCatalogSyncMeta::decode(meta.fileText()), meta);
  // These five keys are enough for a record; the entity tag, both times and the error may be
  // missing.
  auto minimal = DiscoverCatalogSyncMeta::decode(
      R"({"sourceURL":"u","catalogVersion":"1","origin":"localCache","providerCount":0,"itemCount":0})");
  EXPECT_FALSE(minimal.etag || minimal.lastSyncedAt || minimal.lastCheckedAt || minimal.lastError);
  EXPECT_EQ(minimal.origin, DiscoverCatalogOrigin::localCache);
  // Origin names are matched by letter case, and an unknown one fails the record, unlike a topic's
  // unknown category, which reads as absent.
  EXPECT_THROW(DiscoverCatalogSyncMeta::decode(
                   R"({"sourceURL":"u","catalogVersion":"1","origin":"Remote","providerCount":0,"itemCount":0})"),
               JSONDecodeError);
}

// Fixes a usable id and name, so the kind and the endpoint are what a test varies.
RemoteDiscoverProviderEntry providerEntry(std::string kind, std::string endpoint) {
  return {.id = "p", .name = "P", .kind = std::move(kind), .endpointTemplate = std::move(endpoint)};
}

TEST(RemoteDiscoverProviderEntryTests, WhichEntriesConvert) {
  struct Case {
    std::string id, name, kind, endpoint;
    bool converts;
  };
  const std::vector<Case> cases = {
      {"p", "P", "torznab", "https://x/api", true},
      {"p", "P", "torznab", "  HTTP://x/api", true},
      {"p", "   ", "rssFeed", "http://x", true},  // a name of spaces passes
      {"", "P", "torznab", "https://x", false},
      {"p", "", "torznab", "https://x", false},
      {"p", "P", "pluginEngine", "https://x", false},
      {"p", "P", "Torznab", "https://x", false},
      {"p", "P", "torznab", "   ", false},
      {"p", "P", "torznab", "ftp://x", false},
      {"p", "P", "torznab", "javascript:alert(1)", false},
      {"p", "P", "internetArchive", "archive://scope?mediatype=movies", true},
      {"p", "P", "rssFeed", "archive://scope", false},
      {"p", "P", "curatedOpenSource", "local://curated", true},
      {"p", "P", "internetArchive", "local://curated", false},
  };
  for (const auto& c : cases) {
    // The fields not named here keep their defaults, so a refused conversion comes from one of
    // these four.
    RemoteDiscoverProviderEntry entry{.id = c.id, .name = c.name, .kind = c.kind, .endpointTemplate = c.endpoint};
    EXPECT_EQ(entry.toDynamicSearchProvider().has_value(), c.converts) << c.kind << " " << c.endpoint;
  }
}

TEST(RemoteDiscoverProviderEntryTests, FieldsOfAConvertedProvider) {
  auto entry = providerEntry("jsonAPI", "  HTTPS://x/{query}");
  // The flag for built-in providers depends on the start of the id; further down "x-builtin" holds
  // the same word at the end and does not set it.
  entry.id = "builtin-x";
  entry.defaultEnabled = false;
  // An unknown category does not stop the conversion but becomes general.
  entry.defaultCategory = "nonsense";
  entry.description = std::map<std::string, std::string>{{"en", "English"}};
  entry.website = "https://x";
  entry.accentColor = "#fff";
  auto provider = entry.toDynamicSearchProvider();
  ASSERT_TRUE(provider);
  // Blanks are skipped only while the scheme is checked; the endpoint itself is passed on
  // untrimmed.
  EXPECT_EQ(provider->endpointTemplate, "  HTTPS://x/{query}") << "kept as sent";
  EXPECT_TRUE(provider->isBuiltIn);
  EXPECT_TRUE(provider->isRemoteSynced);
  EXPECT_FALSE(provider->isEnabled);
  EXPECT_FALSE(provider->hasAPIKeySecret);
  EXPECT_EQ(provider->defaultCategory, TorrentCategory::general);
  EXPECT_EQ(provider->descriptionEN, "English");
  // A missing language stays absent and is not filled with the English text.
  EXPECT_FALSE(provider->descriptionTR);
  EXPECT_EQ(provider->websiteURL, "https://x");
  EXPECT_EQ(provider->accentColorHex, "#fff");
  EXPECT_TRUE(provider->tags.empty());
  entry.id = "x-builtin";
  EXPECT_FALSE(entry.toDynamicSearchProvider()->isBuiltIn);
}

// Entries that decode may still not convert. The last three have an empty title, an empty id and
// an ftp link: the document is accepted with all six items, and those three simply yield no row.
TEST(RemoteDiscoverItemEntryTests, Conversions) {
  const std::string hex = "08ada5a7a6183aae1e09d831df6748d566095a10";
  auto doc = decodeWith("items", R"({"id":"a","title":"Movie 1080p","downloadURL":"  magnet:?xt=urn:btih:)" + hex +
                                     R"("},
      {"id":"b","title":"B","downloadURL":"magnet:?xt=urn:btih:BCW2LJ5GDA5K4HQJ3AY56Z2IKVTAS6QQ"},
      {"id":"c","title":"C","downloadURL":"https://x/c.torrent","qualityBadges":[],"source":"S"},
      {"id":"d","title":"","downloadURL":"https://x"},
      {"id":"","title":"E","downloadURL":"https://x"},
      {"id":"f","title":"F","downloadURL":"ftp://x/f.torrent"})");
  ASSERT_EQ(doc.items.size(), 6u);
  auto a = doc.items[0].toDiscoverTorrentItem();
  ASSERT_TRUE(a);
  // The two flags differ on purpose: the decoded default looks at the link as sent, with its
  // leading blanks, while the row looks at the trimmed one.
  EXPECT_FALSE(doc.items[0].isMagnet);
  EXPECT_TRUE(a->isMagnet()) << "the trimmed link decides the row";
  EXPECT_EQ(a->subtitle(), "Halvorn Discover Hub");
  EXPECT_EQ(a->sourceID(), "builtin-curated");
  EXPECT_EQ(a->sizeDisplay(), "—");
  EXPECT_EQ(a->downloadURL(), "  magnet:?xt=urn:btih:" + hex);
  // Without a qualityBadges key the badges are read from the title. An empty list, as in the third
  // item, counts as given and stays empty.
  EXPECT_EQ(a->qualityBadges(), SearchResultParser::extractQualityBadges("Movie 1080p"));
  auto b = doc.items[1].toDiscoverTorrentItem();
  ASSERT_TRUE(b && b->infoHashHex());
  // The 32 Base32 characters carry 5 bits each, 160 in all, which makes 40 hex digits of 4 bits.
  EXPECT_EQ(b->infoHashHex()->size(), 40u) << "a Base32 hash is written as hex";
  auto c = doc.items[2].toDiscoverTorrentItem();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->infoHashHex());
  EXPECT_TRUE(c->qualityBadges().empty());
  EXPECT_EQ(c->subtitle(), "S");
  for (std::size_t i = 3; i < 6; ++i) EXPECT_FALSE(doc.items[i].toDiscoverTorrentItem()) << i;
}

TEST(BundledFallbackDocumentTests, CountsOrdersAndNamedValues) {
  const auto& doc = HalvornDiscoverCatalogStore::bundledFallbackDocument();
  // Both calls must return the same object, so a reference to the fallback stays good and the
  // document is not rebuilt for each caller.
  EXPECT_EQ(&doc, &HalvornDiscoverCatalogStore::bundledFallbackDocument());
  EXPECT_EQ(doc.catalogVersion, "2026.11.25.1");
  EXPECT_EQ(doc.updatedAt, "2026-11-25T12:35:00Z");
  EXPECT_EQ(doc.ttlSeconds, 14400);
  EXPECT_EQ(doc.source, HalvornDiscoverCatalogStore::defaultCatalogURL);
  EXPECT_TRUE(std::string(HalvornDiscoverCatalogStore::defaultCatalogURL).starts_with("https://"));
  EXPECT_TRUE(std::string(HalvornDiscoverCatalogStore::defaultCatalogURL).ends_with("/api/v1/torrent/discover.json"));

  ASSERT_EQ(doc.publicTrackers.size(), 6u);
  // In document order; the last one belongs to the https tracker, the others to udp.
  const std::vector<std::string> ports = {":1337/announce", ":80/announce", ":451/announce",
                                          ":6969/announce", ":6969/announce", ":443/announce"};
  std::set<std::string> hosts;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& tracker = doc.publicTrackers[i];
    EXPECT_TRUE(tracker.starts_with(i == 5 ? "https://" : "udp://")) << tracker;
    EXPECT_TRUE(tracker.ends_with(ports[i])) << tracker;
    hosts.insert(tracker.substr(tracker.find("//") + 2, tracker.rfind(':') - tracker.find("//") - 2));
  }
  EXPECT_EQ(hosts.size(), 6u);

  ASSERT_EQ(doc.featuredTopics.size(), 14u);
  EXPECT_EQ(doc.featuredTopics[0].id, "ubuntu");
  EXPECT_EQ(doc.featuredTopics[10].labelTR, "Açık Oyun");
  EXPECT_EQ(doc.featuredTopics[13].id, "arm64");
  EXPECT_EQ(doc.featuredTopics[13].labelEN, "Apple Silicon");
  // An unknown category name would read as absent, so this also catches a misspelt one.
  for (const auto& topic : doc.featuredTopics) EXPECT_TRUE(topic.category) << topic.id;

  // The first load test of the store expects the same 15 providers and 20 items, so these counts
  // have to change together.
  ASSERT_EQ(doc.providers.size(), 15u);
  std::vector<std::string> disabled;
  for (std::size_t i = 0; i < doc.providers.size(); ++i) {
    const auto& p = doc.providers[i];
    EXPECT_TRUE(p.isVerified);
    EXPECT_FALSE(p.jsonMapping || p.tags);
    // The order numbers follow the position, from 10 for the first provider to 150 for the
    // fifteenth.
    EXPECT_EQ(p.sortOrder, static_cast<std::int64_t>(i + 1) * 10);
    ASSERT_TRUE(p.description);
    EXPECT_EQ(p.description->size(), 2u);
    if (!p.defaultEnabled) disabled.push_back(p.id);
    // A bundled provider that did not convert would be missing from the search without any error,
    // so each is tried.
    EXPECT_TRUE(p.toDynamicSearchProvider()) << p.id << " converts";
  }
  // Ids are collected in document order, so the comparison covers the order as well as the names.
  EXPECT_EQ(disabled, (std::vector<std::string>{"zarn-archive-books", "zarn-debian-amd64-mirrors"}));
  EXPECT_EQ(doc.providers[3].endpointTemplate, "archive://scope?mediatype=audio%20OR%20etree&q={query}");
  EXPECT_EQ(doc.providers[7].description->at("en"), "Offline Wikipedia, TED & Gutenberg .zim.torrent");
  EXPECT_EQ(doc.providers[13].description->at("tr"), "Apple Silicon ve ARM64 resmi Debian ISO'ları");
  EXPECT_TRUE(doc.providers[11].website->ends_with(".org")) << "the Fedora host has no trailing slash";

  // The bundled items mirror this list row by row, so a change to either one has to be made in
  // both.
  const auto& curated = TorrentDiscoveryService::curatedCatalog();
  ASSERT_EQ(doc.items.size(), 20u);
  for (std::size_t i = 0; i < doc.items.size(); ++i) {
    const auto& item = doc.items[i];
    EXPECT_EQ(item.id, curated[i].id());
    EXPECT_EQ(item.isFeatured, true);
    EXPECT_FALSE(item.tags);
    EXPECT_EQ(item.sortOrder, static_cast<std::int64_t>(i + 1) * 10);
    // Compares whole rows, so a field lost on the way into the document or back out shows up here.
    EXPECT_EQ(item.toDiscoverTorrentItem(), curated[i]) << "an item converts back into its curated row";
  }
  EXPECT_TRUE(doc.items[2].isMagnet);
  EXPECT_EQ(doc.items[2].infoHashHex, "08ada5a7a6183aae1e09d831df6748d566095a10");
  // An item without a known hash has no value here, not an empty text.
  EXPECT_FALSE(doc.items[0].infoHashHex);
  EXPECT_EQ(doc.items[7].qualityBadges, (std::vector<std::string>{"ARM64", "ISO"}));
}

}  // namespace
}  // namespace zarn
