/*
 * Holds the decisions behind the AI settings card as free functions that keep no state: which row
 * is selected, what configuration a click produces, and which tiles, chips and labels to show.
 * Rows are passed in on each call, and the lookups return positions in that vector, so an index is
 * valid only for the same, unchanged rows. Model names are compared after lowercasing, and
 * isRowSelected() is the shared test behind both the quick picks and the active-model badge.
 */
#include "ZarnKit/AI/ZarnAISettingsCardLogic.h"

#include <cmath>
#include <limits>

#include "ZarnKit/Account/ZarnCreditsUIFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::ZarnAISettingsCardLogic {

namespace {

// Strips every slash at both ends, not just one, so a base ending in "/v1//" ends in "/v1" and can
// be followed by a path that brings its own leading slash. Text made only of slashes becomes
// empty.
std::string withoutEdgeSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

constexpr std::string_view kLMStudioBase = "http://127.0.0.1:1234/v1";

}  // namespace

bool isRowSelected(const ZarnUnifiedModelRowItem& row, std::string_view configuredModel) {
  // Only the configured name is trimmed; the row's fields are lowercased but otherwise compared as
  // they stand. Since an API id, a row id or an Ollama tag may match, more than one row can count
  // as selected at once.
  const auto m = unicodeLowercased(trimWhitespaceAndNewlines(configuredModel));
  if (m == unicodeLowercased(row.apiModelId) || m == unicodeLowercased(row.id)) return true;
  return row.ollamaTag && m == unicodeLowercased(*row.ollamaTag);
}

// The order of the tests decides the result: managed rows go to the gateway whatever else is set,
// local rows go to their own server, and only the remaining cloud rows look at the current
// provider. The endpoint is rebuilt in every branch, so a custom endpoint in the current
// configuration is not carried over.
ZarnAIConfig applyModelSelection(const ZarnUnifiedModelRowItem& row, const ZarnAIConfig& current,
                                 const ZarnAIModelCatalogDocument& document) {
  const ZarnAIProvider gateway = ZarnAIProvider::halvornCredits;
  const ZarnAIProvider openAI = ZarnAIProvider::openAI;
  if (row.isHalvornManaged) return {gateway, gateway.defaultEndpoint(), row.apiModelId};
  if (row.isLocal) {
    if (unicodeLowercased(row.providerId) == "ollama") {
      const ZarnAIProvider ollama = ZarnAIProvider::ollamaLocal;
      // The installed tag is preferred because it names the exact local variant; the API id stands
      // in when the row has no tag.
      return {ollama, ollama.defaultEndpoint(), row.ollamaTag.value_or(row.apiModelId)};
    }
    const auto provider = document.provider(row.providerId);
    // A local provider the catalogue does not know falls back to the LM Studio base and
    // "/chat/completions". Both are spoken to as OpenAI-compatible servers.
    const std::string base = withoutEdgeSlashes(provider ? std::string_view(provider->defaultBaseUrl) : kLMStudioBase);
    return {openAI, base + (provider ? provider->chatPath : std::string("/chat/completions")), row.apiModelId};
  }
  // Someone already on the gateway stays there when picking a cloud model, so no separate provider
  // key comes into play. Moving this below the next test would switch them to the provider's own
  // endpoint.
  if (current.provider == gateway) return {gateway, gateway.defaultEndpoint(), row.apiModelId};
  if (const auto provider = document.provider(row.providerId); provider && provider->apiFormat == "openai-compatible") {
    return {openAI, withoutEdgeSlashes(provider->defaultBaseUrl) + provider->chatPath, row.apiModelId};
  }
  return {openAI, openAI.defaultEndpoint(), row.apiModelId};
}

ProviderChoice selectProvider(ZarnAIProvider provider, bool hasDiscoveredLocalModels) {
  ProviderChoice choice{ZarnAIConfig::make(provider), ZarnAIModelFilterCategory::all};
  switch (provider.value()) {
    case ZarnAIProvider::openAI: choice.category = ZarnAIModelFilterCategory::cloud; break;
    case ZarnAIProvider::halvornCredits: choice.category = ZarnAIModelFilterCategory::halvorn; break;
    case ZarnAIProvider::ollamaLocal:
      // With discovered models the list opens on the installed ones; without them that filter
      // would have nothing discovered to show, so the wider local category is used.
      choice.category = hasDiscoveredLocalModels ? ZarnAIModelFilterCategory::installed : ZarnAIModelFilterCategory::local;
      break;
  }
  return choice;
}

std::optional<std::size_t> candidateLookup(const std::vector<ZarnUnifiedModelRowItem>& rows,
                                           const std::vector<std::string_view>& candidates) {
  // Candidates form the outer loop, so their order is the preference and row order only breaks
  // ties. With candidates A, B and rows B, A the result is 1, the position of A.
  for (auto candidate : candidates) {
    const auto wanted = unicodeLowercased(candidate);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (unicodeLowercased(rows[i].id) == wanted || unicodeLowercased(rows[i].apiModelId) == wanted) return i;
    }
  }
  return std::nullopt;
}

std::vector<QuickPickTile> quickPickTiles(const std::vector<ZarnUnifiedModelRowItem>& rows,
                                          std::string_view configuredModel, ZarnLanguage language) {
  auto t = [&](std::string_view en, std::string_view tr) { return zarnText(en, tr, language); };
  std::optional<std::size_t> local;
  // An installed local model wins over the named suggestions, and the first one in row order is
  // taken. The loop condition stops the search at that hit.
  for (std::size_t i = 0; i < rows.size() && !local; ++i) {
    if (rows[i].isLocal && rows[i].isInstalledLocally) local = i;
  }
  // These suggestions may match a row that is not installed, which is why the tile's texts below
  // depend on the installed flag.
  if (!local) local = candidateLookup(rows, {"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"});
  // The last candidate is also the first choice of the fast slot, so without a router row both
  // tiles can point to the same model.
  const auto autoRow = candidateLookup(rows, {"halvorn/halvorn-auto", "halvorn-auto", "openai/gpt-5-mini"});
  const auto fast = candidateLookup(rows, {"openai/gpt-5-mini", "google/gemini-2.5-flash"});
  const auto capable = candidateLookup(rows, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"});

  std::vector<QuickPickTile> tiles;
  auto add = [&](QuickPickSlot slot, std::optional<std::size_t> index, std::string title, std::string badge, Tint tint,
                 std::string description) {
    // A slot without a matching row is left out, so the result holds between zero and four tiles,
    // in the order of the calls below.
    if (!index) return;
    QuickPickTile tile{slot, std::move(title), std::move(badge), tint, std::move(description), false, *index};
    tile.selected = isRowSelected(rows[*index], configuredModel);
    if (tile.selected) {
      // Selection replaces the slot's own badge and tint, so "Recommended" is not visible while
      // that tile is active.
      tile.badge = "\u2713 " + t("Selected", "Seçili");
      tile.badgeTint = Tint::success;
    }
    tiles.push_back(std::move(tile));
  };
  add(QuickPickSlot::autoRouter, autoRow, t("Auto", "Otomatik"), t("Recommended", "Önerilen"), Tint::success,
      t("Picks fast models for simple tasks and strong models for complex ones.",
        "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer."));
  add(QuickPickSlot::fastEconomical, fast, t("Fast & Economical", "Hızlı & Ekonomik"), t("Everyday", "Günlük"),
      Tint::accentCyan,
      t("Great for summaries, quick answers, and everyday tasks.",
        "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal."));
  add(QuickPickSlot::mostCapable, capable, t("Most Capable", "En Güçlü"), t("Detailed", "Detaylı"), Tint::accent,
      t("Best for deep analysis, coding, and complex multi-step work.",
        "Detaylı analiz, kodlama ve karmaşık görevler için."));
  // Testing local first keeps the index from being read when no local row was found; add() then
  // drops the tile and the texts chosen here go unused.
  const bool installed = local && rows[*local].isInstalledLocally;
  add(QuickPickSlot::freeLocal, local, t("Free (Local)", "Ücretsiz (Yerel)"),
      installed ? t("Ready on this computer", "Bu bilgisayarda hazır") : t("Offline", "Çevrimdışı"), Tint::success,
      installed ? t("Runs right on your computer with zero credits.",
                    "Kredi harcamadan doğrudan bilgisayarınızda çalışır.")
                : t("Runs free on your computer when Ollama is open.",
                    "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır."));
  return tiles;
}

std::string activeModelBadge(const std::vector<ZarnUnifiedModelRowItem>& rows, std::string_view configuredModel,
                             ZarnLanguage language) {
  std::string name;
  for (const auto& row : rows) {
    if (isRowSelected(row, configuredModel)) {
      name = row.displayName;
      break;
    }
  }
  // Also covers a matching row whose display name is empty. An unknown model is shown under its
  // configured name, and "Halvorn Auto" appears when nothing is configured.
  if (name.empty()) name = configuredModel.empty() ? std::string("Halvorn Auto") : std::string(configuredModel);
  return zarnText("Active", "Aktif", language) + ": " + name;
}

Chip priceChip(const ZarnUnifiedModelRowItem& row, ZarnLanguage language) {
  auto t = [&](std::string_view en, std::string_view tr) { return zarnText(en, tr, language); };
  // Local rows and the router are labelled before the price is looked at, so any pricing they
  // carry has no effect on the chip.
  if (row.isLocal) return {t("Free · Local", "Ücretsiz · Yerel"), Tint::success};
  if (row.isManagedAutoRouter) return {t("Smart · Economical", "Akıllı · Ekonomik"), Tint::textSecondary};
  if (!row.pricing) return {t("Credits / API", "Kredi / Anahtar"), Tint::textSecondary};
  const auto input = row.pricing->inputPer1M;
  const auto output = row.pricing->outputPer1M;
  const bool noInput = !input || *input == 0;
  if (noInput && (!output || *output == 0)) return {t("Free", "Ücretsiz"), Tint::textSecondary};
  // Testing noInput first protects the dereference of an absent price. From here on only the input
  // price counts, and each limit belongs to the cheaper tier: 0.35 is "Very Economical", 1.25
  // "Economical", 4 "Standard" and 4.01 "Premium".
  if (noInput || *input <= 0.35) return {t("Very Economical", "Çok Ekonomik"), Tint::textSecondary};
  if (*input <= 1.25) return {t("Economical", "Ekonomik"), Tint::textSecondary};
  if (*input <= 4) return {t("Standard", "Standart"), Tint::textSecondary};
  return {t("Premium", "Üst Düzey"), Tint::textSecondary};  // NaN lands here too
}

std::int64_t roundedGigabytes(double value) {
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
  // are settled before the cast.
  if (std::isnan(value)) return 0;
  // Halves round away from zero: 7.5 gives 8 and -7.5 gives -8.
  const double rounded = std::round(value);
  // 2^63 is exactly representable; anything at or past it saturates.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The comparison is strict because -2^63 itself fits into the integer type.
  if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::optional<Chip> ramChip(const ZarnUnifiedModelRowItem& row) {
  // The memory requirement takes precedence over the file size. A missing, zero, negative or NaN
  // requirement fails this test and leaves the size as the second choice.
  if (row.minRamGb && *row.minRamGb > 0) {
    Tint tint = Tint::textSecondary;
    switch (row.ramFit) {
      case ZarnAIRamFit::comfortable: tint = Tint::success; break;
      case ZarnAIRamFit::tight: tint = Tint::warning; break;
      case ZarnAIRamFit::exceeds: tint = Tint::danger; break;
      case ZarnAIRamFit::cloud: tint = Tint::textSecondary; break;
    }
    // A requirement of 15.6 is shown as "16+ GB RAM"; the tint alone tells how well it fits this
    // machine.
    return Chip{std::to_string(roundedGigabytes(*row.minRamGb)) + "+ GB RAM", tint};
  }
  if (row.localSizeBytes && *row.localSizeBytes >= 1) {
    return Chip{ZarnCreditsUIFormatter::formatBytes(*row.localSizeBytes), Tint::success};
  }
  return std::nullopt;
}

std::optional<Chip> capabilityChip(const ZarnUnifiedModelRowItem& row, ZarnLanguage language) {
  auto t = [&](std::string_view en, std::string_view tr) { return zarnText(en, tr, language); };
  // The combined case must come first, since either single test would also accept such a row and
  // hide its other ability.
  if (row.supportsVision && row.supportsReasoning) return Chip{t("Vision & Deep Thinking", "Görsel & Derin Düşünme"), Tint::accent};
  if (row.supportsVision) return Chip{t("Vision", "Görsel"), Tint::textSecondary};
  if (row.supportsReasoning) return Chip{t("Deep Thinking", "Derin Düşünme"), Tint::accent};
  return std::nullopt;
}

std::string allModelsTitle(std::size_t rowCount, ZarnLanguage language) {
  const auto n = std::to_string(rowCount);
  return zarnText("Browse & search all models (" + n + " models)", "Tüm modelleri gör ve ara (" + n + " model)",
                  language);
}

std::string catalogSummaryLine(std::string_view catalogVersion, std::size_t rowCount, std::size_t localCount,
                               ZarnLanguage language) {
  // Version "7" with 42 rows and 3 local models reads "7 · 42 models · 3 local installed" in
  // English.
  return std::string(catalogVersion) + " · " + std::to_string(rowCount) + " " + zarnText("models", "model", language) +
         " · " + std::to_string(localCount) + " " + zarnText("local installed", "yerel yüklü", language);
}

std::optional<std::string> keyToSave(std::string_view input) {
  // Pasted keys often bring a line break or spaces along, so the trimmed text is what gets
  // returned. Blank input yields nothing, which lets the caller tell "no key entered" from a key
  // to store.
  auto key = trimWhitespaceAndNewlines(input);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace zarn::ZarnAISettingsCardLogic
