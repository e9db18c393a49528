#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Foundation/ValueHasher.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// How a provider is queried. Raw values equal the case names.
enum class SearchProviderKind {
  curatedOpenSource,
  internetArchive,
  linuxTracker,
  academicTorrents,
  kiwixOPDS,
  torznab,
  rssFeed,
  jsonAPI,
  htmlMagnetScraper,
  pluginEngine,
};

inline constexpr std::array allSearchProviderKinds = {
    SearchProviderKind::curatedOpenSource, SearchProviderKind::internetArchive, SearchProviderKind::linuxTracker,
    SearchProviderKind::academicTorrents,  SearchProviderKind::kiwixOPDS,       SearchProviderKind::torznab,
    SearchProviderKind::rssFeed,           SearchProviderKind::jsonAPI,         SearchProviderKind::htmlMagnetScraper,
    SearchProviderKind::pluginEngine};

std::string_view rawValue(SearchProviderKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<SearchProviderKind> searchProviderKindFromRaw(std::string_view raw);
// The kinds the add-provider sheet offers: torznab to htmlMagnetScraper.
bool isUserCreatable(SearchProviderKind kind);

// Where rows sit in a JSON search answer and which keys hold their fields.
struct CustomJSONSearchMapping {
  std::string itemsPath;  // dot-separated; empty means the top level
  std::string titleKey;
  std::string downloadURLKey;
  std::string infoHashKey;
  std::string sizeBytesKey;
  std::string seedersKey;
  std::string leechersKey;
  std::string dateKey;

  friend bool operator==(const CustomJSONSearchMapping&, const CustomJSONSearchMapping&) = default;

  template <class Hasher>
  void hashInto(Hasher& hasher) const {
    for (const auto* field :
         {&itemsPath, &titleKey, &downloadURLKey, &infoHashKey, &sizeBytesKey, &seedersKey, &leechersKey, &dateKey})
      hasher.combine(std::string_view(*field));
  }
};

// One search source of the multi-provider search, as saved in "search-providers.json".
struct DynamicSearchProvider {
  std::string id{};
  std::string name{};
  SearchProviderKind kind = SearchProviderKind::torznab;
  std::string endpointTemplate{};  // "{query}" and "{apikey}" are filled in at run time
  bool isEnabled = true;
  bool isBuiltIn = false;
  bool isRemoteSynced = false;
  TorrentCategory defaultCategory = TorrentCategory::general;
  std::optional<CustomJSONSearchMapping> jsonMapping{};
  bool hasAPIKeySecret = false;  // the key itself lives with the search engine, never here
  std::optional<std::string> descriptionEN{};
  std::optional<std::string> descriptionTR{};
  std::optional<std::string> websiteURL{};
  std::optional<std::string> accentColorHex{};
  std::vector<std::string> tags{};

  friend bool operator==(const DynamicSearchProvider&, const DynamicSearchProvider&) = default;

  template <class Hasher>
  void hashInto(Hasher& hasher) const {
    hasher.combine(std::string_view(id));
    hasher.combine(std::string_view(name));
    hasher.combine(rawValue(kind));
    hasher.combine(std::string_view(endpointTemplate));
    hasher.combine(isEnabled);
    hasher.combine(isBuiltIn);
    hasher.combine(isRemoteSynced);
    hasher.combine(rawValue(defaultCategory));
    hasher.combine(static_cast<std::uint8_t>(jsonMapping ? 1 : 0));
    if (jsonMapping) jsonMapping->hashInto(hasher);
    hasher.combine(hasAPIKeySecret);
    for (const auto* text : {&descriptionEN, &descriptionTR, &websiteURL, &accentColorHex}) {
      hasher.combine(static_cast<std::uint8_t>(*text ? 1 : 0));
      if (*text) hasher.combine(std::string_view(**text));
    }
    hasher.combine(static_cast<std::uint64_t>(tags.size()));
    for (const auto& tag : tags) hasher.combine(std::string_view(tag));
  }
};

// Strict JSON forms: the required keys must be there with the right type, a defaulted
// key may be missing or null but never mistyped, and an unknown enumeration text fails
// the whole object (JSONDecodeError). Absent optionals are left out when writing.
void to_json(Json& json, SearchProviderKind kind);
void from_json(const Json& json, SearchProviderKind& kind);
void to_json(Json& json, const CustomJSONSearchMapping& mapping);
void from_json(const Json& json, CustomJSONSearchMapping& mapping);
void to_json(Json& json, const DynamicSearchProvider& provider);
void from_json(const Json& json, DynamicSearchProvider& provider);

}  // namespace zarn

template <>
struct std::hash<zarn::DynamicSearchProvider> {
  std::size_t operator()(const zarn::DynamicSearchProvider& provider) const {
    zarn::ValueHasher hasher;
    provider.hashInto(hasher);
    return hasher.finalize();
  }
};
