#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// One model the AI settings card offers, whatever its source: a managed gateway model,
// a model installed on a local server, or a catalogue entry.
struct ZarnUnifiedModelRowItem {
  std::string id{};
  std::string apiModelId{};
  std::string displayName{};
  std::string providerId{};
  std::string vendor{};
  bool isHalvornManaged = false;
  bool isManagedAutoRouter = false;
  bool isLocal = false;
  bool isInstalledLocally = false;
  std::int64_t contextWindow = 0;
  std::optional<ZarnAIModelPricing> pricing{};
  std::optional<double> minRamGb{};
  std::optional<double> recommendedRamGb{};
  std::optional<std::int64_t> localSizeBytes{};
  ZarnAIRamFit ramFit = ZarnAIRamFit::cloud;
  bool supportsVision = false;
  bool supportsReasoning = false;
  bool supportsTools = false;
  std::string summaryText{};
  std::vector<std::string> tags{};
  std::int64_t sortPriority = 0;
  std::optional<std::string> ollamaTag{};

  friend bool operator==(const ZarnUnifiedModelRowItem&, const ZarnUnifiedModelRowItem&) = default;
};

// The filter chips of the model list, in chip order.
enum class ZarnAIModelFilterCategory { all, halvorn, cloud, local, installed, reasoning, vision };

const std::vector<ZarnAIModelFilterCategory>& allModelFilterCategories();
std::string_view rawValue(ZarnAIModelFilterCategory category);
// Exactly one of the seven raw values.
std::optional<ZarnAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw);
std::string modelFilterCategoryTitle(ZarnAIModelFilterCategory category, ZarnLanguage language);
bool passesCategory(const ZarnUnifiedModelRowItem& row, ZarnAIModelFilterCategory category);

// The category's test, then the trimmed, lower-cased query as a substring of the row's
// name, API id, vendor, provider, summary or any tag (an empty query matches).
bool matches(const ZarnUnifiedModelRowItem& row, ZarnAIModelFilterCategory category, std::string_view query);

namespace ZarnUnifiedCatalogBuilder {

// The machine's physical memory in GiB (sysconf), read at each call.
double hostMemoryGiB();

// Managed rows, uncatalogued installed models, then the catalogue, listed once each and
// sorted by priority band, then by name (localized, ignoring case), stably.
std::vector<ZarnUnifiedModelRowItem> buildRows(const ZarnAIModelCatalogDocument& document,
                                               const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocal,
                                               ZarnLanguage language);
// The same with the host memory given (tests, benchmarks).
std::vector<ZarnUnifiedModelRowItem> buildRows(const ZarnAIModelCatalogDocument& document,
                                               const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocal,
                                               ZarnLanguage language, double hostRamGB);

}  // namespace ZarnUnifiedCatalogBuilder

}  // namespace zarn
