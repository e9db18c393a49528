/*
 * Turns the state of an RSS check into the feedback shown for it, as pure functions over the rules
 * or the report, the time and the language. checkStart runs before the check: it either refuses
 * with a finished warning or returns a running snapshot and starts = true. checkFinished runs once
 * the report is in and picks tone, headline, steps and toast from its counts. Nothing is stored
 * between the two, so the second snapshot replaces the first as a whole.
 */
#include "ZarnTorrent/Features/RSS/RSSActionLogic.h"

#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::RSSActionLogic {
namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

// Sets completedAt at once, because no check follows that could finish this snapshot later. The
// running snapshot in checkStart leaves it unset.
ActionFeedbackSnapshot finishedWarning(std::string headline, WallTime now) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::warning;
  s.headline = std::move(headline);
  s.completedAt = now;
  return s;
}

}  // namespace

CheckStart checkStart(const std::vector<RSSFeedRule>& rules, WallTime now, ZarnLanguage language) {
  if (rules.empty()) {
    return {finishedWarning(zarnText("No RSS feeds configured yet — add a feed URL above first",
                                     "Henüz kayıtlı RSS akışı yok — önce yukarıdan bir RSS adresi ekleyin", language),
                            now),
            false};
  }
  // Pointers into the caller's rules, valid because the vector outlives the call and is not
  // changed in it.
  std::vector<const RSSFeedRule*> enabled;
  for (const auto& rule : rules) {
    if (rule.isEnabled) enabled.push_back(&rule);
  }
  if (enabled.empty()) {
    const auto count = n(static_cast<std::int64_t>(rules.size()));
    return {finishedWarning(zarnText("All " + count + " RSS rules are turned off — enable at least one to scan",
                                     "Tüm " + count + " RSS kuralı kapalı — taramak için en az birini etkinleştirin",
                                     language),
                            now),
            false};
  }
  const auto k = n(static_cast<std::int64_t>(enabled.size()));
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = zarnText("Scanning " + k + " active RSS/Atom feed(s) & applying regex rules\u2026",
                        k + " aktif RSS/Atom akışı taranıyor ve regex kuralları uygulanıyor\u2026", language);
  // Only the steps stop at five; k still counts every enabled rule. With 7 enabled rules the
  // labels run from "1/7" to "5/7".
  for (std::size_t i = 0; i < enabled.size() && i < 5; ++i) {
    s.steps.push_back({enabled[i]->id, std::to_string(i + 1) + "/" + k + " " + enabled[i]->name,
                       ActionStepState::running, std::nullopt});
  }
  return {std::move(s), true};
}

CheckOutcome checkFinished(const RSSCheckReport& report, WallTime now, ZarnLanguage language) {
  CheckOutcome out;
  auto& s = out.feedback;
  s.durationMs = report.durationMs;
  s.completedAt = now;
  // A blocked scan ends here with no steps and toast still false, so its headline appears in the
  // snapshot alone.
  if (report.blockedByVPN) {
    s.tone = ActionFeedbackTone::warning;
    s.headline = zarnText("RSS scan skipped — bound VPN interface is offline (Kill-Switch active)",
                          "RSS taraması atlandı — kilitli VPN arayüzü çevrimdışı (Kill-Switch aktif)", language);
    return out;
  }
  // Every outcome gets a step here, without the limit of five that checkStart has.
  for (const auto& outcome : report.outcomes) {
    if (outcome.errorMessage) {
      s.steps.push_back({outcome.id, outcome.feedName + ": " + *outcome.errorMessage, ActionStepState::failed,
                         outcome.durationMs});
    } else {
      s.steps.push_back({outcome.id, outcome.feedName + " (" + n(outcome.matchedCount) + ")", ActionStepState::done,
                         outcome.durationMs});
    }
  }
  const auto c = report.feedsChecked;
  const auto m = static_cast<std::int64_t>(report.matchedItems.size());
  const auto f = report.feedsFailed;
  const auto a = report.autoDownloadedCount;
  // With no failure the matches decide between success and unchanged. Otherwise the share of
  // failures decides: 3 of 3 failed is an error, 1 of 3 a warning, however many items matched.
  if (f < 1) {
    s.tone = m > 0 ? ActionFeedbackTone::success : ActionFeedbackTone::unchanged;
  } else {
    s.tone = f == c ? ActionFeedbackTone::error : ActionFeedbackTone::warning;
  }
  // This wording needs both counts at zero. With 3 feeds, 1 failure and no match, the next branch
  // runs and reports "0 match(es) (1 error)".
  if (f == 0 && m == 0) {
    s.headline = zarnText("Scanned " + n(c) + " feed(s) — 0 matching items right now",
                          n(c) + " akış tarandı — şu an eşleşen yeni öğe yok", language);
  } else if (a < 1) {
    s.headline = zarnText("Scanned " + n(c) + " feed(s): " + n(m) + " match(es) (" + n(f) + " error)",
                          n(c) + " akış tarandı: " + n(m) + " eşleşme (" + n(f) + " hata)", language);
  } else {
    s.headline = zarnText("Scanned " + n(c) + " feed(s): " + n(m) + " match(es) · " + n(a) + " auto-queued",
                          n(c) + " akış tarandı: " + n(m) + " eşleşme · " + n(a) + " otomatik kuyruğa eklendi",
                          language);
  }
  out.toast = true;
  // Only the tone error, when all checked feeds failed, makes the toast an error; a partial
  // failure toasts as an ordinary message.
  out.toastIsError = s.tone == ActionFeedbackTone::error;
  return out;
}

}  // namespace zarn::RSSActionLogic
