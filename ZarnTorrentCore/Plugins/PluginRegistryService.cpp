/*
 * Turns a registry document into a list of installable plug-ins, and writes such a list back as
 * JSON. A fetch checks the address, downloads under a size cap, checks status and length, and
 * hands the bytes to parseRegistry. That accepts either document shape, decodes every entry
 * strictly, and only afterwards filters out entries that cannot be offered. A malformed entry
 * therefore rejects the whole document, while a well-formed but unsuitable one just disappears
 * from the list.
 */
#include "ZarnTorrentCore/Plugins/PluginRegistryService.h"

#include <algorithm>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

namespace {

// Applied both to the registry's own address and to each entry's download address; text that does
// not parse as a URL counts as no.
bool isWebURL(const std::string& text) {
  auto parts = URLParts::parse(text);
  return parts && (parts->scheme == "https" || parts->scheme == "http");
}

// `fromRaw` both supplies the mapping and fixes the enum type. An unlisted name throws instead of
// falling back to the field's default, so the category "foo" gives: unknown category "foo".
template <typename Enum>
Enum requiredEnum(const Json& json, const char* key, std::optional<Enum> (*fromRaw)(std::string_view) noexcept) {
  auto raw = json::required<std::string>(json, key);
  auto value = fromRaw(raw);
  if (!value) throw JSONDecodeError(std::string("unknown ") + key + " \"" + raw + "\"");
  return *value;
}

}  // namespace

// Only the keys named here are read, so extra keys in an entry are ignored. The first bad key ends
// decoding.
PluginRegistryEntry PluginRegistryEntry::decode(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("registry entry is not an object");
  PluginRegistryEntry entry;
  entry.id = json::required<std::string>(json, "id");
  entry.name = json::required<std::string>(json, "name");
  entry.version = json::required<std::string>(json, "version");
  entry.author = json::required<std::string>(json, "author");
  entry.category = requiredEnum(json, "category", torrentPluginCategoryFromRaw);
  entry.kind = requiredEnum(json, "kind", externalPluginKindFromRaw);
  entry.descriptionEN = json::required<std::string>(json, "descriptionEN");
  entry.descriptionTR = json::optional<std::string>(json, "descriptionTR");
  entry.downloadURL = json::required<std::string>(json, "downloadURL");
  entry.sha256 = json::optional<std::string>(json, "sha256");
  entry.homepageURL = json::optional<std::string>(json, "homepageURL");
  return entry;
}

// Mirrors decode: a key added to one must be added to the other, or a decoded entry loses it when
// written back.
Json PluginRegistryEntry::encode() const {
  Json json = {{"id", id},
               {"name", name},
               {"version", version},
               {"author", author},
               {"category", rawValue(category)},
               {"kind", rawValue(kind)},
               {"descriptionEN", descriptionEN},
               {"downloadURL", downloadURL}};
  json::putOptional(json, "descriptionTR", descriptionTR);
  json::putOptional(json, "sha256", sha256);
  json::putOptional(json, "homepageURL", homepageURL);
  return json;
}

PluginRegistryFeed PluginRegistryFeed::decode(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("registry feed is not an object");
  PluginRegistryFeed feed;
  feed.name = json::required<std::string>(json, "name");
  feed.description = json::optional<std::string>(json, "description");
  auto plugins = json.find("plugins");
  // The end test must come first, since the iterator may not be dereferenced when the key is
  // missing. An empty array is accepted and gives a feed without plug-ins.
  if (plugins == json.end() || !plugins->is_array()) throw JSONDecodeError("registry feed has no plugins array");
  for (const auto& entry : *plugins) feed.plugins.push_back(PluginRegistryEntry::decode(entry));
  return feed;
}

// Writes the object form even for a feed that was read from a bare array, which then carries its
// substitute name.
Json PluginRegistryFeed::encode() const {
  Json list = Json::array();
  for (const auto& entry : plugins) list.push_back(entry.encode());
  Json json = {{"name", name}, {"plugins", std::move(list)}};
  json::putOptional(json, "description", description);
  return json;
}

namespace PluginRegistryService {

Task<PluginRegistryFeed> fetchRegistry(std::string address, std::optional<ActiveProxyConfig> proxy) {
  auto trimmed = trimWhitespaceAndNewlines(address);
  // The check needs the text before it is moved into the request below.
  if (!isWebURL(trimmed)) throw PluginSDKError::installFailed("Enter a valid https:// or http:// registry.json URL.");
  auto response =
      co_await TorrentDiscoveryService::fetchCapped(std::move(trimmed), std::move(proxy), kFetchTimeout, kMaxRegistryBytes);
  if (!isSuccessStatus(response.statusCode)) {
    throw PluginSDKError::installFailed("Registry returned HTTP " + std::to_string(response.statusCode) + ".");
  }
  // Exactly 2,097,152 bytes pass and one more fails. An empty body is caught here so that it is
  // reported as a download problem and not as invalid JSON.
  if (response.body.empty() || response.body.size() > kMaxRegistryBytes) {
    throw PluginSDKError::installFailed("Registry response is empty or exceeds the 2 MiB limit.");
  }
  co_return parseRegistry(response.body);
}

PluginRegistryFeed parseRegistry(ByteView data) {
  std::optional<PluginRegistryFeed> feed;
  try {
    auto json = parseJSON(asChars(data));
    if (json.is_array()) {
      // A bare array has nowhere to carry a name, so one is supplied; the description stays
      // absent.
      feed.emplace();
      feed->name = "Community Registry";
      for (const auto& entry : json) feed->plugins.push_back(PluginRegistryEntry::decode(entry));
    } else {
      feed = PluginRegistryFeed::decode(json);
    }
  } catch (const std::exception&) {
    // Syntax, type and unknown-name errors all end up here, and the specific cause is replaced by
    // this one message.
    throw PluginSDKError::invalidManifest("Registry JSON must contain a 'plugins' array of valid entries.");
  }
  // Runs after decoding, so dropped entries must still be well formed. If all are dropped, the
  // result is an empty feed, not an error.
  std::erase_if(feed->plugins, [](const PluginRegistryEntry& entry) {
    return entry.id.empty() || PluginPackageManager::reservedBuiltInIDs().contains(entry.id) || !isWebURL(entry.downloadURL);
  });
  // The feed is set by now, as both branches fill it and the handler throws. The explicit move
  // avoids copying the entries out of the optional.
  return std::move(*feed);
}

}  // namespace PluginRegistryService

}  // namespace zarn
