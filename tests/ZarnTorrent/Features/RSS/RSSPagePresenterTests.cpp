// The RSS page's state object over a fed view model: the add-rule form, the rules' list
// and the last check's matches.

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <set>
#include <string>

#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"
#include "ZarnTorrent/Features/RSS/RSSPagePresenter.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrent/Features/RSS/RSSPageTestSupport.h"
#include "tests/ZarnTorrent/Features/Settings/SettingsPageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using PresenterKeys = std::set<std::string>;

// Runs RSSPagePresenter and its form state against a started view model whose engine is a fake.
// Form input goes through addRule into the settings, and the presenter's rule and item rows are
// then read back as the page would show them. RSSPageEngine supplies the check report and the
// settings that are read back, and its handlers keep a bare pointer to it. It is therefore
// declared before the view model and outlives it. Settings read-backs are hooked up only after the
// start, and a test that needs one fills engineSettings first.
struct RSSPagePresenterFixture : ::testing::Test {
  test::TempHome home;
  std::shared_ptr<test::RSSPageEngine> actions = std::make_shared<test::RSSPageEngine>();
  test::FedViewModel vm;
  RSSPagePresenter rss;
  NewRSSFormState form;

  void SetUp() override {
    actions->answerOn(*vm.engine->fake);
    vm.start();
    actions->answerReadBacksOn(*vm.engine->fake);
    rss.setViewModel(vm.model.get());
  }
  // The one save the action made: its stored keys that differ from the settings before it.
  PresenterKeys oneSave(const std::function<void()>& action) { return test::oneSettingsSave(vm, action); }
};

TEST_F(RSSPagePresenterFixture, AddingARuleSavesOnceSaysSoAndEmptiesTheTexts) {
  form.setName("  ");
  form.setFeedURL("   ");
  EXPECT_FALSE(form.canAdd());
  // The count is taken after the start, so saves made while starting up do not matter.
  const auto saves = vm.engine->settingsEdits.size();
  // The page may call addRule even when the form cannot add. The presenter must then do nothing,
  // and the unchanged save count proves it.
  rss.addRule(&form);
  test::settle();
  EXPECT_EQ(vm.engine->settingsEdits.size(), saves);

  form.setFeedURL(" http://127.0.0.1:8080/feed.xml\n");
  form.setIncludePattern("arm64|1080p");
  form.setExcludePattern("beta|rc");
  form.setCategory(static_cast<int>(TorrentCategory::linuxISO));
  form.setAutoDownload(false);
  EXPECT_TRUE(form.canAdd());
  // The set holds every stored key the save changed, so an add that also touched another setting
  // would fail here.
  EXPECT_EQ(oneSave([&] { rss.addRule(&form); }), PresenterKeys{"rssRules"});
  EXPECT_EQ(vm.model->toastMessage(), "RSS feed rule saved");
  EXPECT_EQ(form.name(), "");
  EXPECT_EQ(form.feedURL(), "");
  EXPECT_EQ(form.includePattern(), "");
  // The texts are emptied but category and switch stay, so several similar feeds can be added in a
  // row.
  EXPECT_EQ(form.category(), static_cast<int>(TorrentCategory::linuxISO));
  EXPECT_FALSE(form.autoDownload());

  const auto& rules = vm.model->settings().rssRules;
  ASSERT_EQ(rules.size(), 1u);
  // No usable name was typed, only spaces, so the rule takes the trimmed URL as its name.
  EXPECT_EQ(rules[0].name, "http://127.0.0.1:8080/feed.xml");
  EXPECT_EQ(rules[0].id.size(), 36u);
  // Comparing the id with its own upper-cased copy shows that it holds no lower-case letters.
  EXPECT_EQ(rules[0].id, QString::fromStdString(rules[0].id).toUpper().toStdString());
  EXPECT_EQ(rss.configuredFeedsTitle(), "CONFIGURED FEEDS (1)");
  ASSERT_EQ(rss.ruleRows()->count(), 1);
  EXPECT_EQ(rss.ruleRows()->valueAt(0, "include").toString(), "+ /arm64|1080p/");
  EXPECT_EQ(rss.ruleRows()->valueAt(0, "exclude").toString(), "- /beta|rc/");
  // The rule has never been checked, so its outcome is empty and not "0 matches".
  EXPECT_EQ(rss.ruleRows()->valueAt(0, "outcome").toString(), "");
  EXPECT_TRUE(rss.ruleRows()->valueAt(0, "isEnabled").toBool());

  // The same URL again is a second rule; deleting one leaves the other.
  form.setFeedURL("http://127.0.0.1:8080/feed.xml");
  rss.addRule(&form);
  test::settle();
  ASSERT_EQ(vm.model->settings().rssRules.size(), 2u);
  // A copy of the id, not a reference into the rules: the list is replaced and shortened by the
  // calls below.
  const auto first = QString::fromStdString(vm.model->settings().rssRules[0].id);
  EXPECT_NE(first.toStdString(), vm.model->settings().rssRules[1].id);
  // Rules are addressed by id, which is what keeps two rules with the same name and URL apart.
  EXPECT_EQ(oneSave([&] { rss.setRuleEnabled(first, false); }), PresenterKeys{"rssRules"});
  EXPECT_FALSE(rss.ruleRows()->valueAt(0, "isEnabled").toBool());
  rss.deleteRule(first);
  test::settle();
  EXPECT_EQ(rss.ruleRows()->count(), 1);
  vm.model->setLanguage(ZarnLanguage::tr);
  // Nothing is reloaded after the language switch; title and texts must follow it on their own.
  EXPECT_EQ(rss.configuredFeedsTitle(), "KAYITLI AKIŞLAR (1)");
  EXPECT_EQ(rss.texts().categories.value(1), "Film & Video");
}

TEST_F(RSSPagePresenterFixture, ACheckShowsTheFirst25MatchesAndTheRulesOutcome) {
  form.setFeedURL("http://127.0.0.1:8080/feed.xml");
  rss.addRule(&form);
  test::settle();
  // Thirty matches are five more than the page shows. Even numbers are magnets and odd ones are
  // not, though all share one magnet URL, so the source label must come from the flag.
  for (int i = 0; i < 30; ++i) {
    RSSFeedItem item;
    item.id = "item-" + std::to_string(i);
    item.title = "Item <b>" + std::to_string(i) + "</b>";
    item.feedName = "Feed";
    item.isMagnet = i % 2 == 0;
    item.downloadURL = "magnet:?xt=urn:btih:" + std::string(40, 'a');
    actions->report.matchedItems.push_back(item);
  }
  actions->report.feedsChecked = 1;
  // Starting from the model's current settings keeps the rule just added, which makes rssRules[0]
  // valid here. The check's results are then written on top, as the engine would do.
  actions->engineSettings = vm.model->settings();
  actions->engineSettings.rssRules[0].lastCheckedAt = Date{};
  actions->engineSettings.rssRules[0].lastItemCount = 30;
  rss.checkAllFeeds();
  // The end of the check is awaited first; settling afterwards lets the remaining answers reach
  // the rows.
  ASSERT_TRUE(test::processEventsUntil([&] { return !vm.model->feature<TorrentRSSModel>()->isCheckingRSS(); }));
  test::settle();
  ASSERT_EQ(rss.itemRows()->count(), 25);
  // Markup in a title is passed on as plain characters; the presenter neither strips nor escapes
  // it.
  EXPECT_EQ(rss.itemRows()->valueAt(0, "title").toString(), "Item <b>0</b>");
  EXPECT_EQ(rss.itemRows()->valueAt(0, "source").toString(), QString::fromUtf8("Feed · Magnet"));
  EXPECT_EQ(rss.itemRows()->valueAt(1, "source").toString(), QString::fromUtf8("Feed · .torrent"));
  EXPECT_EQ(rss.itemRows()->valueAt(24, "title").toString(), "Item <b>24</b>");
  // This number is the engine's lastItemCount of 30, not the 25 rows on show.
  EXPECT_EQ(rss.ruleRows()->valueAt(0, "outcome").toString(), "30 matches");
  rss.dismissFeedback();
  EXPECT_FALSE(vm.model->feature<TorrentRSSModel>()->rssCheckFeedback().has_value());
}

}  // namespace
}  // namespace zarn
