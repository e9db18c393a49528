/*
 * Converts the catalogue's sync record and its origin to and from JSON. decode() parses text and
 * encode() writes it, both by way of the to_json and from_json overloads, which are found by
 * argument type. The origin travels as a string, so the spellings in rawValue() are part of the
 * stored format and changing one makes existing records unreadable.
 */
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

std::string_view rawValue(ZarnAICatalogOrigin origin) {
  switch (origin) {
    case ZarnAICatalogOrigin::remote: return "remote";
    case ZarnAICatalogOrigin::localCache: return "localCache";
    case ZarnAICatalogOrigin::bundled: return "bundled";
  }
  // Reached only by a value outside the three enumerators, for example one made by a cast.
  return "bundled";
}

std::optional<ZarnAICatalogOrigin> catalogOriginFromRawValue(std::string_view raw) {
  // Searches through rawValue() so that each spelling exists once. A new enumerator must join this
  // list as well as the switch, or it would be written but not read back.
  for (auto origin : {ZarnAICatalogOrigin::remote, ZarnAICatalogOrigin::localCache, ZarnAICatalogOrigin::bundled}) {
    if (rawValue(origin) == raw) return origin;
  }
  return std::nullopt;
}

void to_json(Json& json, ZarnAICatalogOrigin value) { json = std::string(rawValue(value)); }
void from_json(const Json& json, ZarnAICatalogOrigin& value) {
  // The type test comes first so that a number or null ends in the same JSONDecodeError as an
  // unknown string.
  auto origin = json.is_string() ? catalogOriginFromRawValue(json.get_ref<const std::string&>()) : std::nullopt;
  if (!origin) throw JSONDecodeError("Unknown catalogue origin");
  value = *origin;
}

void to_json(Json& json, const ZarnAIModelSyncMeta& value) {
  json = Json{{"sourceUrl", value.sourceUrl}, {"origin", value.origin}};
  // Presence decides, not content: an empty but present string is still written.
  if (value.etag) json["etag"] = *value.etag;
  if (value.lastSyncedAt) json["lastSyncedAt"] = *value.lastSyncedAt;
  if (value.lastCheckedAt) json["lastCheckedAt"] = *value.lastCheckedAt;
  if (value.catalogVersion) json["catalogVersion"] = *value.catalogVersion;
}

void from_json(const Json& json, ZarnAIModelSyncMeta& value) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object for the sync record");
  value.etag = json::optional<std::string>(json, "etag");
  value.lastSyncedAt = json::optional<std::string>(json, "lastSyncedAt");
  value.lastCheckedAt = json::optional<std::string>(json, "lastCheckedAt");
  value.sourceUrl = json::required<std::string>(json, "sourceUrl");
  value.catalogVersion = json::optional<std::string>(json, "catalogVersion");
  value.origin = json::required<ZarnAICatalogOrigin>(json, "origin");
}

ZarnAIModelSyncMeta ZarnAIModelSyncMeta::decode(std::string_view text) {
  return parseJSON(text).get<ZarnAIModelSyncMeta>();
}

std::string ZarnAIModelSyncMeta::encode() const { return writeJSON(Json(*this)); }

}  // namespace zarn
