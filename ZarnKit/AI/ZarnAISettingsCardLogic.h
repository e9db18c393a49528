#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/ZarnAIProvider.h"
#include "ZarnKit/AI/ZarnUnifiedCatalogBuilder.h"

namespace zarn {

// The AI settings card's rules, free of any view: selection, provider switch, quick
// picks, the model rows' chips and the sections' composed texts.
namespace ZarnAISettingsCardLogic {

// The configured model, trimmed and lower-cased, against the row's API id, id or Ollama tag.
bool isRowSelected(const ZarnUnifiedModelRowItem& row, std::string_view configuredModel);

// The whole configuration written when a row is picked.
ZarnAIConfig applyModelSelection(const ZarnUnifiedModelRowItem& row, const ZarnAIConfig& current,
                                 const ZarnAIModelCatalogDocument& document);

struct ProviderChoice {
  ZarnAIConfig config;
  ZarnAIModelFilterCategory category = ZarnAIModelFilterCategory::all;
};
// The provider with its defaults, and the model list's filter that goes with it.
ProviderChoice selectProvider(ZarnAIProvider provider, bool hasDiscoveredLocalModels);

// Quick picks.
enum class QuickPickSlot { autoRouter, fastEconomical, mostCapable, freeLocal };
enum class Tint { success, warning, danger, accentCyan, accent, textSecondary };

struct QuickPickTile {
  QuickPickSlot slot = QuickPickSlot::autoRouter;
  std::string title;
  std::string badge;  // the slot's, or "✓ Selected"
  Tint badgeTint = Tint::success;
  std::string description;
  bool selected = false;
  std::size_t rowIndex = 0;  // into the rows passed in
};

// The tiles of the slots that found a row, in slot order.
std::vector<QuickPickTile> quickPickTiles(const std::vector<ZarnUnifiedModelRowItem>& rows,
                                          std::string_view configuredModel, ZarnLanguage language);
// The first row of the first candidate matching a row's id or else API id (lower-cased, exact).
std::optional<std::size_t> candidateLookup(const std::vector<ZarnUnifiedModelRowItem>& rows,
                                           const std::vector<std::string_view>& candidates);
// "Active: <name>" / "Aktif: <name>".
std::string activeModelBadge(const std::vector<ZarnUnifiedModelRowItem>& rows, std::string_view configuredModel,
                             ZarnLanguage language);

// Model row chips.
struct Chip {
  std::string text;
  Tint tint = Tint::textSecondary;
  friend bool operator==(const Chip&, const Chip&) = default;
};
Chip priceChip(const ZarnUnifiedModelRowItem& row, ZarnLanguage language);
std::optional<Chip> ramChip(const ZarnUnifiedModelRowItem& row);
std::optional<Chip> capabilityChip(const ZarnUnifiedModelRowItem& row, ZarnLanguage language);
// A minimum RAM rounded half away from zero, saturating at the 64-bit range (NaN → 0).
std::int64_t roundedGigabytes(double value);

std::string allModelsTitle(std::size_t rowCount, ZarnLanguage language);
// "<version> · N models · M local installed".
std::string catalogSummaryLine(std::string_view catalogVersion, std::size_t rowCount, std::size_t localCount,
                               ZarnLanguage language);

// The own-key Save: the trimmed key, or nothing for a blank field.
std::optional<std::string> keyToSave(std::string_view input);

}  // namespace ZarnAISettingsCardLogic

}  // namespace zarn
