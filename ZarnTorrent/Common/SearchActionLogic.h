#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"

// The discover page's rules and the catalogue sync's feedback, without Qt.
namespace zarn::SearchActionLogic {

std::string sortLabel(SearchSortOrder order, ZarnLanguage language);
// The idle rows of the enabled search plug-ins merged into the statuses shown: plug-in
// rows no longer enabled go, every other row keeps its place and phase, new ones follow.
std::vector<ProviderSearchStatus> mergeIdlePluginStatuses(const std::vector<ProviderSearchStatus>& shown,
                                                          const std::vector<ProviderSearchStatus>& idle);
// Typing: nothing, search at once (the field was cleared) or after the typing delay.
enum class TypingAction { nothing, searchNow, searchAfterDelay };
TypingAction typingAction(bool searchAsYouType, std::string_view query);

// The host shown while syncing: the address's host, or the maker's when it has none.
std::string catalogHost(std::string_view address, std::string_view fallbackHost);
// " (+3 engines, -1 picks)", or empty when nothing changed.
std::string changeSuffix(std::int64_t providerChange, std::int64_t itemChange, ZarnLanguage language);
ActionFeedbackSnapshot syncStarted(const std::string& host, ZarnLanguage language);
ActionFeedbackSnapshot syncFetched(const DiscoverCatalogSyncMeta& meta, std::int64_t fetchMs, ZarnLanguage language);
struct SyncOutcome {
  ActionFeedbackSnapshot feedback;
  std::string toast;
  bool toastIsError = false;
};
SyncOutcome syncFinished(const DiscoverCatalogSyncResult& result, const std::string& host, std::int64_t fetchMs,
                         std::int64_t totalMs, std::int64_t previousProviders, std::int64_t previousItems,
                         WallTime now, ZarnLanguage language);

// The toast after adding a search engine; says so when a typed key found no system
// keyring to live in.
std::string addedProviderToast(const std::string& name, bool apiKeyNotSaved, ZarnLanguage language);

}  // namespace zarn::SearchActionLogic
