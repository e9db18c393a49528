/*
 * Turns one offload progress record into finished display values for the banner. The accent is
 * picked from outcome and pressure, the texts are built in the asked language, and four step pills
 * are derived from the record's step index. Fractions go through the shared progress helpers,
 * which absorb NaN and out-of-range values; the width of the fill is worked out separately, once
 * the bar's size is known.
 */
#include "ZarnKit/Chrome/ZarnOffloadProgressBannerModel.h"

#include <array>

#include "ZarnKit/Chrome/ZarnProgressFill.h"
#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
namespace {

constexpr double kMinimumFill = 6;

struct Step {
  std::string_view en;
  std::string_view tr;
};
constexpr std::array<Step, 4> kSteps{{
    {"1. Measure RAM", "1. Bellek Ölçümü"},
    {"2. Freeze Idle Apps", "2. Pasifleri Dondur"},
    {"3. Swap Wave", "3. Swap Dalgası"},
    {"4. Release & Verify", "4. İade & Sonuç"},
}};

// Completion outranks pressure: a finished run is drawn as a success even if its record still says
// "critical". Any other pressure text, the empty one included, gets the violet.
ZarnColor accentOf(const ZarnRAMOffloadLiveProgress& progress) {
  if (progress.isCompletedSummary) return ZarnGlassTokens::success();
  if (progress.livePressure == "critical") return ZarnGlassTokens::danger();
  if (progress.livePressure == "warning") return ZarnGlassTokens::warning();
  return ZarnColor::rgb(169, 139, 255);
}

}  // namespace

double ZarnOffloadProgressBannerModel::fillWidth(double fraction, double barWidth) {
  return progressFillWidth(fraction, barWidth, kMinimumFill);
}

ZarnOffloadProgressBannerModel ZarnOffloadProgressBannerModel::make(const ZarnRAMOffloadLiveProgress& progress,
                                                                    ZarnLanguage language) {
  ZarnOffloadProgressBannerModel model;
  model.accentColor = accentOf(progress);
  model.isRunning = progress.isRunning;
  const std::string steps = std::to_string(progress.stepIndex) + "/" + std::to_string(progress.totalSteps);
  model.badgeText = progress.isCompletedSummary ? zarnText("DONE", "TAMAMLANDI", language)
                                                : zarnText("STEP " + steps, "ADIM " + steps, language);
  model.phaseTitle = zarnText(progress.phaseTitleEN, progress.phaseTitleTR, language);
  if (progress.isRunning && progress.targetBytes > 0)
    model.bytesText =
        ZarnByteFormatter::format(progress.allocatedBytes) + " / " + ZarnByteFormatter::format(progress.targetBytes);
  if (auto percent = roundedPercent(progress.fractionCompleted)) model.percentText = std::to_string(*percent) + "%";
  model.fillRatio = clampedProgressRatio(progress.fractionCompleted);
  model.detail = zarnText(progress.detailEN, progress.detailTR, language);

  // Pill numbers count from 1 like the record's step index, table slots from 0. With step 3
  // running, pills 1 and 2 are done, 3 is active and 4 is pending; a step index above 4 marks all
  // four done.
  for (int index = 1; index <= static_cast<int>(kSteps.size()); ++index) {
    StepPill pill;
    pill.index = index;
    pill.title = zarnText(kSteps[index - 1].en, kSteps[index - 1].tr, language);
    pill.done = progress.isCompletedSummary || index < progress.stepIndex;
    pill.active = progress.isRunning && index == progress.stepIndex;
    // Done is tested before active here and in the next two choices, so a completed summary still
    // flagged as running keeps the finished look.
    pill.colour = pill.done ? ZarnGlassTokens::success() : pill.active ? model.accentColor : ZarnGlassTokens::textMuted();
    pill.symbol = pill.done ? "checkmark.circle.fill" : pill.active ? "bolt.circle.fill" : "circle";
    pill.fillOpacity = pill.active ? 0.22 : pill.done ? 0.14 : 0.06;
    pill.semibold = pill.done || pill.active;
    model.stepPills.push_back(std::move(pill));
  }
  return model;
}

}  // namespace zarn
