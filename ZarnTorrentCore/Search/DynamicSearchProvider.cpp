/*
 * Turns search providers, their kinds and their JSON field mappings into JSON and back. Kinds
 * travel as text, and the reverse lookup runs through rawValue, so one table serves both
 * directions. The provider conversions hand the kind, the category and the mapping to those types'
 * own conversions, so an error raised there fails the whole provider. Reading fills the target
 * field by field: after a throw it can hold a mix of old and new values.
 */
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

// These texts are the saved form, so changing one makes entries written earlier unreadable:
// from_json rejects a text it cannot match.
std::string_view rawValue(SearchProviderKind kind) {
  switch (kind) {
    case SearchProviderKind::curatedOpenSource: return "curatedOpenSource";
    case SearchProviderKind::internetArchive: return "internetArchive";
    case SearchProviderKind::linuxTracker: return "linuxTracker";
    case SearchProviderKind::academicTorrents: return "academicTorrents";
    case SearchProviderKind::kiwixOPDS: return "kiwixOPDS";
    case SearchProviderKind::torznab: return "torznab";
    case SearchProviderKind::rssFeed: return "rssFeed";
    case SearchProviderKind::jsonAPI: return "jsonAPI";
    case SearchProviderKind::htmlMagnetScraper: return "htmlMagnetScraper";
    case SearchProviderKind::pluginEngine: return "pluginEngine";
  }
  // Reached only by a value outside the named cases, such as a cast integer.
  return "torznab";
}

// Walks allSearchProviderKinds, so a new kind must be added to that array too; otherwise it could
// be written but not read back.
std::optional<SearchProviderKind> searchProviderKindFromRaw(std::string_view raw) {
  for (auto kind : allSearchProviderKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

bool isUserCreatable(SearchProviderKind kind) {
  switch (kind) {
    case SearchProviderKind::torznab:
    case SearchProviderKind::rssFeed:
    case SearchProviderKind::jsonAPI:
    case SearchProviderKind::htmlMagnetScraper: return true;
    // A kind added later stays out of the user's choice until it is listed above.
    default: return false;
  }
}

void to_json(Json& json, SearchProviderKind kind) { json = rawValue(kind); }

void from_json(const Json& json, SearchProviderKind& kind) {
  // The string check comes first because get_ref throws the library's own type error on anything
  // else. This way a number or null also ends in the JSONDecodeError below.
  auto parsed = json.is_string() ? searchProviderKindFromRaw(json.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodeError("Unknown search provider kind " + json.dump());
  kind = *parsed;
}

void to_json(Json& json, const CustomJSONSearchMapping& mapping) {
  // All eight keys are written even when their text is empty, because the reader requires each of
  // them.
  json = Json{{"itemsPath", mapping.itemsPath},       {"titleKey", mapping.titleKey},
              {"downloadURLKey", mapping.downloadURLKey}, {"infoHashKey", mapping.infoHashKey},
              {"sizeBytesKey", mapping.sizeBytesKey}, {"seedersKey", mapping.seedersKey},
              {"leechersKey", mapping.leechersKey},   {"dateKey", mapping.dateKey}};
}

void from_json(const Json& json, CustomJSONSearchMapping& mapping) {
  if (!json.is_object()) throw JSONDecodeError("A JSON mapping must be an object");
  mapping.itemsPath = json::required<std::string>(json, "itemsPath");
  mapping.titleKey = json::required<std::string>(json, "titleKey");
  mapping.downloadURLKey = json::required<std::string>(json, "downloadURLKey");
  mapping.infoHashKey = json::required<std::string>(json, "infoHashKey");
  mapping.sizeBytesKey = json::required<std::string>(json, "sizeBytesKey");
  mapping.seedersKey = json::required<std::string>(json, "seedersKey");
  mapping.leechersKey = json::required<std::string>(json, "leechersKey");
  mapping.dateKey = json::required<std::string>(json, "dateKey");
}

void to_json(Json& json, const DynamicSearchProvider& provider) {
  json = Json{{"id", provider.id},
              {"name", provider.name},
              {"kind", provider.kind},
              {"endpointTemplate", provider.endpointTemplate},
              {"isEnabled", provider.isEnabled},
              {"isBuiltIn", provider.isBuiltIn},
              {"isRemoteSynced", provider.isRemoteSynced},
              {"defaultCategory", provider.defaultCategory},
              {"hasAPIKeySecret", provider.hasAPIKeySecret},
              {"tags", provider.tags}};
  // An unset optional adds no key at all, and the reader turns the missing key back into an unset
  // one.
  if (provider.jsonMapping) json["jsonMapping"] = *provider.jsonMapping;
  if (provider.descriptionEN) json["descriptionEN"] = *provider.descriptionEN;
  if (provider.descriptionTR) json["descriptionTR"] = *provider.descriptionTR;
  if (provider.websiteURL) json["websiteURL"] = *provider.websiteURL;
  if (provider.accentColorHex) json["accentColorHex"] = *provider.accentColorHex;
}

void from_json(const Json& json, DynamicSearchProvider& provider) {
  if (!json.is_object()) throw JSONDecodeError("A search provider must be an object");
  provider.id = json::required<std::string>(json, "id");
  provider.name = json::required<std::string>(json, "name");
  provider.kind = json::required<Json>(json, "kind").get<SearchProviderKind>();
  provider.endpointTemplate = json::required<std::string>(json, "endpointTemplate");
  // An entry with just id, name, kind and endpointTemplate therefore loads as enabled, not
  // built-in and not synced.
  provider.isEnabled = json::defaulted<bool>(json, "isEnabled", true);
  provider.isBuiltIn = json::defaulted<bool>(json, "isBuiltIn", false);
  provider.isRemoteSynced = json::defaulted<bool>(json, "isRemoteSynced", false);
  // The fallback applies only when there is no value. It is put in as text so that it takes the
  // same conversion as a saved category.
  provider.defaultCategory = json::optional<Json>(json, "defaultCategory")
                                 .value_or(Json(rawValue(TorrentCategory::general)))
                                 .get<TorrentCategory>();
  // Cleared first because the next line assigns only when a mapping is present; a reused target
  // would otherwise keep its old one.
  provider.jsonMapping = std::nullopt;
  if (auto mapping = json::optional<Json>(json, "jsonMapping")) provider.jsonMapping = mapping->get<CustomJSONSearchMapping>();
  provider.hasAPIKeySecret = json::defaulted<bool>(json, "hasAPIKeySecret", false);
  provider.descriptionEN = json::optional<std::string>(json, "descriptionEN");
  provider.descriptionTR = json::optional<std::string>(json, "descriptionTR");
  provider.websiteURL = json::optional<std::string>(json, "websiteURL");
  provider.accentColorHex = json::optional<std::string>(json, "accentColorHex");
  provider.tags = json::defaulted<std::vector<std::string>>(json, "tags", {});
}

}  // namespace zarn
