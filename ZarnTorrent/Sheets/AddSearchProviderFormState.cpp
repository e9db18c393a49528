/*
 * Turns the typed form fields into a provider record and tells the sheet which actions are open. A
 * test runs between beginTest and finishTest, which share isTesting and testResult; canTest stays
 * false in between. The free functions pick the placeholder, the key field's visibility and the
 * closing message from the provider kind or the outcome.
 */
#include "ZarnTorrent/Sheets/AddSearchProviderFormState.h"

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

DynamicSearchProvider AddSearchProviderFormState::buildProvider() const {
  DynamicSearchProvider provider;
  // The mapping is set for JSON providers alone; the date key has no form field and is fixed as
  // "added".
  if (kind == SearchProviderKind::jsonAPI)
    provider.jsonMapping = CustomJSONSearchMapping{itemsPath,  titleKey,   downloadURLKey, infoHashKey,
                                                   sizeBytesKey, seedersKey, leechersKey,    "added"};
  // A UUID starting "3F2A91BC-" gives the id "custom-3f2a91bc". The view points into the temporary
  // UUID string, which lives only until the end of this statement, so don't split the line.
  provider.id = "custom-" + asciiLowercased(std::string_view(makeUUID()).substr(0, 8));
  provider.name = trimWhitespaceAndNewlines(name);
  provider.kind = kind;
  provider.endpointTemplate = trimWhitespaceAndNewlines(endpointTemplate);
  provider.isEnabled = true;
  provider.isBuiltIn = false;
  provider.isRemoteSynced = false;
  provider.defaultCategory = defaultCategory;
  // Records only whether a key was typed; the key text is not put in the provider, so the caller
  // has to store it separately.
  provider.hasAPIKeySecret = !trimWhitespaceAndNewlines(apiKey).empty();
  return provider;
}

bool AddSearchProviderFormState::canTest() const {
  return !isTesting && !trimWhitespaceAndNewlines(endpointTemplate).empty();
}

// Unlike canTest, a running test does not block adding.
bool AddSearchProviderFormState::canAdd() const {
  return !trimWhitespaceAndNewlines(name).empty() && !trimWhitespaceAndNewlines(endpointTemplate).empty();
}

void AddSearchProviderFormState::beginTest() {
  isTesting = true;
  // Drops the earlier result so it can't be shown as the outcome of the new test.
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

std::string addedProviderToast(const std::string& name, bool apiKeyNotSaved, ZarnLanguage language) {
  if (apiKeyNotSaved)
    return zarnText("Added search engine: " + name + " (API key not saved: no system keyring)",
                    "Arama motoru eklendi: " + name + " (API anahtarı kaydedilmedi: sistem anahtarlığı yok)", language);
  return zarnText("Added search engine: " + name, "Arama motoru eklendi: " + name, language);
}

}  // namespace zarn
