#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"

namespace zarn {

// The RSS page's add-rule form, without Qt: what is typed, whether it can be added, and
// the rule it makes.
struct NewRSSForm {
  std::string name;
  std::string feedURL;
  std::string includePattern;
  std::string excludePattern;
  TorrentCategory category = TorrentCategory::general;
  bool autoDownload = true;

  // A URL of white space alone adds nothing.
  [[nodiscard]] bool canAdd() const;
  // The rule under `id`: the URL trimmed, the name as typed (the URL when it is blank),
  // the patterns as typed; on and never checked. None when the form cannot add.
  [[nodiscard]] std::optional<RSSFeedRule> makeRule(std::string id) const;
  // After an add: the four texts empty, the category and the switch kept for the next rule.
  void clearTexts();
};

namespace RSSPageLogic {

inline constexpr std::size_t matchedItemsShown = 25;

// The texts of a rule row's status line, in its order; an empty text is not shown.
struct RuleStatus {
  std::string include;  // "+ /arm64|1080p/"
  std::string exclude;  // "- /beta|rc/"
  std::string outcome;  // the last error, or "<n> matches" once checked
  bool outcomeIsError = false;
};
[[nodiscard]] RuleStatus ruleStatus(const RSSFeedRule& rule, ZarnLanguage language);
// "<feedName> · Magnet" or "<feedName> · .torrent", the same in every language.
[[nodiscard]] std::string itemSource(const RSSFeedItem& item);
[[nodiscard]] std::string configuredFeedsTitle(std::size_t ruleCount, ZarnLanguage language);

// Every fixed text of the page, by name.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language);

}  // namespace RSSPageLogic
}  // namespace zarn
