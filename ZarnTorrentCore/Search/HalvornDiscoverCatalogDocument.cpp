/*
 * Turns the discover catalogue and its sync record from JSON text into structs and back, and
 * converts single catalogue entries into the provider and row types that the search uses. Both
 * decode functions parse the text and let nlohmann's get find the from_json overloads here, which
 * call one another for nested records. Problems are met in two stages: a missing required key or a
 * wrong type outside the lenient keys stops the whole decode, while an unknown kind or an
 * unsuitable link is found later, when that one entry is converted to nothing. The functions share
 * no mutable state, so the only order that matters is decoding before converting.
 */
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"

#include <utility>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"

namespace zarn {

namespace {

// A lenient key: a value of the wrong shape reads as absent.
std::optional<std::vector<std::string>> lenientTexts(const Json& json, std::string_view key) {
  // The list is handed out only after the whole conversion has succeeded, so a partly filled one
  // never reaches the caller.
  const Json* value = json::find(json, key);
  std::vector<std::string> texts;
  if (!value || !json::tryGet(*value, texts)) return std::nullopt;
  return texts;
}

// Reads the mapping leniently, so a malformed one costs the provider its mapping and not the
// catalogue its decode.
std::optional<CustomJSONSearchMapping> lenientMapping(const Json& json) {
  const Json* value = json::find(json, "jsonMapping");
  if (!value) return std::nullopt;
  // Two handlers are needed because the mapping's own decoding can report JSONDecodeError while
  // the library's get throws its own exception type. Without either one, such an error would leave
  // from_json and fail the whole document.
  try {
    return value->get<CustomJSONSearchMapping>();
  } catch (const JSONDecodeError&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// All or nothing: one value that is not text drops the whole map. For example {"en": "Films",
// "tr": 5} reads as absent, not as a map holding only "en".
std::optional<std::map<std::string, std::string>> lenientDescription(const Json& json) {
  const Json* value = json::find(json, "description");
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> texts;
  for (const auto& [key, text] : value->items()) {
    if (!text.is_string()) return std::nullopt;
    texts.emplace(key, text.get<std::string>());
  }
  return texts;
}

// The language must equal the map key exactly, and there is no fall-back from one language to the
// other, so a provider may end up with a text in only one of them.
std::optional<std::string> descriptionText(const std::optional<std::map<std::string, std::string>>& description,
                                           const char* language) {
  if (!description) return std::nullopt;
  auto it = description->find(language);
  if (it == description->end()) return std::nullopt;
  return it->second;
}

}  // namespace

// A braced list of pairs that each start with a string becomes a JSON object in nlohmann, which is
// the form all the writers here rely on.
void to_json(Json& json, const DiscoverFeaturedTopic& topic) {
  json = Json{{"id", topic.id},
              {"query", topic.query},
              {"labelTR", topic.labelTR},
              {"labelEN", topic.labelEN},
              {"symbol", topic.symbol}};
  // An absent category leaves the key out instead of writing null, and reading the result back
  // gives an absent category again.
  if (topic.category) json["category"] = rawValue(*topic.category);
}

void from_json(const Json& json, DiscoverFeaturedTopic& topic) {
  json::requireObject(json, "A featured topic must be an object");
  topic.id = json::required<std::string>(json, "id");
  topic.query = json::required<std::string>(json, "query");
  // Both labels default to topic.query, so the query has to be decoded before them. A topic with
  // only id "a" and query "linux" gets "linux" as both labels.
  topic.labelTR = json::defaulted<std::string>(json, "labelTR", topic.query);
  topic.labelEN = json::defaulted<std::string>(json, "labelEN", topic.query);
  // Cleared first because the caller's object may already hold a category. An unknown name then
  // costs the topic only its category, while a category that is not text still fails the decode.
  topic.category = std::nullopt;
  if (auto name = json::optional<std::string>(json, "category")) topic.category = torrentCategoryFromRaw(*name);
  topic.symbol = json::defaulted<std::string>(json, "symbol", "magnifyingglass");
}

// Defaulted fields are written with their resolved values: an entry that came without "isVerified"
// goes out with true. Only the optional fields can be missing from the output.
void to_json(Json& json, const RemoteDiscoverProviderEntry& entry) {
  json = Json{{"id", entry.id},
              {"name", entry.name},
              {"kind", entry.kind},
              {"endpointTemplate", entry.endpointTemplate},
              {"defaultCategory", entry.defaultCategory},
              {"defaultEnabled", entry.defaultEnabled},
              {"isVerified", entry.isVerified}};
  json::putOptional(json, "jsonMapping", entry.jsonMapping);
  json::putOptional(json, "description", entry.description);
  json::putOptional(json, "tags", entry.tags);
  json::putOptional(json, "website", entry.website);
  json::putOptional(json, "accentColor", entry.accentColor);
  json::putOptional(json, "sortOrder", entry.sortOrder);
}

void from_json(const Json& json, RemoteDiscoverProviderEntry& entry) {
  json::requireObject(json, "A provider entry must be an object");
  entry.id = json::required<std::string>(json, "id");
  entry.name = json::required<std::string>(json, "name");
  // The kind stays plain text here, so a catalogue naming a kind this program does not know still
  // decodes, and toDynamicSearchProvider drops just that entry.
  entry.kind = json::required<std::string>(json, "kind");
  entry.endpointTemplate = json::required<std::string>(json, "endpointTemplate");
  entry.defaultCategory = json::defaulted<std::string>(json, "defaultCategory", "general");
  entry.defaultEnabled = json::defaulted<bool>(json, "defaultEnabled", true);
  entry.isVerified = json::defaulted<bool>(json, "isVerified", true);
  // These three reads swallow wrong shapes. The optional reads after them do not: a "website"
  // given as a number fails the document.
  entry.jsonMapping = lenientMapping(json);
  entry.description = lenientDescription(json);
  entry.tags = lenientTexts(json, "tags");
  entry.website = json::optional<std::string>(json, "website");
  entry.accentColor = json::optional<std::string>(json, "accentColor");
  entry.sortOrder = json::optional<std::int64_t>(json, "sortOrder");
}

void to_json(Json& json, const RemoteDiscoverItemEntry& entry) {
  json = Json{{"id", entry.id},
              {"title", entry.title},
              {"category", entry.category},
              {"sizeDisplay", entry.sizeDisplay},
              {"source", entry.source},
              {"downloadURL", entry.downloadURL},
              {"isMagnet", entry.isMagnet}};
  json::putOptional(json, "subtitle", entry.subtitle);
  json::putOptional(json, "sizeBytes", entry.sizeBytes);
  json::putOptional(json, "seeders", entry.seeders);
  json::putOptional(json, "leechers", entry.leechers);
  json::putOptional(json, "publishedDisplay", entry.publishedDisplay);
  json::putOptional(json, "infoHashHex", entry.infoHashHex);
  json::putOptional(json, "sourceID", entry.sourceID);
  json::putOptional(json, "isFeatured", entry.isFeatured);
  json::putOptional(json, "qualityBadges", entry.qualityBadges);
  json::putOptional(json, "tags", entry.tags);
  json::putOptional(json, "sortOrder", entry.sortOrder);
}

void from_json(const Json& json, RemoteDiscoverItemEntry& entry) {
  json::requireObject(json, "An item entry must be an object");
  entry.id = json::required<std::string>(json, "id");
  entry.title = json::required<std::string>(json, "title");
  entry.subtitle = json::optional<std::string>(json, "subtitle");
  entry.category = json::defaulted<std::string>(json, "category", "general");
  entry.sizeDisplay = json::defaulted<std::string>(json, "sizeDisplay", "—");
  entry.sizeBytes = json::optional<std::int64_t>(json, "sizeBytes");
  entry.seeders = json::optional<std::int64_t>(json, "seeders");
  entry.leechers = json::optional<std::int64_t>(json, "leechers");
  entry.publishedDisplay = json::optional<std::string>(json, "publishedDisplay");
  entry.infoHashHex = json::optional<std::string>(json, "infoHashHex");
  entry.source = json::defaulted<std::string>(json, "source", "Halvorn Discover Hub");
  entry.sourceID = json::optional<std::string>(json, "sourceID");
  entry.downloadURL = json::required<std::string>(json, "downloadURL");
  // The default is worked out from downloadURL, so this line must stay below the one that reads
  // it. An explicit "isMagnet" in the JSON wins at this point, but toDiscoverTorrentItem looks at
  // the link again.
  entry.isMagnet = json::defaulted<bool>(json, "isMagnet", SearchResultParser::hasMagnetScheme(entry.downloadURL));
  entry.isFeatured = json::optional<bool>(json, "isFeatured");
  entry.qualityBadges = lenientTexts(json, "qualityBadges");
  entry.tags = lenientTexts(json, "tags");
  entry.sortOrder = json::optional<std::int64_t>(json, "sortOrder");
}

void to_json(Json& json, const HalvornDiscoverCatalogDocument& document) {
  json = Json{{"schemaVersion", document.schemaVersion},   {"catalogVersion", document.catalogVersion},
              {"updatedAt", document.updatedAt},           {"ttlSeconds", document.ttlSeconds},
              {"source", document.source},                 {"publicTrackers", document.publicTrackers},
              {"featuredTopics", document.featuredTopics}, {"providers", document.providers},
              {"items", document.items}};
}

// The fall-back values repeat the member initialisers in the header, so change both together or a
// default-built document will differ from one decoded from an empty object.
void from_json(const Json& json, HalvornDiscoverCatalogDocument& document) {
  json::requireObject(json, "A discover catalogue must be an object");
  document.schemaVersion = json::defaulted<std::int64_t>(json, "schemaVersion", 1);
  document.catalogVersion = json::defaulted<std::string>(json, "catalogVersion", "1");
  document.updatedAt = json::defaulted<std::string>(json, "updatedAt", "");
  document.ttlSeconds = json::defaulted<std::int64_t>(json, "ttlSeconds", 14400);
  document.source = json::defaulted<std::string>(json, "source", std::string(defaultDiscoverCatalogURL));
  document.publicTrackers = json::defaulted<std::vector<std::string>>(json, "publicTrackers", {});
  // The lists are decoded element by element through the overloads above, and an element's
  // exception is not caught here. One item without a "title" among a hundred good ones therefore
  // fails the whole catalogue.
  document.featuredTopics = json::defaulted<std::vector<DiscoverFeaturedTopic>>(json, "featuredTopics", {});
  document.providers = json::defaulted<std::vector<RemoteDiscoverProviderEntry>>(json, "providers", {});
  document.items = json::defaulted<std::vector<RemoteDiscoverItemEntry>>(json, "items", {});
}

// get fills a fresh document, so a failure halfway leaves no half-decoded object with the caller.
// Library exceptions are turned into JSONDecodeError, which leaves callers one type to catch.
HalvornDiscoverCatalogDocument HalvornDiscoverCatalogDocument::decode(std::string_view text) {
  try {
    return parseJSON(text).get<HalvornDiscoverCatalogDocument>();
  } catch (const nlohmann::json::exception& e) {
    throw JSONDecodeError(e.what());
  }
}

std::string_view rawValue(DiscoverCatalogOrigin origin) {
  switch (origin) {
    case DiscoverCatalogOrigin::remote: return "remote";
    case DiscoverCatalogOrigin::localCache: return "localCache";
    case DiscoverCatalogOrigin::bundled: return "bundled";
  }
  // Reached only by a value outside the three enumerators, for instance one made by a cast; such a
  // value is written as "bundled".
  return "bundled";
}

// Compares against rawValue so that each spelling is kept in one place. A new enumerator must also
// be added to this list, or it could be written but not read back.
std::optional<DiscoverCatalogOrigin> discoverCatalogOriginFromRaw(std::string_view raw) {
  for (auto origin : {DiscoverCatalogOrigin::remote, DiscoverCatalogOrigin::localCache, DiscoverCatalogOrigin::bundled}) {
    if (rawValue(origin) == raw) return origin;
  }
  return std::nullopt;
}

void to_json(Json& json, DiscoverCatalogOrigin origin) { json = rawValue(origin); }

void from_json(const Json& json, DiscoverCatalogOrigin& origin) {
  // The type is tested first because get_ref throws the library's own error on a value that is not
  // a string. This way a number and an unknown name both end in the same JSONDecodeError, with the
  // offending value in its message.
  auto parsed = json.is_string() ? discoverCatalogOriginFromRaw(json.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodeError("Unknown catalogue origin " + json.dump());
  origin = *parsed;
}

void to_json(Json& json, const DiscoverCatalogSyncMeta& meta) {
  json = Json{{"sourceURL", meta.sourceURL},
              {"catalogVersion", meta.catalogVersion},
              {"origin", meta.origin},
              {"providerCount", meta.providerCount},
              {"itemCount", meta.itemCount}};
  json::putOptional(json, "etag", meta.etag);
  json::putOptional(json, "lastSyncedAt", meta.lastSyncedAt);
  json::putOptional(json, "lastCheckedAt", meta.lastCheckedAt);
  json::putOptional(json, "lastError", meta.lastError);
}

// Stricter than the catalogue: the address, version, origin and both counts must be present, and
// the member initialisers do not stand in for them. The writer above puts these five keys in every
// record, so its own output meets the demand.
void from_json(const Json& json, DiscoverCatalogSyncMeta& meta) {
  json::requireObject(json, "A sync record must be an object");
  meta.etag = json::optional<std::string>(json, "etag");
  meta.lastSyncedAt = json::optional<std::string>(json, "lastSyncedAt");
  meta.lastCheckedAt = json::optional<std::string>(json, "lastCheckedAt");
  meta.sourceURL = json::required<std::string>(json, "sourceURL");
  meta.catalogVersion = json::required<std::string>(json, "catalogVersion");
  // Fetched as raw JSON first, so the origin's own from_json makes the check and words the error.
  meta.origin = json::required<Json>(json, "origin").get<DiscoverCatalogOrigin>();
  meta.providerCount = json::required<std::int64_t>(json, "providerCount");
  meta.itemCount = json::required<std::int64_t>(json, "itemCount");
  meta.lastError = json::optional<std::string>(json, "lastError");
}

// Json(*this) runs the to_json above, so a field added to the record reaches the file only once it
// is added there, and it is restored only once from_json reads it.
std::string DiscoverCatalogSyncMeta::fileText() const { return writeJSON(Json(*this)); }

DiscoverCatalogSyncMeta DiscoverCatalogSyncMeta::decode(std::string_view text) {
  try {
    return parseJSON(text).get<DiscoverCatalogSyncMeta>();
  } catch (const nlohmann::json::exception& e) {
    throw JSONDecodeError(e.what());
  }
}

bool RemoteDiscoverProviderEntry::isSafeEndpoint(const std::string& endpointTemplate, SearchProviderKind kind) {
  const auto text = asciiLowercased(trimWhitespaceAndNewlines(endpointTemplate));
  if (text.empty()) return false;
  if (kind == SearchProviderKind::internetArchive && text.starts_with("archive://")) return true;
  if (kind == SearchProviderKind::curatedOpenSource && text.starts_with("local://")) return true;
  return text.starts_with("https://") || text.starts_with("http://");
}

// The kind has to be parsed before the address test, which depends on it. An unknown kind drops
// the entry, whereas an unknown defaultCategory merely becomes general. isVerified and sortOrder
// are not carried over, so a caller that needs them must read them from the entry.
std::optional<DynamicSearchProvider> RemoteDiscoverProviderEntry::toDynamicSearchProvider() const {
  if (id.empty() || name.empty()) return std::nullopt;
  auto parsedKind = searchProviderKindFromRaw(kind);
  // pluginEngine is the kind that ExternalPluginSearchTarget rows carry; a catalogue entry cannot
  // claim it.
  if (!parsedKind || *parsedKind == SearchProviderKind::pluginEngine) return std::nullopt;
  if (!isSafeEndpoint(endpointTemplate, *parsedKind)) return std::nullopt;
  // Designated initialisers must follow the declaration order of DynamicSearchProvider, so a new
  // field goes in at its place there. isBuiltIn depends on the id alone: "builtin-x" sets it and
  // "x" does not.
  return DynamicSearchProvider{
      .id = id,
      .name = name,
      .kind = *parsedKind,
      .endpointTemplate = endpointTemplate,
      .isEnabled = defaultEnabled,
      .isBuiltIn = id.starts_with("builtin-"),
      .isRemoteSynced = true,
      .defaultCategory = torrentCategoryFromRaw(defaultCategory).value_or(TorrentCategory::general),
      .jsonMapping = jsonMapping,
      .hasAPIKeySecret = false,
      .descriptionEN = descriptionText(description, "en"),
      .descriptionTR = descriptionText(description, "tr"),
      .websiteURL = website,
      .accentColorHex = accentColor,
      .tags = tags.value_or(std::vector<std::string>{}),
  };
}

// The scheme is tested on a trimmed, lower-cased copy, while the row receives downloadURL as
// stored. isFeatured, tags and sortOrder have no counterpart in the row and stay behind in the
// entry.
std::optional<DiscoverTorrentItem> RemoteDiscoverItemEntry::toDiscoverTorrentItem() const {
  const auto link = asciiLowercased(trimWhitespaceAndNewlines(downloadURL));
  const bool magnet = link.starts_with("magnet:");
  if (id.empty() || title.empty()) return std::nullopt;
  if (!magnet && !link.starts_with("https://") && !link.starts_with("http://")) return std::nullopt;
  // A link starting with "magnet:" makes a magnet row even when the catalogue sent isMagnet as
  // false. A missing subtitle shows the source name, and an unknown category becomes general.
  // publishedAt stays empty because the entry holds only a display text for the date.
  return DiscoverTorrentItem({
      .id = id,
      .title = title,
      .subtitle = subtitle.value_or(source),
      .category = torrentCategoryFromRaw(category).value_or(TorrentCategory::general),
      .sizeDisplay = sizeDisplay,
      .sizeBytes = sizeBytes,
      .seeders = seeders,
      .leechers = leechers,
      .publishedAt = std::nullopt,
      .publishedDisplay = publishedDisplay,
      // Absent: the row takes the hash of a magnet link that parses.
      .infoHashHex = infoHashHex,
      .source = source,
      .sourceID = sourceID.value_or("builtin-curated"),
      .downloadURL = downloadURL,
      .isMagnet = isMagnet || magnet,
      .qualityBadges = qualityBadges,
  });
}

}  // namespace zarn
