/*
 * Builds the carousel's labels from a transfer item or the overview, without keeping state. An
 * empty string means there is nothing to show, and callers have to expect it from thirdFigure()
 * and leftChip().
 */
#include "ZarnTorrent/Features/Shell/RemainingTransfersPanelTexts.h"

#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

// Without metadata the remaining byte count is not used at all, and the placeholder is the same in
// both languages.
std::string RemainingTransfersPanelTexts::remainingLabel(const RemainingTransferItem& item, ZarnLanguage language) {
  if (!item.hasMetadata) return "Metadata\u2026";
  return zarnText("Left: ", "Kalan: ", language) + ZarnByteFormatter::format(item.remainingBytes);
}

// An estimate wins over the speed even when both are known; a speed of zero yields the empty
// string.
std::string RemainingTransfersPanelTexts::thirdFigure(const RemainingTransferItem& item) {
  if (item.etaSeconds) return "ETA " + ZarnByteFormatter::formatDuration(*item.etaSeconds);
  if (item.downloadSpeedBytesPerSec > 0) return ZarnByteFormatter::formatRate(item.downloadSpeedBytesPerSec);
  return {};
}

// Takes a fraction, not a percentage: 0.425 gives "42.5%". Rounding can reach the end early, as
// 0.9996 gives "100.0%".
std::string RemainingTransfersPanelTexts::percentText(double progress) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", progress * 100);
  return text;
}

// The count is left out too when the target is unknown, so the chip disappears as a whole.
std::string RemainingTransfersPanelTexts::leftChip(const RemainingTransfersOverview& overview, ZarnLanguage language) {
  if (overview.totalTargetBytes < 1) return {};
  const std::string count = std::to_string(overview.totalCount());
  const std::string bytes = ZarnByteFormatter::format(overview.totalRemainingBytes);
  return zarnText(count + " left · " + bytes, count + " kalan · " + bytes, language);
}

// The index starts at zero, so 1 of 3 reads "2/3". It is not checked here; pass a clamped one, and
// a count of at least one.
std::string RemainingTransfersPanelTexts::counter(std::int64_t activeIndex, std::int64_t count) {
  return std::to_string(activeIndex + 1) + "/" + std::to_string(count);
}

std::string RemainingTransfersPanelTexts::iconSymbol(const RemainingTransferItem& item) {
  return item.isActivelyTransferring() ? "arrow.down.circle.fill" : "pause.circle.fill";
}

std::string RemainingTransfersPanelTexts::slideHelp(ZarnLanguage language) {
  return zarnText("Click to inspect this download in the queue", "Kuyrukta bu indirmeye gitmek için tıklayın", language);
}
std::string RemainingTransfersPanelTexts::previousHelp(ZarnLanguage language) {
  return zarnText("Previous remaining download", "Önceki kalan indirme", language);
}
std::string RemainingTransfersPanelTexts::nextHelp(ZarnLanguage language) {
  return zarnText("Next remaining download", "Sonraki kalan indirme", language);
}

}  // namespace zarn
