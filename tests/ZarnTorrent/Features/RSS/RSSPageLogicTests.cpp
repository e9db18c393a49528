// The RSS page without Qt: the add-rule form's rules for names, URLs and patterns, the
// rule rows' status line and the texts in both languages.

#include <gtest/gtest.h>

#include <set>

#include "ZarnTorrent/Features/RSS/RSSPageLogic.h"

namespace zarn {
namespace {

// Checks the plain logic behind the RSS page: NewRSSForm, which turns typed texts into a stored
// rule, and RSSPageLogic, which words the rule rows, matched items, titles and labels. The form
// and the wording work on values handed to them, so tables of inputs and expected results cover
// them without an engine. canAdd and makeRule must agree, as the page relies on the first to tell
// whether the second will give a rule.
TEST(RSSPageForm, TheRuleAFormMakes) {
  struct Case {
    std::string name;
    std::string url;
    bool canAdd;
    std::string storedName;
    std::string storedURL;
  };
  // The URL decides whether a rule can be added: once trimmed, it must not be empty. Its form is
  // not checked, so "h" and "not a url" pass. A blank name is replaced by the trimmed URL, while a
  // name with any text keeps its outer spaces, as " Linux Distros " does.
  const Case cases[] = {
      {"", "   ", false, "", ""},
      {"x", " \n\t", false, "", ""},
      {"", "h", true, "h", "h"},
      {"", " http://127.0.0.1:8080/feed.xml\n", true, "http://127.0.0.1:8080/feed.xml",
       "http://127.0.0.1:8080/feed.xml"},
      {"   ", "http://a/rss", true, "http://a/rss", "http://a/rss"},
      {" Linux Distros ", "http://a/rss", true, " Linux Distros ", "http://a/rss"},
      {"Distros", "not a url", true, "Distros", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.url);
    NewRSSForm form;
    form.name = c.name;
    form.feedURL = c.url;
    // The outer spaces show that patterns, unlike the URL, are not trimmed. In a regular
    // expression a space is part of what must match.
    form.includePattern = " arm64|1080p ";
    form.excludePattern = "beta|rc";
    form.category = TorrentCategory::linuxISO;
    form.autoDownload = false;
    EXPECT_EQ(form.canAdd(), c.canAdd);
    const auto rule = form.makeRule("A1B2");
    // An assertion and not an expectation, because the lines after it read through the optional.
    ASSERT_EQ(rule.has_value(), c.canAdd);
    if (!rule) continue;
    EXPECT_EQ(rule->id, "A1B2");
    EXPECT_EQ(rule->name, c.storedName);
    EXPECT_EQ(rule->feedURL, c.storedURL);
    EXPECT_EQ(rule->includePattern, " arm64|1080p ");  // patterns as typed
    EXPECT_EQ(rule->excludePattern, "beta|rc");
    EXPECT_EQ(rule->category, TorrentCategory::linuxISO);
    EXPECT_FALSE(rule->autoDownload);
    // A new rule starts enabled and with no check history, whatever the form's auto-download
    // switch says.
    EXPECT_TRUE(rule->isEnabled);
    EXPECT_EQ(rule->lastCheckedAt, std::nullopt);
    EXPECT_EQ(rule->lastItemCount, 0);
    EXPECT_EQ(rule->lastError, std::nullopt);
  }
}

TEST(RSSPageForm, StartsEmptyAndKeepsCategoryAndSwitchAfterAnAdd) {
  NewRSSForm form;
  EXPECT_EQ(form.category, TorrentCategory::general);
  EXPECT_TRUE(form.autoDownload);
  EXPECT_FALSE(form.canAdd());
  // Every member gets a value other than its default, so the checks below can tell what clearTexts
  // empties from what it leaves alone.
  form = {"n", "u", "i", "e", TorrentCategory::games, false};
  form.clearTexts();
  EXPECT_TRUE(form.name.empty() && form.feedURL.empty() && form.includePattern.empty() && form.excludePattern.empty());
  EXPECT_EQ(form.category, TorrentCategory::games);
  EXPECT_FALSE(form.autoDownload);
}

TEST(RSSPageLogic, RuleStatusLine) {
  struct Case {
    std::string include;
    std::string exclude;
    std::optional<Date> checked;
    std::int64_t count;
    std::optional<std::string> error;
    RSSPageLogic::RuleStatus english;
    std::string turkishOutcome;
  };
  // Any date will do: the status line depends on whether a check took place, not on when.
  const Date when{};
  // The outcome is picked in order: an error wins, then the match count if the rule was ever
  // checked, and otherwise nothing. So a rule with 7 matches and "HTTP 404" shows the error, and
  // one with an error but no check date still shows it. Patterns are wrapped as "+ /…/" and "-
  // /…/", and an empty pattern gives an empty text rather than bare slashes.
  const Case cases[] = {
      {"", "", std::nullopt, 0, std::nullopt, {"", "", "", false}, ""},
      {"", "", when, 0, std::nullopt, {"", "", "0 matches", false}, "0 eşleşme"},
      {"arm64|1080p", "beta|rc", when, 7, std::nullopt, {"+ /arm64|1080p/", "- /beta|rc/", "7 matches", false},
       "7 eşleşme"},
      {"", "x", when, 7, std::string("HTTP 404"), {"", "- /x/", "HTTP 404", true}, "HTTP 404"},
      {"a", "", std::nullopt, 3, std::string("<b>bad</b>"), {"+ /a/", "", "<b>bad</b>", true}, "<b>bad</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english.outcome);
    RSSFeedRule rule;
    rule.includePattern = c.include;
    rule.excludePattern = c.exclude;
    rule.lastCheckedAt = c.checked;
    rule.lastItemCount = c.count;
    rule.lastError = c.error;
    const auto en = RSSPageLogic::ruleStatus(rule, ZarnLanguage::en);
    EXPECT_EQ(en.include, c.english.include);
    EXPECT_EQ(en.exclude, c.english.exclude);
    EXPECT_EQ(en.outcome, c.english.outcome);
    EXPECT_EQ(en.outcomeIsError, c.english.outcomeIsError);
    // Only the match count is worded per language. Error texts and patterns come out the same in
    // both.
    const auto tr = RSSPageLogic::ruleStatus(rule, ZarnLanguage::tr);
    EXPECT_EQ(tr.outcome, c.turkishOutcome);
    EXPECT_EQ(tr.include, c.english.include);
  }
}

TEST(RSSPageLogic, ItemSourceTitleAndTexts) {
  RSSFeedItem item;
  item.feedName = "Distros";
  item.isMagnet = true;
  // The source label follows the isMagnet flag alone; this item has no download URL.
  EXPECT_EQ(RSSPageLogic::itemSource(item), "Distros · Magnet");
  item.isMagnet = false;
  EXPECT_EQ(RSSPageLogic::itemSource(item), "Distros · .torrent");
  EXPECT_EQ(RSSPageLogic::configuredFeedsTitle(0, ZarnLanguage::en), "CONFIGURED FEEDS (0)");
  EXPECT_EQ(RSSPageLogic::configuredFeedsTitle(3, ZarnLanguage::tr), "KAYITLI AKIŞLAR (3)");

  const auto english = RSSPageLogic::texts(ZarnLanguage::en);
  const auto turkish = RSSPageLogic::texts(ZarnLanguage::tr);
  // The two lists are compared by index below, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(english.size(), turkish.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i].first);
    // insert reports false for a name already in the set, so a key listed twice fails here.
    EXPECT_TRUE(names.insert(english[i].first).second);
    // Both languages must list the same keys in the same order, and no Turkish text may be empty.
    // A label added to one language only is caught by this loop.
    EXPECT_EQ(english[i].first, turkish[i].first);
    EXPECT_FALSE(turkish[i].second.empty());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"checkAll", "Akışları Şimdi Tara"},
      {"scanning", "Taranıyor…"},
      {"addRule", "Kural Ekle"},
      {"matchedTitle", "SON EŞLEŞEN ÖĞELER"},
      {"download", "İndir"},
      {"autoDownload", "Eşleşenleri Otomatik İndir"},
  };
  for (const auto& [name, text] : expected) {
    // Looked up by name, so labels can be reordered without touching this table.
    const auto found = std::find_if(turkish.begin(), turkish.end(), [&](const auto& p) { return p.first == name; });
    ASSERT_NE(found, turkish.end()) << name;
    EXPECT_EQ(found->second, text);
  }
  EXPECT_EQ(RSSPageLogic::matchedItemsShown, 25u);
}

}  // namespace
}  // namespace zarn
