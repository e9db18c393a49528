/*
 * Turns the search model's records into the strings, tints, symbols and flags the Discover page
 * draws, without keeping state between calls. The small functions decide one thing each, and two
 * composers join them: providerChips combines a provider with its run phase, indicator and help
 * text, and resultCard combines an item with its optional queued torrent. Input is read through
 * const references and results are returned by value, apart from two fixed choice lists handed out
 * by reference. Nothing has to be called first. Text that depends on the language takes it as a
 * parameter, so a language change means calling again.
 */
#include "ZarnTorrent/Features/Discover/DiscoverPageLogic.h"

#include <algorithm>
#include <cstdio>

#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn::DiscoverPageLogic {
namespace {

// Plain digits with no grouping or locale, so 1234 gives "1234". The counts in this namespace go
// through here and look alike.
std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

// Builds the badge in two passes: the origin picks both the dot and the status words, then a
// recorded error may replace the dot alone. A cached catalogue of version 3 reads "Cached JSON ·
// v3" in English, with a blue dot normally and a warning dot after an error.
CatalogBadge catalogBadge(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language) {
  CatalogBadge badge;
  std::string status;
  // There is no default case, so a new origin has to be added here; without one, status stays
  // empty and the dot keeps the struct's accent.
  switch (meta.origin) {
    case DiscoverCatalogOrigin::remote:
      badge.dot = WorkspaceTint::success;
      status = "Halvorn Live";
      break;
    case DiscoverCatalogOrigin::localCache:
      badge.dot = WorkspaceTint::uploadBlue;
      status = zarnText("Cached JSON", "Önbellek JSON", language);
      break;
    case DiscoverCatalogOrigin::bundled:
      badge.dot = WorkspaceTint::accent;
      status = zarnText("Built-In JSON", "Yerleşik JSON", language);
      break;
  }
  // A failed last sync warns whatever catalogue is in use; the text still names its origin.
  if (meta.lastError) badge.dot = WorkspaceTint::warning;
  badge.text = status + " · v" + meta.catalogVersion;
  // Two lines: the source, then the counts. The words "engines" and "picks" are the same in both
  // languages.
  badge.tooltip =
      meta.sourceURL + "\n" + decimal(meta.providerCount) + " engines · " + decimal(meta.itemCount) + " picks";
  return badge;
}

// Counts by kind alone: a disabled or failed plug-in engine is counted too, so the number is how
// many are listed and not how many will run.
std::int64_t pluginEngineCount(const std::vector<ProviderSearchStatus>& statuses) {
  return std::count_if(statuses.begin(), statuses.end(),
                       [](const auto& s) { return s.kind == SearchProviderKind::pluginEngine; });
}

// The opening bracket belongs to the translated part and the closing one is added after the
// number: 3 gives "Plugins (3)" or "Eklenti (3)".
std::string pluginsButtonText(std::int64_t count, ZarnLanguage language) {
  return zarnText("Plugins (", "Eklenti (", language) + decimal(count) + ")";
}

// Being switched off wins over the phase, so a disabled provider that finished earlier reads as
// off and not done. Idle is the fallback for a phase that matches none of the three tests.
IndicatorKind indicator(bool enabled, const ProviderRunPhase& phase) {
  if (!enabled) return IndicatorKind::off;
  if (std::holds_alternative<ProviderRunPhase::Searching>(phase.value)) return IndicatorKind::searching;
  if (std::holds_alternative<ProviderRunPhase::Done>(phase.value)) return IndicatorKind::done;
  if (std::holds_alternative<ProviderRunPhase::Failed>(phase.value)) return IndicatorKind::failed;
  return IndicatorKind::idle;
}

// No tint for searching is a real answer, not an error: the page draws a spinner there, and the
// presenter turns the missing value into a transparent colour.
std::optional<WorkspaceTint> indicatorTint(IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::off:
      return WorkspaceTint::textMuted;
    case IndicatorKind::idle:
      return WorkspaceTint::accent;
    case IndicatorKind::searching:
      return std::nullopt;
    case IndicatorKind::done:
      return WorkspaceTint::success;
    case IndicatorKind::failed:
      return WorkspaceTint::danger;
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return std::nullopt;
}

// Walks the list in order and compares ids only, not kinds. A provider that has not reported yet
// gets idle, so callers need no separate case for a missing status.
ProviderRunPhase phaseOf(const std::string& providerID, const std::vector<ProviderSearchStatus>& statuses) {
  for (const auto& status : statuses)
    if (status.id == providerID) return status.phase;
  return ProviderRunPhase::idle();
}

// Gives the short label beside a chip's name. Idle and searching have none, which the optional
// keeps apart from an empty label. A run with 12 results in 340 ms gives "12 · 340ms".
std::optional<std::string> phaseText(const ProviderRunPhase& phase) {
  if (std::holds_alternative<ProviderRunPhase::Failed>(phase.value)) return "err";
  if (const auto* done = std::get_if<ProviderRunPhase::Done>(&phase.value))
    return decimal(done->count) + " · " + decimal(done->latencyMs) + "ms";
  return std::nullopt;
}

// A failure replaces the whole tooltip with "name: message". Otherwise the first line is the name
// with its kind in brackets, and the second is the description, or the endpoint template when the
// chosen language has no description.
std::string providerHelpText(const DynamicSearchProvider& provider, const ProviderRunPhase& phase,
                             ZarnLanguage language) {
  if (const auto* failed = std::get_if<ProviderRunPhase::Failed>(&phase.value))
    return provider.name + ": " + failed->message;
  // Only the language's own description; an empty one still counts as present.
  const auto& description = language == ZarnLanguage::tr ? provider.descriptionTR : provider.descriptionEN;
  // rawValue's result is turned into a std::string explicitly so that it can be joined with + to
  // the strings around it.
  return provider.name + " (" + std::string(rawValue(provider.kind)) + ")\n" +
         (description ? *description : provider.endpointTemplate);
}

// Same failure form as providerHelpText, so both sorts of chip report errors alike. Without a
// failure the text is a fixed hint and leaves out the engine's name.
std::string pluginEngineHelpText(const ProviderSearchStatus& status, ZarnLanguage language) {
  if (const auto* failed = std::get_if<ProviderRunPhase::Failed>(&status.phase.value))
    return status.name + ": " + failed->message;
  return zarnText("Search Plugin (click to configure in Plugins Hub)",
                  "Arama Eklentisi (Eklenti Merkezi'nde ayarlamak için tıklayın)", language);
}

// Works out what one press of the master switch would do. With 3 of 5 enabled it asks to enable
// all and shows "3/5"; with 5 of 5 it asks to disable all. An empty list gives "0/0" and enableAll
// false, as 0 is not below 0. The presenter calls this both to draw the button and to act on it,
// which keeps the two in step.
SwitchAll switchAll(const std::vector<DynamicSearchProvider>& providers) {
  const auto enabled = std::count_if(providers.begin(), providers.end(), [](const auto& p) { return p.isEnabled; });
  const auto total = static_cast<std::int64_t>(providers.size());
  SwitchAll out;
  out.enableAll = enabled < total;
  out.symbol = out.enableAll ? "slider.horizontal.3" : "checkmark.circle.fill";
  out.countText = decimal(enabled) + "/" + decimal(total);
  return out;
}

// Providers and plug-in engines reach the ribbon by different routes: a provider record has its
// phase looked up by id, while a plug-in engine exists only as a status that carries its own
// phase. Ids are not made unique here; the presenter drops repeats and relies on providers coming
// first.
std::vector<ProviderChip> providerChips(const std::vector<DynamicSearchProvider>& providers,
                                        const std::vector<ProviderSearchStatus>& statuses, ZarnLanguage language) {
  std::vector<ProviderChip> chips;
  for (const auto& provider : providers) {
    const auto phase = phaseOf(provider.id, statuses);
    // The values follow ProviderChip's member order. Several neighbours are bools, so a swapped
    // pair would still compile. The fifth value, isCustom, holds only for a provider that is
    // neither built in nor synced from remote, so those two sorts get no remove cross.
    chips.push_back({provider.id, provider.name, false, provider.isEnabled,
                     !provider.isBuiltIn && !provider.isRemoteSynced, indicator(provider.isEnabled, phase),
                     phaseText(phase), std::holds_alternative<ProviderRunPhase::Failed>(phase.value),
                     providerHelpText(provider, phase, language)});
  }
  // Plug-in engines follow every provider, whatever order the statuses came in.
  for (const auto& status : statuses) {
    // Statuses of other kinds are skipped, since their providers already have a chip from the loop
    // above.
    if (status.kind != SearchProviderKind::pluginEngine) continue;
    // isCustom is fixed to false, so a plug-in engine has no remove cross on its chip.
    chips.push_back({status.id, status.name, true, status.isEnabled, false, indicator(status.isEnabled, status.phase),
                     phaseText(status.phase), std::holds_alternative<ProviderRunPhase::Failed>(status.phase.value),
                     pluginEngineHelpText(status, language)});
  }
  return chips;
}

// Copies a prefix in the order given. The min keeps the end iterator inside the vector: 4 entries
// give 4 chips, 9 give the first 6, and an empty history gives an empty list.
std::vector<std::string> historyChips(const std::vector<std::string>& history) {
  return {history.begin(), history.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(history.size(), 6))};
}

// The names are symbol identifiers, not text to show. The final return covers values outside the
// enum and matches the general folder.
std::string categorySymbol(TorrentCategory category) {
  switch (category) {
    case TorrentCategory::general:
      return "folder.fill";
    case TorrentCategory::movies:
      return "film.fill";
    case TorrentCategory::music:
      return "music.note";
    case TorrentCategory::software:
      return "app.badge.fill";
    case TorrentCategory::linuxISO:
      return "opticaldisc.fill";
    case TorrentCategory::documents:
      return "doc.text.fill";
    case TorrentCategory::games:
      return "gamecontroller.fill";
  }
  return "folder.fill";
}

// The limits are exclusive upper bounds: 4 is danger, 5 to 19 is warning, and 20 or more is
// success.
WorkspaceTint seederTint(std::int64_t seeders) {
  if (seeders < 5) return WorkspaceTint::danger;
  if (seeders < 20) return WorkspaceTint::warning;
  return WorkspaceTint::success;
}

// Decided from the category alone, so a movie or music item offers streaming whatever its link
// kind or queue state.
bool offersStream(TorrentCategory category) {
  return category == TorrentCategory::movies || category == TorrentCategory::music;
}

// Seeding and completed both count as finished and return early with a word. Other states, paused
// or failed ones included, show the progress percentage.
QueueButton queueButton(const TorrentSnapshot& torrent, ZarnLanguage language) {
  QueueButton button;
  if (torrent.status == TorrentStatus::seeding || torrent.status == TorrentStatus::completed) {
    button.completed = true;
    button.text = zarnText("Completed", "Tamamlandı", language);
    button.symbol = "checkmark.circle.fill";
    button.tint = WorkspaceTint::success;
    return button;
  }
  char percent[32];
  // Rounded to a whole number: progress 0.424 prints "42%", and 0.996 already prints "100%" while
  // the torrent is still unfinished. The doubled percent sign prints one, and the size argument
  // limits the write to the buffer.
  std::snprintf(percent, sizeof percent, "%.0f%%", torrent.progress() * 100);
  button.text = percent;
  button.symbol = "arrow.down.circle.fill";
  button.tint = WorkspaceTint::accent;
  return button;
}

// Starts from the struct's defaults and fills in what the item has, so an optional field left
// unset tells the page to leave that part out. The queue button appears only if the caller found a
// matching torrent.
ResultCardLook resultCard(const DiscoverTorrentItem& item, const std::optional<TorrentSnapshot>& queued,
                          ZarnLanguage language) {
  ResultCardLook look;
  look.categorySymbol = categorySymbol(item.category());
  look.sizeText = "· " + item.sizeDisplay();
  // Swarm counts only with seeders; leechers alone say nothing.
  if (item.seeders()) {
    // Zero seeders is a known count and shows as "▲ 0" in the danger tint; only a missing count
    // hides the text.
    look.seedersText = "▲ " + decimal(*item.seeders());
    look.seedersTint = seederTint(*item.seeders());
    if (item.leechers()) look.leechersText = "▼ " + decimal(*item.leechers());
  }
  // A date that is present but empty is treated like a missing one; otherwise the card would show
  // a lone "· ".
  if (item.publishedDisplay() && !item.publishedDisplay()->empty())
    look.publishedText = "· " + *item.publishedDisplay();
  look.linkKindText = item.isMagnet() ? "· Magnet" : "· .torrent";
  // Add with options is offered for magnets only, while streaming below depends on the category.
  look.showsOptions = item.isMagnet();
  look.showsStream = offersStream(item.category());
  if (queued) look.queue = queueButton(*queued, language);
  return look;
}

std::string resultCountText(std::size_t count, ZarnLanguage language) {
  return decimal(static_cast<std::int64_t>(count)) + " " + zarnText("results", "sonuç", language);
}

// Index 0 is the catch-all entry, so a category sits one place after its position in the list:
// general at 1, games at 7. The list is written out by hand, so a new category must be added here
// as well as in categorySymbol.
std::vector<std::string> categoryPickerLabels(ZarnLanguage language) {
  std::vector<std::string> labels{zarnText("All Categories", "Tüm Kategoriler", language)};
  for (auto category :
       {TorrentCategory::general, TorrentCategory::movies, TorrentCategory::music, TorrentCategory::software,
        TorrentCategory::linuxISO, TorrentCategory::documents, TorrentCategory::games})
    labels.push_back(TorrentLabels::category(category, language));
  return labels;
}

// Built on first use and kept for the rest of the program, so the returned reference stays valid.
// These are format names and take no language.
const std::vector<std::string>& qualityChoices() {
  static const std::vector<std::string> choices{"4K", "1080p", "720p", "HEVC", "ARM64", "ISO", "FLAC", "ZIM"};
  return choices;
}

// Label and threshold stay paired here, and the presenter translates between position and
// threshold from this one list. Reordering it moves the picker's indexes, and the first entry, 0,
// means no minimum.
const std::vector<std::pair<std::string, std::int64_t>>& minSeederChoices() {
  static const std::vector<std::pair<std::string, std::int64_t>> choices{
      {"Seeds: 0+", 0}, {"Seeds: 5+", 5}, {"Seeds: 20+", 20}, {"Seeds: 100+", 100}};
  return choices;
}

// Key and text pairs that the presenter converts into DiscoverPageTexts. The keys equal that
// type's property names, so renaming or adding one has to be done in both places.
std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage l) {
  // Captures the language once, so an entry needs only its two wordings. "magnet" and "via" bypass
  // it because they read the same in both languages.
  auto t = [l](std::string_view en, std::string_view tr) { return zarnText(en, tr, l); };
  return {
      {"title", t("Dynamic Multi-Engine Discover & Search", "Dinamik Çoklu-Motor Keşfet & Ara")},
      {"syncTooltip", t("Pull latest search engines & curated discover list JSON from Halvorn",
                        "Halvorn'dan en güncel arama motoru ve keşfet JSON listesini çek")},
      {"syncing", t("Syncing…", "Güncelleniyor…")},
      {"sync", t("Sync", "Güncelle")},
      {"live", t("Live", "Anlık")},
      {"addEngine", t("Add Engine", "Motor Ekle")},
      {"placeholder", t("Type anything to search live across all enabled engines (Linux, movies, datasets, Torznab, "
                        "JSON APIs)…",
                        "Tüm aktif motorlarda anlık aramak için yazın (Linux, film, veri seti, Torznab, özel JSON "
                        "API)…")},
      {"stop", t("Stop", "Durdur")},
      {"search", t("Search", "Ara")},
      {"all", t("All", "Tümü")},
      {"clearHistory", t("Clear Search History", "Arama Geçmişini Temizle")},
      {"toggleAll", t("Toggle all search engines on/off", "Tüm arama motorlarını aç/kapat")},
      {"removeEngine", t("Remove custom search engine", "Özel arama motorunu kaldır")},
      {"anyQuality", t("Any Quality", "Tüm Kaliteler")},
      {"magnet", "Magnet"},
      {"dedup", t("Dedup", "Tekilleştir")},
      {"streaming", t("Streaming results from active search engines…", "Aktif arama motorlarından sonuçlar akıyor…")},
      {"noMatch", t("No matching torrents for current filters. Try relaxing filters or adding a Torznab/JSON search "
                    "engine.",
                    "Mevcut filtrelerle eşleşen torrent bulunamadı. Filtreleri gevşetin veya yeni bir Torznab/JSON "
                    "motoru ekleyin.")},
      {"copy", t("Copy Magnet / URL", "Magnet / Bağlantıyı Kopyala")},
      {"options", t("Add with Options…", "Seçeneklerle Ekle…")},
      {"stream", t("Stream", "İzle")},
      {"inQueue", t("Already in queue — click to view", "Kuyrukta — görüntülemek için tıklayın")},
      {"download", t("Download", "İndir")},
      {"via", "Via "},
  };
}

}  // namespace zarn::DiscoverPageLogic
