/*
 * Holds the decisions and texts behind the search screen as plain functions: they take values,
 * return values and keep no state between calls. One group decides what to list, when typing
 * starts a search and which host to name. The other describes a catalog sync as feedback snapshots
 * in English or Turkish: syncStarted first, syncFetched once the response is in, and syncFinished
 * with the outcome. Each snapshot is built whole and replaces the one before it, so the step ids
 * and their order stay the same throughout.
 */
#include "ZarnTorrent/Common/SearchActionLogic.h"

#include <algorithm>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::SearchActionLogic {
namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

}  // namespace

std::string sortLabel(SearchSortOrder order, ZarnLanguage language) {
  switch (order) {
    case SearchSortOrder::relevance: return zarnText("Relevance", "İlgi Sırası", language);
    case SearchSortOrder::seeders: return zarnText("Most Seeders", "En Çok Kaynak", language);
    case SearchSortOrder::sizeDesc: return zarnText("Largest Size", "En Büyük", language);
    case SearchSortOrder::sizeAsc: return zarnText("Smallest Size", "En Küçük", language);
    case SearchSortOrder::newest: return zarnText("Newest", "En Yeni", language);
    case SearchSortOrder::title: return zarnText("Name A–Z", "Ada Göre", language);
  }
  // Reached only for a value outside the listed enumerators. With no default case in the switch,
  // compilers can warn when a new order is added without a label.
  return {};
}

// Keeps the shown rows first and in their order, then appends idle rows whose id is not there yet.
// With shown A (a plugin engine) and B (another kind) and idle B and C, the result is B, C: A is
// dropped because the idle list no longer has it, and B keeps its shown row with its search state.
std::vector<ProviderSearchStatus> mergeIdlePluginStatuses(const std::vector<ProviderSearchStatus>& shown,
                                                          const std::vector<ProviderSearchStatus>& idle) {
  auto listed = [](const std::vector<ProviderSearchStatus>& rows, const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  };
  std::vector<ProviderSearchStatus> out;
  for (const auto& row : shown) {
    // Only plugin rows are checked against the idle list; rows of other kinds stay even when it
    // does not name them.
    if (row.kind == SearchProviderKind::pluginEngine && !listed(idle, row.id)) continue;
    out.push_back(row);
  }
  for (const auto& row : idle) {
    // Looks in `out`, not in `shown`, so an id that occurs twice in `idle` is still added once.
    if (!listed(out, row.id)) out.push_back(row);
  }
  return out;
}

TypingAction typingAction(bool searchAsYouType, std::string_view query) {
  if (!searchAsYouType) return TypingAction::nothing;
  const auto trimmed = trimWhitespaceAndNewlines(query);
  // An emptied field acts at once, without the delay, and this must be tested before the length:
  // zero characters would otherwise fall under the minimum below and do nothing.
  if (trimmed.empty()) return TypingAction::searchNow;
  // Two characters, not two bytes: count the starts of UTF-8 sequences.
  const auto characters = std::count_if(trimmed.begin(), trimmed.end(), [](char c) { return (c & 0xC0) != 0x80; });
  // "é" is two bytes but one sequence start, so it does nothing; "éa" counts two and searches
  // after the delay.
  return characters < 2 ? TypingAction::nothing : TypingAction::searchAfterDelay;
}

// Takes the host out of an address for display, in lower case. What follows the scheme is narrowed
// step by step: "u@Host:81/x" becomes "u@Host:81", then "Host:81", then "Host", then "host".
// Without a scheme, or when no host is left, the fallback is returned as given, with its letter
// case unchanged.
std::string catalogHost(std::string_view address, std::string_view fallbackHost) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::string(fallbackHost);
  auto rest = address.substr(scheme + 3);
  // The path, query and fragment go first, so that an "@" or ":" inside them cannot be taken for a
  // user part or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The user part is removed before the port is looked for, because it may contain a colon itself.
  // The last "@" is the one that ends it.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed host has colons of its own, so it ends at the bracket and not at the first colon:
  // "[a:b]:81" gives "a:b". Without a closing bracket the host becomes empty and the fallback is
  // used.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  if (rest.empty()) return std::string(fallbackHost);
  std::string host(rest);
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values,
  // which plain char can hold for non-ASCII bytes.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

// Describes the differences in counts as a suffix for a headline: 2 and -3 give " (+2 engines, -3
// picks)" in English. A zero is left out, and with two zeros the result is empty, so the headline
// gets no bare brackets. The leading space belongs to the suffix.
std::string changeSuffix(std::int64_t providerChange, std::int64_t itemChange, ZarnLanguage language) {
  std::vector<std::string> parts;
  auto add = [&](std::int64_t change, std::string_view en, std::string_view tr) {
    if (change == 0) return;
    // Only the plus sign is added by hand; std::to_string already writes the minus.
    parts.push_back((change > 0 ? "+" : "") + n(change) + " " + zarnText(en, tr, language));
  };
  add(providerChange, "engines", "motor");
  add(itemChange, "picks", "seçki");
  if (parts.empty()) return {};
  std::string out = " (";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ")";
}

ActionFeedbackSnapshot syncStarted(const std::string& host, ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = zarnText("1/3 Checking Halvorn JSON catalog (" + host + ")\u2026",
                        "1/3 Halvorn JSON kataloğu kontrol ediliyor (" + host + ")\u2026", language);
  s.steps = {{"fetch", zarnText("1/3 Fetch JSON (ETag)", "1/3 JSON Çek (ETag)", language), ActionStepState::running, {}},
             {"merge", zarnText("2/3 Merge Engines", "2/3 Motorları Birleştir", language), ActionStepState::running, {}},
             {"refresh", zarnText("3/3 Refresh Discover", "3/3 Keşfet Listesi", language), ActionStepState::running,
              {}}};
  return s;
}

// Describes the moment between response and merge: the fetch step gets its duration and is closed,
// as a warning if the sync recorded an error, while the other two are still running.
ActionFeedbackSnapshot syncFetched(const DiscoverCatalogSyncMeta& meta, std::int64_t fetchMs, ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = zarnText("2/3 Merging " + n(meta.providerCount) + " search engines & preserving custom settings\u2026",
                        "2/3 " + n(meta.providerCount) + " arama motoru birleştiriliyor ve kişisel ayarlar korunuyor\u2026",
                        language);
  s.steps = {{"fetch", zarnText("1/3 JSON Response", "1/3 JSON Yanıtı", language),
              meta.lastError ? ActionStepState::warning : ActionStepState::done, fetchMs},
             {"merge", zarnText("2/3 Merge Engines", "2/3 Motorları Birleştir", language), ActionStepState::running, {}},
             {"refresh", zarnText("3/3 Refresh Discover", "3/3 Keşfet Listesi", language), ActionStepState::running,
              {}}};
  return s;
}

// `previousProviders` and `previousItems` must be the counts from before the sync, since the
// headline shows the new count minus the old: 12 engines after 10 reads as +2. The texts come from
// one of three outcomes, while the steps, duration and completion time are set for all of them.
SyncOutcome syncFinished(const DiscoverCatalogSyncResult& result, const std::string& host, std::int64_t fetchMs,
                         std::int64_t totalMs, std::int64_t previousProviders, std::int64_t previousItems,
                         WallTime now, ZarnLanguage language) {
  const auto& meta = result.meta;
  const auto p = n(meta.providerCount);
  const auto i = n(meta.itemCount);
  const auto t = n(static_cast<std::int64_t>(result.topics.size()));
  const auto& v = meta.catalogVersion;
  SyncOutcome out;
  // A reference into `out`, so everything written through `s` is already part of the returned
  // outcome.
  auto& s = out.feedback;
  s.steps = {{"fetch", "JSON (" + host + ")", meta.lastError ? ActionStepState::warning : ActionStepState::done,
              fetchMs},
             {"merge", zarnText(p + " engines", p + " motor", language), ActionStepState::done, std::nullopt},
             {"refresh", zarnText(i + " picks · " + t + " topics", i + " seçki · " + t + " konu", language),
              ActionStepState::done, std::nullopt}};
  // Tested before `updated`, so an error with a text wins even if the result is also marked as
  // updated. This is the one outcome that marks its toast as an error.
  if (meta.lastError && !meta.lastError->empty()) {
    s.tone = ActionFeedbackTone::warning;
    s.headline = zarnText("Could not reach Halvorn — using local cached catalog (v" + v + ")",
                          "Halvorn sunucusuna ulaşılamadı — yerel önbellek kullanılıyor (v" + v + ")", language);
    s.detail = *meta.lastError;
    out.toast = zarnText("Catalog sync failed (" + *meta.lastError + ") — using cached catalog",
                         "Katalog çekilemedi (" + *meta.lastError + ") — önbellekteki liste kullanılıyor", language);
    out.toastIsError = true;
  } else if (result.updated) {
    const auto change =
        changeSuffix(meta.providerCount - previousProviders, meta.itemCount - previousItems, language);
    s.tone = ActionFeedbackTone::success;
    s.headline = zarnText("Updated to Halvorn catalog v" + v + change, "Halvorn kataloğu güncellendi — v" + v + change,
                          language);
    s.detail = zarnText(p + " search engines · " + i + " curated picks · " + t + " topics synced. Custom engines preserved.",
                        p + " arama motoru · " + i + " doğrulanmış seçki · " + t +
                            " konu eşitlendi. Özel motorlarınız korundu.",
                        language);
    out.toast = zarnText("Updated Halvorn catalog v" + v + ": " + p + " engines · " + i + " picks",
                         "Halvorn kataloğu güncellendi v" + v + ": " + p + " motor · " + i + " seçki", language);
  } else {
    // No error text and no update: the tone is separate from success, so that a check that changed
    // nothing does not look like a new catalog.
    s.tone = ActionFeedbackTone::unchanged;
    s.headline = zarnText("Up to date — Halvorn catalog v" + v + " is already the latest",
                          "Güncel — Halvorn kataloğu v" + v + " zaten en son sürüm", language);
    s.detail = zarnText(p + " engines · " + i + " curated picks · " + t + " topics (no new changes on server).",
                        p + " motor · " + i + " doğrulanmış seçki · " + t + " konu (sunucuda yeni değişiklik yok).",
                        language);
    out.toast = zarnText("Halvorn catalog is up to date (v" + v + ")", "Halvorn kataloğu güncel (v" + v + ")", language);
  }
  s.durationMs = totalMs;
  s.completedAt = now;
  return out;
}

// A key that could not be saved does not turn the message into a failure: the engine was added,
// and the note in brackets tells the user that the key is missing.
std::string addedProviderToast(const std::string& name, bool apiKeyNotSaved, ZarnLanguage language) {
  if (apiKeyNotSaved)
    return zarnText("Added search engine: " + name + " (API key not saved: no system keyring)",
                    "Arama motoru eklendi: " + name + " (API anahtarı kaydedilmedi: sistem anahtarlığı yok)", language);
  return zarnText("Added search engine: " + name, "Arama motoru eklendi: " + name, language);
}

}  // namespace zarn::SearchActionLogic
