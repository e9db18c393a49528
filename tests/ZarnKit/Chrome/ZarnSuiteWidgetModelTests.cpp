/*
 * Checks the models that turn status records into the text, colours and bar widths of the widgets:
 * the offload progress banner, the virtual memory header pill and gauge card, and the row of quick
 * action chips. The tests build a record, pass it to a static function, mostly together with a
 * language, and compare the finished fields. Two helpers supply plain records, so that a test sets
 * little beyond the values it is about.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ZarnKit/Chrome/ZarnOffloadProgressBannerModel.h"
#include "ZarnKit/Chrome/ZarnSuiteQuickActions.h"
#include "ZarnKit/Chrome/ZarnVirtualMemoryBadgeModel.h"
#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using L = ZarnLanguage;
// Violet is the banner's normal accent and the tint of an active disk pool. Cyan is the resting
// colour of the header pill, and the card's colour when swap is in use without a pool.
const ZarnColor kWidgetViolet = ZarnColor::rgb(169, 139, 255);
const ZarnColor kWidgetCyan = ZarnColor::rgb(56, 232, 255);
constexpr double kWidgetNaN = std::numeric_limits<double>::quiet_NaN();

// Decoded as a status file holds it: no clamping.
ZarnRAMOffloadLiveProgress offloadProgress(bool running, bool completed, std::int64_t step, double fraction,
                                    std::string pressure = "normal", std::int64_t target = 0) {
  // These records have 4 steps and 1.5 GB moved so far. The empty string is the Turkish detail,
  // which the language fallback check relies on.
  auto record = ZarnRAMOffloadLiveProgress(Date{}, running, completed, step, 4, 0, "Swap Wave", "Swap Dalgası",
                                           "Pushing pages", "", 1'500'000'000, target, {}, std::move(pressure));
  // Set after construction so that values such as -3 or NaN stand in the record as given.
  record.fractionCompleted = fraction;
  return record;
}

TEST(ZarnOffloadProgressBannerModelTest, AccentFollowsOutcomeThenPressure) {
  struct Case {
    bool completed;
    std::string pressure;
    ZarnColor accent;
  };
  // Completion beats pressure, so the first row expects the success colour although memory is
  // critical. Levels are matched exactly: "Critical" with a capital counts as no pressure and
  // leaves the accent violet.
  for (const Case& c : {Case{true, "critical", ZarnGlassTokens::success()}, Case{false, "critical", ZarnGlassTokens::danger()},
                        Case{false, "warning", ZarnGlassTokens::warning()}, Case{false, "Critical", kWidgetViolet},
                        Case{false, "normal", kWidgetViolet}, Case{false, "", kWidgetViolet}}) {
    EXPECT_EQ(ZarnOffloadProgressBannerModel::make(offloadProgress(true, c.completed, 2, 0.5, c.pressure), L::en).accentColor,
              c.accent)
        << c.pressure << " completed " << c.completed;
  }
}

TEST(ZarnOffloadProgressBannerModelTest, PercentFillAndHostileFractions) {
  struct Case {
    double fraction;
    std::string percent;
    double fillOn300;
  };
  // Text and bar can differ for the same fraction: 0.004 rounds to 0% yet fills 6 points, because
  // 0.004 * 300 = 1.2 is raised to the minimum. An exact 0 fills nothing. NaN gives an empty text
  // and no fill, while infinity counts as full.
  for (const Case& c : {Case{0.004, "0%", 6}, Case{0, "0%", 0}, Case{0.125, "13%", 37.5}, Case{1, "100%", 300},
                        Case{1.7, "100%", 300}, Case{-3, "0%", 0}, Case{kWidgetNaN, "", 0},
                        Case{std::numeric_limits<double>::infinity(), "100%", 300}, Case{1e300, "100%", 300}}) {
    auto model = ZarnOffloadProgressBannerModel::make(offloadProgress(true, false, 1, c.fraction), L::en);
    EXPECT_EQ(model.percentText, c.percent) << c.fraction;
    EXPECT_EQ(ZarnOffloadProgressBannerModel::fillWidth(c.fraction, 300), c.fillOn300) << c.fraction;
  }
}

TEST(ZarnOffloadProgressBannerModelTest, BadgeBytesDetailAndSteps) {
  auto running = ZarnOffloadProgressBannerModel::make(offloadProgress(true, false, 3, 0.5, "normal", 4'000'000'000), L::en);
  EXPECT_EQ(running.badgeText, "STEP 3/4");
  EXPECT_EQ(running.bytesText, "1.50 GB / 4.00 GB");
  EXPECT_EQ(running.detail, "Pushing pages");
  std::vector<std::pair<bool, bool>> states;
  for (const auto& pill : running.stepPills) states.emplace_back(pill.done, pill.active);
  // At step 3 of 4 the earlier steps are done, the current one is active but not yet done, and the
  // last is neither. A pill's index is one less than its step number.
  EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {false, true}, {false, false}}));
  EXPECT_EQ(running.stepPills[2].symbol, "bolt.circle.fill");
  EXPECT_EQ(running.stepPills[2].colour, kWidgetViolet);
  EXPECT_EQ(running.stepPills[0].fillOpacity, 0.14);
  EXPECT_EQ(running.stepPills[3].colour, ZarnGlassTokens::textMuted());
  EXPECT_FALSE(running.stepPills[3].semibold);

  // Turkish with an empty Turkish detail falls back to English.
  auto turkish = ZarnOffloadProgressBannerModel::make(offloadProgress(true, false, 3, 0.5, "normal", 0), L::tr);
  EXPECT_EQ(turkish.badgeText, "ADIM 3/4");
  EXPECT_EQ(turkish.phaseTitle, "Swap Dalgası");
  EXPECT_EQ(turkish.detail, "Pushing pages");
  EXPECT_EQ(turkish.bytesText, "");  // no target
  EXPECT_EQ(turkish.stepPills[3].title, "4. İade & Sonuç");

  auto done = ZarnOffloadProgressBannerModel::make(offloadProgress(false, true, 4, 1), L::tr);
  EXPECT_EQ(done.badgeText, "TAMAMLANDI");
  for (const auto& pill : done.stepPills) EXPECT_TRUE(pill.done);
  // The target is 9 here, so the empty bytes text cannot be put down to a missing target: the run
  // is over. The accent still follows the pressure.
  auto stopped = ZarnOffloadProgressBannerModel::make(offloadProgress(false, false, 2, 0.3, "warning", 9), L::en);
  EXPECT_EQ(stopped.bytesText, "");
  EXPECT_EQ(stopped.accentColor, ZarnGlassTokens::warning());
}

// Only the pressure level is set. The byte and app counts keep their defaults, which the standby
// test expects to read as zero.
ZarnVirtualMemorySummary blankSummary() {
  ZarnVirtualMemorySummary s;
  s.memory.pressureLevel = "normal";
  return s;
}

TEST(ZarnVirtualMemoryHeaderPillModelTest, TintSymbolAndTitle) {
  struct Case {
    std::string what;
    ZarnVirtualMemorySummary summary;
    L language;
    ZarnColor tint;
    std::string symbol;
    std::string title;
  };
  auto swapOnly = blankSummary();
  swapOnly.memory.swapTotalBytes = 2'150'000'000;
  // Copied from swapOnly, so the swap total is still set. The pool rows thereby show that the
  // title prefers the pool to swap.
  auto pool = swapOnly;
  pool.memory.activeDiskPoolCount = 1;
  pool.memory.diskPoolVirtualBytes = 4'000'000'000;
  auto poolCritical = pool;
  poolCritical.memory.pressureLevel = "critical";
  auto poolWarning = pool;
  poolWarning.memory.pressureLevel = "warning";
  auto warning = blankSummary();
  warning.memory.pressureLevel = "warning";
  auto otherCase = blankSummary();
  otherCase.memory.pressureLevel = "Critical";
  // Tint goes by critical pressure, then pool, then warning, then cyan, which is why a pool under
  // warning stays violet. The symbol depends on the pool and keeps its disk form under critical
  // pressure. A swap total is enough for the swap title, even with nothing used.
  const Case cases[] = {
      {"nothing", blankSummary(), L::en, kWidgetCyan, "memorychip", "VM ON"},
      {"swap total only", swapOnly, L::en, kWidgetCyan, "memorychip", "VM: Swap 0 B / 2.15 GB"},
      {"pool", pool, L::en, kWidgetViolet, "externaldrive.badge.timemachine", "VM: Pool 4.00 GB"},
      {"pool under critical", poolCritical, L::en, ZarnGlassTokens::danger(), "externaldrive.badge.timemachine",
       "VM: Pool 4.00 GB"},
      {"pool under warning", poolWarning, L::en, kWidgetViolet, "externaldrive.badge.timemachine", "VM: Pool 4.00 GB"},
      {"warning", warning, L::en, ZarnGlassTokens::warning(), "memorychip", "VM ON"},
      {"other letter case", otherCase, L::en, kWidgetCyan, "memorychip", "VM ON"},
      {"Turkish", blankSummary(), L::tr, kWidgetCyan, "memorychip", "Sanal Bellek ON"},
  };
  for (const auto& c : cases) {
    auto model = ZarnVirtualMemoryHeaderPillModel::make(c.summary, c.language);
    EXPECT_EQ(model.tint, c.tint) << c.what;
    EXPECT_EQ(model.symbol, c.symbol) << c.what;
    EXPECT_EQ(model.title, c.title) << c.what;
  }
  EXPECT_EQ(ZarnVirtualMemoryHeaderPillModel::make(blankSummary(), L::en).tooltip,
            "Virtual Memory active — click to open ZarnRAM");
}

TEST(ZarnVirtualMemoryGaugeCardModelTest, StandbyCard) {
  auto model = ZarnVirtualMemoryGaugeCardModel::make(blankSummary(), L::en);
  EXPECT_EQ(model.statusColor, ZarnGlassTokens::success());
  EXPECT_EQ(model.stateChip, "STANDBY");
  EXPECT_FALSE(model.showsLiveChip);
  EXPECT_EQ(model.effectiveChip, "");
  // The physical total is 0 here, so this also covers the percentage when there is nothing to
  // divide by.
  EXPECT_EQ(model.physical.valueText, "0 B / 0 B (0%)");
  EXPECT_EQ(model.virtualArea.valueText, "0 B (Standby)");
  EXPECT_EQ(model.virtualArea.fraction, 0);
  // The lines below index four pills, so a wrong count has to stop the test first.
  ASSERT_EQ(model.statPills.size(), 4U);
  EXPECT_EQ(model.statPills[0].label, "Linux Swap");
  EXPECT_EQ(model.statPills[0].value, "0 B / 0 B");
  EXPECT_EQ(model.statPills[0].detail, "");
  EXPECT_EQ(model.statPills[0].tint, ZarnGlassTokens::textSecondary());
  EXPECT_EQ(model.statPills[1].value, "Off");
  EXPECT_EQ(model.statPills[2].label, "Virtual Disk");
  EXPECT_EQ(model.statPills[2].value, "Off");
  EXPECT_EQ(model.statPills[3].value, "0 frozen");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(model.statPills[i].tint, ZarnGlassTokens::textMuted());
  EXPECT_EQ(model.thawTitle, "");
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::make(blankSummary(), L::tr).statPills[2].label, "Sanal Disk");
}

TEST(ZarnVirtualMemoryGaugeCardModelTest, ActiveCardColoursAndFigures) {
  auto s = blankSummary();
  s.memory.physicalTotalBytes = 16'000'000'000;
  s.memory.physicalUsedBytes = 12'100'000'000;
  s.memory.swapTotalBytes = 1'000'000'000;
  s.memory.swapUsedBytes = 1'500'000'000;  // more used than the total: capacity counts the used
  s.memory.swapFileCount = 3;
  s.memory.swapEncrypted = true;
  auto swapOnly = ZarnVirtualMemoryGaugeCardModel::make(s, L::en);
  EXPECT_EQ(swapOnly.statusColor, kWidgetCyan);
  EXPECT_EQ(swapOnly.stateChip, "ACTIVE");
  // Swap capacity is the larger of total and used, here 1.5 GB, so the sum is 16 + 1.5 = 17.5 GB.
  EXPECT_EQ(swapOnly.effectiveChip, "Effective: 17.50 GB");
  EXPECT_EQ(swapOnly.physical.valueText, "12.10 GB / 16.00 GB (76%)");
  EXPECT_DOUBLE_EQ(swapOnly.physical.fraction, 0.75625);
  EXPECT_EQ(swapOnly.statPills[0].label, "Linux Swap (3)");
  EXPECT_EQ(swapOnly.statPills[0].detail, "100% • AES-XTS");
  EXPECT_EQ(swapOnly.statPills[0].tint, kWidgetCyan);

  // The same summary is changed step by step from here on, so the swap figures above still apply
  // and the order of the blocks matters.
  s.memory.activeDiskPoolCount = 2;
  s.memory.diskPoolVirtualBytes = 8'000'000'000;
  s.memory.diskPoolActualDiskBytes = 2'000'000'000;
  s.memory.diskPoolNames = {"a", "b"};
  s.memory.frozenAppCount = 3;
  s.memory.reclaimedFromFrozenBytes = 700'000'000;
  s.memory.ramDiskNames = {"ignored"};
  s.isZarnRAMRunning = true;
  s.memory.pressureLevel = "warning";  // the card has no warning colour
  auto pooled = ZarnVirtualMemoryGaugeCardModel::make(s, L::en);
  EXPECT_EQ(pooled.statusColor, kWidgetViolet);
  EXPECT_TRUE(pooled.showsLiveChip);
  // Disk space really taken against the virtual size on offer.
  EXPECT_EQ(pooled.statPills[1].value, "2.00 GB / 8.00 GB");
  EXPECT_EQ(pooled.statPills[1].detail, "a, b");
  EXPECT_EQ(pooled.statPills[3].value, "3 frozen");
  EXPECT_EQ(pooled.statPills[3].detail, "↓ 700.0 MB");
  EXPECT_EQ(pooled.statPills[3].tint, ZarnGlassTokens::warning());
  EXPECT_EQ(pooled.thawTitle, "Thaw (3)");
  s.memory.pressureLevel = "critical";
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::make(s, L::en).statusColor, ZarnGlassTokens::danger());
  s.memory.pressureLevel = "normal";
  // With no pool and no used swap the card returns to the success colour, although the swap total
  // and the pool's virtual bytes are still set. The status thus goes by swap in use and the pool
  // count, and a warning does not change it, unlike in the header pill.
  s.memory.swapUsedBytes = 0;
  s.memory.activeDiskPoolCount = 0;
  s.memory.pressureLevel = "warning";
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::make(s, L::en).statusColor, ZarnGlassTokens::success());

  // 0.001 * 200 = 0.2 is raised to 4 points; 0 draws nothing and 1.5 stops at the full 200.
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::gaugeFillWidth(0.001, 200), 4);
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::gaugeFillWidth(1.5, 200), 200);
  EXPECT_EQ(ZarnVirtualMemoryGaugeCardModel::gaugeFillWidth(0, 200), 0);
}

// Numbers are kept in chip order, so comparing the lists checks the order as well as the
// selection.
std::vector<int> chipNumbers(const std::vector<ZarnSuiteQuickAction>& chips) {
  std::vector<int> out;
  for (const auto& chip : chips) out.push_back(chip.number);
  return out;
}

TEST(ZarnSuiteQuickActionsTest, ChipSets) {
  auto all = [](ZarnSuiteApp) { return true; };
  ZarnVirtualMemorySummary frozen;
  frozen.memory.frozenAppCount = 3;
  ZarnKillLiveStatus problems;
  problems.problematicCount = 2;
  struct Case {
    std::string what;
    ZarnSuiteApp host;
    std::function<bool(ZarnSuiteApp)> offered;
    std::optional<ZarnVirtualMemorySummary> vm;
    std::optional<ZarnKillLiveStatus> kill;
    bool compact;
    std::vector<int> chips;
  };
  // Several filters act together. The host's own chips are left out, so ZarnRAM loses 1 to 3; apps
  // that the offered callback rejects lose theirs; compact drops 3, 7 and 9. Chip 2 is also
  // missing when there is no memory summary. In the last row Pulse keeps 8 alone, since 9 goes
  // with compact.
  const Case cases[] = {
      {"all, full", ZarnSuiteApp::zarnTorrent, all, frozen, problems, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"no summaries", ZarnSuiteApp::zarnTorrent, all, std::nullopt, std::nullopt, false, {1, 3, 4, 5, 6, 7, 8, 9}},
      {"compact", ZarnSuiteApp::zarnTorrent, all, frozen, problems, true, {1, 2, 4, 5, 6, 8}},
      {"host RAM", ZarnSuiteApp::zarnRAM, all, frozen, problems, false, {4, 5, 6, 7, 8, 9}},
      {"host Kill, others absent", ZarnSuiteApp::zarnKill, [](ZarnSuiteApp) { return false; }, frozen, problems, false,
       {}},
      {"only Pulse", ZarnSuiteApp::zarnTorrent, [](ZarnSuiteApp a) { return a == ZarnSuiteApp::zarnPulse; }, frozen,
       problems, true, {8}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chipNumbers(ZarnSuiteQuickActions::chips(c.host, c.offered, c.vm, c.kill, L::en, c.compact)), c.chips)
        << c.what;

  auto chips = ZarnSuiteQuickActions::chips(ZarnSuiteApp::zarnTorrent, all, frozen, problems, L::en, false);
  // Index 1 is chip 2 and index 3 is chip 4. Both titles carry a count, but only the second chip
  // is emphasised.
  EXPECT_EQ(chips[1].title, "Thaw Apps (3)");
  EXPECT_FALSE(chips[1].emphasized);
  EXPECT_EQ(chips[1].tint, ZarnGlassTokens::warning());
  EXPECT_EQ(chips[3].title, "Kill Frozen (2)");
  EXPECT_TRUE(chips[3].emphasized);
  for (const auto& chip : chips) {
    // Both flags have to agree with what the command kind says about itself.
    EXPECT_EQ(chip.headless, chip.kind.isHeadlessFeature()) << chip.title;
    EXPECT_EQ(chip.bringToFront, chip.kind.executionStyle() == ZarnSuiteCommandExecutionStyle::openUI) << chip.title;
  }
  auto plain = ZarnSuiteQuickActions::chips(ZarnSuiteApp::zarnTorrent, all, std::nullopt, ZarnKillLiveStatus{}, L::tr,
                                            false);
  // Without a memory summary chip 2 is gone and the later ones move up: index 2 is now chip 4 and
  // index 6 is chip 8. A default kill status keeps chip 4 but drops its count and emphasis.
  EXPECT_EQ(plain[2].title, "Donmuşları Öldür");
  EXPECT_FALSE(plain[2].emphasized);
  EXPECT_EQ(plain.back().helpText, "ZarnPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç");
  EXPECT_EQ(plain[6].title, "Pulse HUD");
}

TEST(ZarnSuiteQuickActionsTest, OutcomeMessages) {
  auto chips = ZarnSuiteQuickActions::chips(ZarnSuiteApp::zarnTorrent, [](ZarnSuiteApp) { return true; }, std::nullopt,
                                            std::nullopt, L::en, false);
  const auto& killFrozen = chips[2];
  // The index holds because the missing memory summary removes chip 2. The assertion stops the
  // test if the order changes, as the messages below depend on this command.
  ASSERT_EQ(killFrozen.kind, ZarnSuiteCommandKind::killAllFrozen);
  // A summary from the command is shown as it stands, for success and failure alike. The built-in
  // text fills in when the summary is empty.
  ZarnSuiteCommandResult ok{.succeeded = true};
  EXPECT_EQ(ZarnSuiteQuickActions::headlessMessage(ok, killFrozen, L::en), "Sent Kill All Frozen command to ZarnKill");
  ok.summary = "Killed 2 apps";
  EXPECT_EQ(ZarnSuiteQuickActions::headlessMessage(ok, killFrozen, L::en), "Killed 2 apps");
  ZarnSuiteCommandResult failed{.succeeded = false};
  EXPECT_EQ(ZarnSuiteQuickActions::headlessMessage(failed, killFrozen, L::en), "ZarnKill CLI is unavailable");
  EXPECT_EQ(ZarnSuiteQuickActions::headlessMessage(failed, killFrozen, L::tr), "ZarnKill CLI bulunamadı");
  failed.summary = "permission denied";
  EXPECT_EQ(ZarnSuiteQuickActions::headlessMessage(failed, killFrozen, L::en), "permission denied");
  // For a command file the flag alone picks the text. Failure reports that the app is not
  // installed, whereas a headless failure without a summary names the command line tool.
  EXPECT_EQ(ZarnSuiteQuickActions::commandFileMessage(true, chips[3], L::en), "ZarnKill window targeter activated");
  EXPECT_EQ(ZarnSuiteQuickActions::commandFileMessage(false, chips[3], L::en), "ZarnKill is not installed");
  EXPECT_EQ(ZarnSuiteQuickActions::commandFileMessage(false, chips.back(), L::tr), "ZarnPulse kurulu değil");
}

}  // namespace
}  // namespace zarn
