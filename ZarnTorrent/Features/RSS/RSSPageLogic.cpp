/*
 * Holds the rules of the RSS page that need no Qt: when the add form is valid, what rule it makes,
 * and how rules, items and fixed texts read in each language. The form functions work on the typed
 * strings, and makeRule repeats the test of canAdd, so a caller may skip the latter. The
 * RSSPageLogic functions keep no state; the presenter calls them again whenever the language or
 * the data changes.
 */
#include "ZarnTorrent/Features/RSS/RSSPageLogic.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/PageTextTable.h"

namespace zarn {

// Trims just as makeRule does, so the two agree on which URLs count as blank.
bool NewRSSForm::canAdd() const { return !trimWhitespaceAndNewlines(feedURL).empty(); }

std::optional<RSSFeedRule> NewRSSForm::makeRule(std::string id) const {
  auto url = trimWhitespaceAndNewlines(feedURL);
  if (url.empty()) return std::nullopt;
  RSSFeedRule rule;
  rule.id = std::move(id);
  // The blank test trims, but the name itself is stored untrimmed: " Distros " keeps its spaces,
  // while "  " gives the URL. This line must stay above the move of url, which it may copy.
  rule.name = trimWhitespaceAndNewlines(name).empty() ? url : name;
  rule.feedURL = std::move(url);
  rule.includePattern = includePattern;
  rule.excludePattern = excludePattern;
  rule.category = category;
  rule.autoDownload = autoDownload;
  // lastError and lastCheckedAt are left alone, so ruleStatus has no outcome to show until a check
  // has filled one of them.
  rule.isEnabled = true;
  rule.lastItemCount = 0;
  return rule;
}

void NewRSSForm::clearTexts() {
  name.clear();
  feedURL.clear();
  includePattern.clear();
  excludePattern.clear();
}

namespace RSSPageLogic {

// The patterns are wrapped for display only; the slashes are not part of the stored regex.
RuleStatus ruleStatus(const RSSFeedRule& rule, ZarnLanguage language) {
  RuleStatus status;
  if (!rule.includePattern.empty()) status.include = "+ /" + rule.includePattern + "/";
  if (!rule.excludePattern.empty()) status.exclude = "- /" + rule.excludePattern + "/";
  // An error wins over the count: a rule that was checked before with 4 matches and now holds an
  // error shows only the error. With neither an error nor a check time the outcome stays empty,
  // which differs from "0 matches" after a check.
  if (rule.lastError) {
    status.outcome = *rule.lastError;
    status.outcomeIsError = true;
  } else if (rule.lastCheckedAt) {
    const auto n = std::to_string(rule.lastItemCount);
    status.outcome = zarnText(n + " matches", n + " eşleşme", language);
  }
  return status;
}

std::string itemSource(const RSSFeedItem& item) {
  return item.feedName + (item.isMagnet ? " · Magnet" : " · .torrent");
}

std::string configuredFeedsTitle(std::size_t ruleCount, ZarnLanguage language) {
  const auto n = std::to_string(ruleCount);
  return zarnText("CONFIGURED FEEDS (" + n + ")", "KAYITLI AKIŞLAR (" + n + ")", language);
}

std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language) {
  // The keys equal the property names of RSSPageTexts, which the presenter fills from this list.
  // Rename a key and its property together. The category names are not here; the presenter appends
  // them itself.
  static constexpr PageTextPair pairs[] = {
      {"title", "RSS / Atom Auto-Downloader", "RSS / Atom Otomatik İndirici"},
      {"checkAll", "Check All Feeds Now", "Akışları Şimdi Tara"},
      {"scanning", "Scanning…", "Taranıyor…"},
      {"namePlaceholder", "Feed Name (e.g. Linux Distros)", "Akış Adı (örn. Linux Sürümleri)"},
      {"urlPlaceholder", "RSS / Atom Feed URL (https://…)", "RSS / Atom Adresi (https://…)"},
      {"includePlaceholder", "Include Regex (optional, e.g. arm64|1080p)", "İçerir Regex (opsiyonel, örn. arm64|1080p)"},
      {"excludePlaceholder", "Exclude Regex (optional, e.g. beta|rc)", "Hariç Regex (opsiyonel, örn. beta|rc)"},
      {"category", "Category", "Kategori"},
      {"autoDownload", "Auto-Download Matches", "Eşleşenleri Otomatik İndir"},
      {"addRule", "Add Feed Rule", "Kural Ekle"},
      {"noRules",
       "No RSS feeds configured yet. Add any BitTorrent RSS or Atom feed above to automate downloads with regex rules.",
       "Henüz RSS akışı eklenmedi. Yukarıdan bir BitTorrent RSS veya Atom adresi ekleyip regex kurallarıyla otomatik "
       "indirebilirsiniz."},
      {"matchedTitle", "RECENTLY MATCHED ITEMS", "SON EŞLEŞEN ÖĞELER"},
      {"noMatches", "Click 'Check All Feeds Now' to inspect matching items from your RSS rules.",
       "Kurallarınızla eşleşen öğeleri görmek için 'Akışları Şimdi Tara' butonuna tıklayın."},
      {"download", "Download", "İndir"},
  };
  return pageTexts(pairs, language);
}

}  // namespace RSSPageLogic
}  // namespace zarn
