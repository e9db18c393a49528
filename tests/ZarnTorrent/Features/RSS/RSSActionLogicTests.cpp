// The RSS check's feedback: its guards, running steps and outcomes, in both languages.

#include <gtest/gtest.h>

#include "ZarnTorrent/Features/RSS/RSSActionLogic.h"
#include "tests/ZarnTorrent/Common/ActionLogicTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace action_logic_test;

// Checks RSSActionLogic, which turns an RSS check into feedback without running one. checkStart
// decides from the rules whether a scan may begin and gives either a guard's warning or the
// running steps, and checkFinished turns the report into a tone, a headline, steps and a toast.
// The time and language are passed in, so the results are fixed and each text can be compared
// exactly.
TEST(RSSFeedback, GuardsAndRunningSteps) {
  auto rule = [](std::string id, bool enabled) {
    RSSFeedRule r;
    r.id = id;
    r.name = "Feed " + id;
    r.isEnabled = enabled;
    return r;
  };
  // No rules and no enabled rules are separate guards with separate texts. Neither starts a scan.
  const auto none = RSSActionLogic::checkStart({}, now, tr);
  EXPECT_FALSE(none.starts);
  EXPECT_EQ(none.feedback.tone, Tone::warning);
  EXPECT_EQ(none.feedback.headline, "Henüz kayıtlı RSS akışı yok — önce yukarıdan bir RSS adresi ekleyin");
  // A refused check is already over, so its feedback carries an end time. The running feedback
  // further down has none.
  EXPECT_EQ(none.feedback.completedAt, now);
  const auto off = RSSActionLogic::checkStart({rule("a", false), rule("b", false), rule("c", false)}, now, en);
  EXPECT_FALSE(off.starts);
  EXPECT_EQ(off.feedback.headline, "All 3 RSS rules are turned off — enable at least one to scan");
  std::vector<RSSFeedRule> seven;
  // Eight rules with the fourth turned off leave seven active. The gap shows whether counts and
  // positions come from the enabled rules or from the whole list.
  for (int i = 1; i <= 8; ++i) seven.push_back(rule(std::to_string(i), i != 4));
  const auto running = RSSActionLogic::checkStart(seven, now, en);
  EXPECT_TRUE(running.starts);
  EXPECT_EQ(running.feedback.headline, "Scanning 7 active RSS/Atom feed(s) & applying regex rules…");
  EXPECT_EQ(RSSActionLogic::checkStart(seven, now, tr).feedback.headline,
            "7 aktif RSS/Atom akışı taranıyor ve regex kuralları uygulanıyor…");
  // Seven feeds are active, but only the first five get a step. The headline still counts all
  // seven.
  ASSERT_EQ(running.feedback.steps.size(), 5u);
  EXPECT_EQ(running.feedback.steps[0].label, "1/7 Feed 1");
  // Rule 4 is skipped, so the active order is 1, 2, 3, 5, 6 and so on. The fourth step is
  // therefore "Feed 5", and the fifth has the id "6".
  EXPECT_EQ(running.feedback.steps[3].label, "4/7 Feed 5");
  EXPECT_EQ(running.feedback.steps[4].id, "6");
  EXPECT_FALSE(running.feedback.completedAt);
}

TEST(RSSFeedback, CheckOutcomes) {
  RSSFeedItem match{"i1", "Show S01E01", "magnet:?xt=urn:btih:aa", true, std::nullopt, std::nullopt, "Good"};
  struct Case {
    RSSCheckReport report;
    Tone tone;
    const char* english;
    const char* turkish;
    bool errorToast;
  };
  // The third value is the feed's match count, shown as "Good (1)" in its step. The last one is
  // the feed's own duration.
  const RSSFeedCheckOutcome good{"g", "Good", 1, 0, std::nullopt, 12};
  const RSSFeedCheckOutcome bad{"b", "Bad", 0, 0, "HTTP 404", 7};
  // The tone follows from matches and errors together: matches with an error give a warning,
  // errors without matches an error, matches alone a success, and neither leaves it unchanged.
  // Once something was auto-queued, the headline names that count in place of the errors.
  const Case cases[] = {
      {{2, 1, {match}, 0, false, {good, bad}, 30}, Tone::warning, "Scanned 2 feed(s): 1 match(es) (1 error)",
       "2 akış tarandı: 1 eşleşme (1 hata)", false},
      {{1, 0, {}, 0, false, {{"g", "Good", 0, 0, std::nullopt, 3}}, 3}, Tone::unchanged,
       "Scanned 1 feed(s) — 0 matching items right now", "1 akış tarandı — şu an eşleşen yeni öğe yok", false},
      {{1, 0, {match}, 0, false, {good}, 3}, Tone::success, "Scanned 1 feed(s): 1 match(es) (0 error)",
       "1 akış tarandı: 1 eşleşme (0 hata)", false},
      {{1, 0, {match}, 1, false, {good}, 3}, Tone::success, "Scanned 1 feed(s): 1 match(es) · 1 auto-queued",
       "1 akış tarandı: 1 eşleşme · 1 otomatik kuyruğa eklendi", false},
      {{1, 1, {}, 0, false, {bad}, 3}, Tone::error, "Scanned 1 feed(s): 0 match(es) (1 error)",
       "1 akış tarandı: 0 eşleşme (1 hata)", true},
  };
  for (const auto& c : cases) {
    const auto out = RSSActionLogic::checkFinished(c.report, now, en);
    EXPECT_EQ(out.feedback.tone, c.tone) << c.english;
    EXPECT_EQ(out.feedback.headline, c.english);
    EXPECT_EQ(RSSActionLogic::checkFinished(c.report, now, tr).feedback.headline, c.turkish);
    EXPECT_TRUE(out.toast);
    // Only the check that failed with no match at all raises an error toast. The mixed one warns
    // in its banner but toasts normally.
    EXPECT_EQ(out.toastIsError, c.errorToast);
    // The banner shows the report's total, 30 ms in the first case, and not the sum of its feeds,
    // 12 + 7.
    EXPECT_EQ(out.feedback.durationMs, c.report.durationMs);
  }
  // The first case has one feed of each kind, so its steps show both forms: a match count when
  // done, the error text when failed.
  const auto mixed = RSSActionLogic::checkFinished(cases[0].report, now, en).feedback.steps;
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].label, "Good (1)");
  EXPECT_EQ(mixed[0].state, State::done);
  EXPECT_EQ(mixed[1].label, "Bad: HTTP 404");
  EXPECT_EQ(mixed[1].state, State::failed);
  EXPECT_EQ(mixed[1].durationMs, 7);
  // The fifth value marks the scan as blocked by the VPN lock. That outranks the zero counts,
  // which would otherwise read as a scan with no matches, and it gives no toast.
  const auto blocked = RSSActionLogic::checkFinished({0, 0, {}, 0, true, {}, 2}, now, tr);
  EXPECT_FALSE(blocked.toast);
  EXPECT_EQ(blocked.feedback.tone, Tone::warning);
  EXPECT_EQ(blocked.feedback.headline,
            "RSS taraması atlandı — kilitli VPN arayüzü çevrimdışı (Kill-Switch aktif)");
}

}  // namespace
}  // namespace zarn
