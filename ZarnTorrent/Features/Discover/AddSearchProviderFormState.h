#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

namespace zarn {

// The kinds a user may create, in the picker's order.
inline constexpr std::array userCreatableProviderKinds = {SearchProviderKind::torznab, SearchProviderKind::jsonAPI,
                                                          SearchProviderKind::rssFeed,
                                                          SearchProviderKind::htmlMagnetScraper};

// What the add-search-provider sheet holds. One per presentation.
struct AddSearchProviderFormState {
  std::string name;
  SearchProviderKind kind = SearchProviderKind::torznab;
  std::string endpointTemplate;
  std::string apiKey;  // as typed; the store that keeps it trims it
  TorrentCategory defaultCategory = TorrentCategory::general;
  std::string itemsPath;
  std::string titleKey = "name";
  std::string downloadURLKey = "magnet";
  std::string infoHashKey = "info_hash";
  std::string sizeBytesKey = "size";
  std::string seedersKey = "seeders";
  std::string leechersKey = "leechers";
  bool isTesting = false;
  std::optional<PluginTestResult> testResult;

  // A new custom provider of the current fields, with a fresh id each call.
  DynamicSearchProvider buildProvider() const;
  // A test needs a template and no test running; adding also needs a name.
  bool canTest() const;
  bool canAdd() const;
  void beginTest();
  void finishTest(PluginTestResult result);
};

// The URL template's example for a kind.
std::string_view endpointPlaceholder(SearchProviderKind kind);
// Only these kinds send a key, so only they show its row.
bool kindTakesAPIKey(SearchProviderKind kind);

}  // namespace zarn
