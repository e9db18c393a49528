#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

namespace zarn {

// The maker's catalogue endpoint, also the default `source` of a document.
inline constexpr std::string_view defaultDiscoverCatalogURL = "https://halvorn.com/api/v1/torrent/discover.json";

// The remote discover catalogue and its records. Decoding: a missing or null key takes
// its default, a required one fails the whole document, a value of the wrong type
// fails it too, except in the five lenient keys (a provider's jsonMapping, description
// and tags, an item's qualityBadges and tags), which then read as absent.

// One featured search chip.
struct DiscoverFeaturedTopic {
  std::string id;
  std::string query;
  std::string labelTR;  // default: the query
  std::string labelEN;  // default: the query
  std::optional<TorrentCategory> category;  // an unknown name reads as absent
  std::string symbol = "magnifyingglass";

  friend bool operator==(const DiscoverFeaturedTopic&, const DiscoverFeaturedTopic&) = default;
};

// One search provider as the catalogue sends it.
struct RemoteDiscoverProviderEntry {
  std::string id;
  std::string name;
  std::string kind;  // a provider kind's raw value, checked only by the conversion
  std::string endpointTemplate;
  std::string defaultCategory = "general";
  bool defaultEnabled = true;
  bool isVerified = true;
  std::optional<CustomJSONSearchMapping> jsonMapping;
  std::optional<std::map<std::string, std::string>> description;  // "en" and "tr" are read
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> website;
  std::optional<std::string> accentColor;
  std::optional<std::int64_t> sortOrder;

  friend bool operator==(const RemoteDiscoverProviderEntry&, const RemoteDiscoverProviderEntry&) = default;

  // Nothing for an empty id or name, an unknown or plug-in kind, or an unsafe template.
  [[nodiscard]] std::optional<DynamicSearchProvider> toDynamicSearchProvider() const;
  // Trimmed and lower-cased: http(s), or the pseudo-addresses "archive://" for the
  // archive kind and "local://" for the curated kind.
  static bool isSafeEndpoint(const std::string& endpointTemplate, SearchProviderKind kind);
};

// One curated torrent.
struct RemoteDiscoverItemEntry {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string category = "general";
  std::string sizeDisplay = "—";
  std::optional<std::int64_t> sizeBytes;
  std::optional<std::int64_t> seeders;
  std::optional<std::int64_t> leechers;
  std::optional<std::string> publishedDisplay;
  std::optional<std::string> infoHashHex;
  std::string source = "Halvorn Discover Hub";
  std::optional<std::string> sourceID;
  std::string downloadURL;
  bool isMagnet = false;  // when decoded without the key: the link starts with "magnet:", untrimmed
  std::optional<bool> isFeatured;
  std::optional<std::vector<std::string>> qualityBadges;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::int64_t> sortOrder;

  friend bool operator==(const RemoteDiscoverItemEntry&, const RemoteDiscoverItemEntry&) = default;

  // Nothing for an empty id or title, or a link that is neither a magnet nor http(s).
  [[nodiscard]] std::optional<DiscoverTorrentItem> toDiscoverTorrentItem() const;
};

struct HalvornDiscoverCatalogDocument {
  std::int64_t schemaVersion = 1;
  std::string catalogVersion = "1";
  std::string updatedAt;
  std::int64_t ttlSeconds = 14400;
  std::string source = std::string(defaultDiscoverCatalogURL);
  std::vector<std::string> publicTrackers;
  std::vector<DiscoverFeaturedTopic> featuredTopics;
  std::vector<RemoteDiscoverProviderEntry> providers;
  std::vector<RemoteDiscoverItemEntry> items;

  friend bool operator==(const HalvornDiscoverCatalogDocument&, const HalvornDiscoverCatalogDocument&) = default;

  // Throws JSONDecodeError for bytes that are no document.
  static HalvornDiscoverCatalogDocument decode(std::string_view json);
};

enum class DiscoverCatalogOrigin { remote, localCache, bundled };

std::string_view rawValue(DiscoverCatalogOrigin origin);
std::optional<DiscoverCatalogOrigin> discoverCatalogOriginFromRaw(std::string_view raw);

// Where the current document came from and how the last sync went. Time stamps are
// ISO 8601 UTC with whole seconds.
struct DiscoverCatalogSyncMeta {
  std::optional<std::string> etag{};
  std::optional<std::string> lastSyncedAt{};
  std::optional<std::string> lastCheckedAt{};
  std::string sourceURL{};
  std::string catalogVersion{};
  DiscoverCatalogOrigin origin = DiscoverCatalogOrigin::bundled;
  std::int64_t providerCount = 0;
  std::int64_t itemCount = 0;
  std::optional<std::string> lastError{};

  friend bool operator==(const DiscoverCatalogSyncMeta&, const DiscoverCatalogSyncMeta&) = default;

  // "discover-sync-meta.json": pretty-printed, keys sorted, absent fields left out.
  [[nodiscard]] std::string fileText() const;
  // Throws JSONDecodeError for text that is no record (an unknown origin included).
  static DiscoverCatalogSyncMeta decode(std::string_view json);
};

void to_json(Json& json, const DiscoverFeaturedTopic& topic);
void from_json(const Json& json, DiscoverFeaturedTopic& topic);
void to_json(Json& json, const RemoteDiscoverProviderEntry& entry);
void from_json(const Json& json, RemoteDiscoverProviderEntry& entry);
void to_json(Json& json, const RemoteDiscoverItemEntry& entry);
void from_json(const Json& json, RemoteDiscoverItemEntry& entry);
void to_json(Json& json, const HalvornDiscoverCatalogDocument& document);
void from_json(const Json& json, HalvornDiscoverCatalogDocument& document);
void to_json(Json& json, DiscoverCatalogOrigin origin);
void from_json(const Json& json, DiscoverCatalogOrigin& origin);
void to_json(Json& json, const DiscoverCatalogSyncMeta& meta);
void from_json(const Json& json, DiscoverCatalogSyncMeta& meta);

}  // namespace zarn
