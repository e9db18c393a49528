// The Discover search's typing rules and the catalogue sync's outcomes, in both languages.

#include <gtest/gtest.h>

#include "ZarnTorrent/Common/SearchActionLogic.h"
#include "tests/ZarnTorrent/Common/ActionLogicTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace action_logic_test;

TEST(SearchRules, TypingLabelsAndIdleRows) {
  using A = SearchActionLogic::TypingAction;
  struct Case {
    bool asYouType;
    const char* query;
    A action;
  };
  // With search-as-you-type off, even "ubuntu" starts nothing. With it on, a blank query searches
  // at once, one letter does nothing and two letters search after the delay. Letters are counted
  // after trimming, and as characters rather than bytes: " ş " holds one letter, though ş takes
  // two bytes in UTF-8.
  const Case cases[] = {{false, "ubuntu", A::nothing}, {true, "", A::searchNow},        {true, "  \n", A::searchNow},
                        {true, "u", A::nothing},        {true, " ş ", A::nothing},       {true, "ub", A::searchAfterDelay},
                        {true, "şa", A::searchAfterDelay}};
  for (const auto& c : cases) EXPECT_EQ(SearchActionLogic::typingAction(c.asYouType, c.query), c.action) << c.query;

  EXPECT_EQ(SearchActionLogic::sortLabel(SearchSortOrder::title, en), "Name A–Z");
  EXPECT_EQ(SearchActionLogic::sortLabel(SearchSortOrder::seeders, tr), "En Çok Kaynak");
  EXPECT_EQ(SearchActionLogic::sortLabel(SearchSortOrder::relevance, tr), "İlgi Sırası");

  auto row = [](std::string id, SearchProviderKind kind, ProviderRunPhase phase) {
    return ProviderSearchStatus{id, id, kind, true, phase};
  };
  // These rows stand for a finished run, while `idle` below lists the plugins enabled now. Only
  // kept-plugin is in both.
  const std::vector<ProviderSearchStatus> shown = {
      row("tz", SearchProviderKind::torznab, ProviderRunPhase::done(3, 20)),
      row("old-plugin", SearchProviderKind::pluginEngine, ProviderRunPhase::done(1, 5)),
      row("kept-plugin", SearchProviderKind::pluginEngine, ProviderRunPhase::failed("x"))};
  const std::vector<ProviderSearchStatus> idle = {
      row("new-plugin", SearchProviderKind::pluginEngine, ProviderRunPhase::idle()),
      row("kept-plugin", SearchProviderKind::pluginEngine, ProviderRunPhase::idle())};
  // Three shown and two idle rows merge into three. The torznab row stays although `idle` lacks
  // it, old-plugin drops out because it is a plugin row missing from `idle`, kept-plugin stays
  // failed instead of turning idle, and new-plugin is added at the end.
  const auto merged = SearchActionLogic::mergeIdlePluginStatuses(shown, idle);
  // An assertion that stops the test, since the indexes below would read past the end of a shorter
  // list.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], shown[0]);
  EXPECT_EQ(merged[1], shown[2]) << "a row still enabled keeps its phase";
  EXPECT_EQ(merged[2].id, "new-plugin");
}

TEST(CatalogSync, HostSuffixAndOutcomes) {
  struct HostCase {
    const char* address;
    const char* host;
  };
  // Port, user name, path, query and IPv6 brackets are left out and the host is lowercased. An
  // address without a host, such as the file URL, gives the fallback passed as second argument.
  const HostCase hosts[] = {{"http://127.0.0.1:8080/discover.json", "127.0.0.1"},
                            {"https://User@Cat.Example/x?y", "cat.example"},
                            {"http://[::1]:99/c.json", "::1"},
                            {"not a url", "halvorn.com"},
                            {"file:///tmp/c.json", "halvorn.com"}};
  for (const auto& c : hosts) EXPECT_EQ(SearchActionLogic::catalogHost(c.address, "halvorn.com"), c.host) << c.address;

  // The suffix carries its own leading space, so a headline can append it directly. A zero count
  // is left out, and two zeros give an empty string with no brackets.
  EXPECT_EQ(SearchActionLogic::changeSuffix(3, -1, en), " (+3 engines, -1 picks)");
  EXPECT_EQ(SearchActionLogic::changeSuffix(2, 0, tr), " (+2 motor)");
  EXPECT_EQ(SearchActionLogic::changeSuffix(0, 4, tr), " (+4 seçki)");
  EXPECT_EQ(SearchActionLogic::changeSuffix(0, 0, en), "");

  const auto start = SearchActionLogic::syncStarted("127.0.0.1", tr);
  EXPECT_EQ(start.headline, "1/3 Halvorn JSON kataloğu kontrol ediliyor (127.0.0.1)…");
  EXPECT_EQ(start.steps[0].label, "1/3 JSON Çek (ETag)");
  EXPECT_EQ(start.steps[2].label, "3/3 Keşfet Listesi");

  DiscoverCatalogSyncResult result;
  result.meta.catalogVersion = "7";
  result.meta.providerCount = 5;
  result.meta.itemCount = 2;
  // The topic count in the texts comes from this list's size, while the engine and pick counts
  // come from `meta`.
  result.topics.resize(3);
  const auto fetched = SearchActionLogic::syncFetched(result.meta, 11, en);
  EXPECT_EQ(fetched.headline, "2/3 Merging 5 search engines & preserving custom settings…");
  EXPECT_EQ(fetched.steps[0].state, State::done);
  EXPECT_EQ(fetched.steps[0].durationMs, 11);

  // 11 is the fetch time and 20 the whole sync's time, in milliseconds. The 5 and 2 after them are
  // the engine and pick counts before the sync, equal here to the new ones.
  auto unchanged = SearchActionLogic::syncFinished(result, "h", 11, 20, 5, 2, now, en);
  EXPECT_EQ(unchanged.feedback.tone, Tone::unchanged);
  EXPECT_EQ(unchanged.feedback.headline, "Up to date — Halvorn catalog v7 is already the latest");
  EXPECT_EQ(unchanged.feedback.detail, "5 engines · 2 curated picks · 3 topics (no new changes on server).");
  EXPECT_EQ(unchanged.toast, "Halvorn catalog is up to date (v7)");
  EXPECT_FALSE(unchanged.toastIsError);
  EXPECT_EQ(unchanged.feedback.steps[0].label, "JSON (h)");
  EXPECT_EQ(unchanged.feedback.steps[1].label, "5 engines");
  EXPECT_EQ(unchanged.feedback.steps[2].label, "2 picks · 3 topics");
  EXPECT_EQ(unchanged.feedback.durationMs, 20);

  result.updated = true;
  // Three engines before and five now give "+2 motor"; the picks stay at 2, so the suffix doesn't
  // mention them.
  const auto updated = SearchActionLogic::syncFinished(result, "h", 11, 20, 3, 2, now, tr);
  EXPECT_EQ(updated.feedback.tone, Tone::success);
  EXPECT_EQ(updated.feedback.headline, "Halvorn kataloğu güncellendi — v7 (+2 motor)");
  EXPECT_EQ(updated.toast, "Halvorn kataloğu güncellendi v7: 5 motor · 2 seçki");
  // An update that leaves both counts equal still reports success, just without a suffix.
  EXPECT_EQ(SearchActionLogic::syncFinished(result, "h", 11, 20, 5, 2, now, en).feedback.headline,
            "Updated to Halvorn catalog v7");
  EXPECT_EQ(SearchActionLogic::syncFinished(result, "h", 11, 20, 5, 2, now, en).feedback.detail,
            "5 search engines · 2 curated picks · 3 topics synced. Custom engines preserved.");

  // `updated` is still true here, so this also shows that an error takes precedence over an
  // update.
  result.meta.lastError = "timed out";
  const auto failed = SearchActionLogic::syncFinished(result, "h", 11, 20, 5, 2, now, en);
  EXPECT_EQ(failed.feedback.tone, Tone::warning);
  EXPECT_EQ(failed.feedback.headline, "Could not reach Halvorn — using local cached catalog (v7)");
  EXPECT_EQ(failed.feedback.detail, "timed out");
  EXPECT_EQ(failed.toast, "Catalog sync failed (timed out) — using cached catalog");
  EXPECT_TRUE(failed.toastIsError);
  EXPECT_EQ(failed.feedback.steps[0].state, State::warning);
  // An empty error brings the tone back to success, but the fetch step stays at warning: the step
  // and the tone treat an empty string differently.
  result.meta.lastError = "";
  const auto emptyError = SearchActionLogic::syncFinished(result, "h", 11, 20, 5, 2, now, en);
  EXPECT_EQ(emptyError.feedback.tone, Tone::success) << "an empty error is no error";
  EXPECT_EQ(emptyError.feedback.steps[0].state, State::warning);
}

}  // namespace
}  // namespace zarn
