#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"

// What the Discover page shows, worked out from the view model's records alone: the
// catalogue badge, the provider chips, the result cards and every fixed text.
namespace zarn::DiscoverPageLogic {

struct CatalogBadge {
  WorkspaceTint dot = WorkspaceTint::accent;
  std::string text;     // "Halvorn Live · v3"
  std::string tooltip;  // the source, then "<n> engines · <m> picks"
};
[[nodiscard]] CatalogBadge catalogBadge(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language);

// "Plugins (n)": the statuses of plug-in engines.
[[nodiscard]] std::int64_t pluginEngineCount(const std::vector<ProviderSearchStatus>& statuses);
[[nodiscard]] std::string pluginsButtonText(std::int64_t count, ZarnLanguage language);

enum class IndicatorKind { off, idle, searching, done, failed };
[[nodiscard]] IndicatorKind indicator(bool enabled, const ProviderRunPhase& phase);
// The dot's colour; none for the spinner.
[[nodiscard]] std::optional<WorkspaceTint> indicatorTint(IndicatorKind kind);

// The first status with the provider's id (exact), else idle.
[[nodiscard]] ProviderRunPhase phaseOf(const std::string& providerID,
                                       const std::vector<ProviderSearchStatus>& statuses);
// "err", "12 · 340ms" or nothing.
[[nodiscard]] std::optional<std::string> phaseText(const ProviderRunPhase& phase);
[[nodiscard]] std::string providerHelpText(const DynamicSearchProvider& provider, const ProviderRunPhase& phase,
                                           ZarnLanguage language);
[[nodiscard]] std::string pluginEngineHelpText(const ProviderSearchStatus& status, ZarnLanguage language);

struct SwitchAll {
  std::string symbol;
  std::string countText;   // "3/5"
  bool enableAll = false;  // what pressing asks for
};
[[nodiscard]] SwitchAll switchAll(const std::vector<DynamicSearchProvider>& providers);

// One chip of the provider ribbon: the providers in order, then the plug-in engines.
struct ProviderChip {
  std::string id;
  std::string name;
  bool isPluginEngine = false;
  bool isEnabled = false;
  bool isCustom = false;  // shows the remove cross
  IndicatorKind indicator = IndicatorKind::idle;
  std::optional<std::string> phaseText;
  bool phaseFailed = false;
  std::string helpText;
};
[[nodiscard]] std::vector<ProviderChip> providerChips(const std::vector<DynamicSearchProvider>& providers,
                                                      const std::vector<ProviderSearchStatus>& statuses,
                                                      ZarnLanguage language);

// The history chips: the first six.
[[nodiscard]] std::vector<std::string> historyChips(const std::vector<std::string>& history);

// Result cards.
[[nodiscard]] std::string categorySymbol(TorrentCategory category);
[[nodiscard]] WorkspaceTint seederTint(std::int64_t seeders);
[[nodiscard]] bool offersStream(TorrentCategory category);

struct QueueButton {
  bool completed = false;
  std::string text;  // "Completed" or "42%"
  std::string symbol;
  WorkspaceTint tint = WorkspaceTint::accent;
};
[[nodiscard]] QueueButton queueButton(const TorrentSnapshot& torrent, ZarnLanguage language);

struct ResultCardLook {
  std::string categorySymbol;
  std::string sizeText;                    // "· 1.2 GB"
  std::optional<std::string> seedersText;  // "▲ 12"
  WorkspaceTint seedersTint = WorkspaceTint::danger;
  std::optional<std::string> leechersText;   // "▼ 3", only with seeders
  std::optional<std::string> publishedText;  // "· 2024-01-02"
  std::string linkKindText;                  // "· Magnet" / "· .torrent"
  bool showsOptions = false;
  bool showsStream = false;
  std::optional<QueueButton> queue;  // none: the Download button
};
[[nodiscard]] ResultCardLook resultCard(const DiscoverTorrentItem& item, const std::optional<TorrentSnapshot>& queued,
                                        ZarnLanguage language);

// The ribbon's count: "12 results".
[[nodiscard]] std::string resultCountText(std::size_t count, ZarnLanguage language);

// Labels in "All Categories", then TorrentCategory's order.
[[nodiscard]] std::vector<std::string> categoryPickerLabels(ZarnLanguage language);
[[nodiscard]] const std::vector<std::string>& qualityChoices();
[[nodiscard]] const std::vector<std::pair<std::string, std::int64_t>>& minSeederChoices();

// Fixed texts by key ("title", "syncing", "search", ...), in the language.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language);

}  // namespace zarn::DiscoverPageLogic
