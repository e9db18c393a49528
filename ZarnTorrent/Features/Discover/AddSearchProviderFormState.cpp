/*
 * Turns the typed fields of the add-provider sheet into a provider definition and decides when
 * testing and adding are allowed. The rules look at trimmed text, as buildProvider does, so a name
 * of blanks counts as missing. beginTest and finishTest bracket one live test.
 */
#include "ZarnTorrent/Features/Discover/AddSearchProviderFormState.h"

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

DynamicSearchProvider AddSearchProviderFormState::buildProvider() const {
  DynamicSearchProvider provider;
  // Other kinds get no mapping, even if its fields were edited before the kind changed.
  if (kind == SearchProviderKind::jsonAPI)
    provider.jsonMapping = CustomJSONSearchMapping{itemsPath,  titleKey,   downloadURLKey, infoHashKey,
                                                   sizeBytesKey, seedersKey, leechersKey,    "added"};
  // The id keeps the first 8 characters of a UUID: "1B9D6BCD-…" gives "custom-1b9d6bcd".
  provider.id = "custom-" + asciiLowercased(std::string_view(makeUUID()).substr(0, 8));
  provider.name = trimWhitespaceAndNewlines(name);
  provider.kind = kind;
  provider.endpointTemplate = trimWhitespaceAndNewlines(endpointTemplate);
  provider.isEnabled = true;
  provider.isBuiltIn = false;
  provider.isRemoteSynced = false;
  provider.defaultCategory = defaultCategory;
  // Only the presence of a key is recorded; the key itself travels separately.
  provider.hasAPIKeySecret = !trimWhitespaceAndNewlines(apiKey).empty();
  return provider;
}

bool AddSearchProviderFormState::canTest() const {
  return !isTesting && !trimWhitespaceAndNewlines(endpointTemplate).empty();
}

bool AddSearchProviderFormState::canAdd() const {
  return !trimWhitespaceAndNewlines(name).empty() && !trimWhitespaceAndNewlines(endpointTemplate).empty();
}

void AddSearchProviderFormState::beginTest() {
  isTesting = true;
  // Drops the previous result, so an old verdict does not show beside a running test.
  testResult.reset();
}

void AddSearchProviderFormState::finishTest(PluginTestResult result) {
  isTesting = false;
  testResult = std::move(result);
}

std::string_view endpointPlaceholder(SearchProviderKind kind) {
  switch (kind) {
    case SearchProviderKind::torznab: return "http://localhost:9696/1/api";
    case SearchProviderKind::rssFeed: return "https://example.com/rss?q={query}";
    case SearchProviderKind::jsonAPI: return "https://api.example.com/search?q={query}";
    case SearchProviderKind::htmlMagnetScraper: return "https://example.com/search?q={query}";
    default: return "https://…";
  }
}

bool kindTakesAPIKey(SearchProviderKind kind) {
  return kind == SearchProviderKind::torznab || kind == SearchProviderKind::jsonAPI;
}

}  // namespace zarn
