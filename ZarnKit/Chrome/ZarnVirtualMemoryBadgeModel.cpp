/*
 * Turns one virtual memory summary into display-ready text, colours and fractions for a header
 * pill and a gauge card. Each make function picks its main tint by a fixed precedence, then fills
 * a plain model in the requested language and returns it by value, keeping nothing between calls.
 * Byte counts pass through one formatter, and ratios computed here are capped before they become
 * text or a bar length. Counts and capacities below 1 select the fallback text or leave a field
 * empty.
 */
#include "ZarnKit/Chrome/ZarnVirtualMemoryBadgeModel.h"

#include "ZarnKit/Chrome/ZarnProgressFill.h"
#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
namespace {

// Violet marks disk expansion in the pill, the card and the pool entry, and cyan marks the pill's
// default and swap in use. Emerald belongs to the virtual disk entry alone.
const ZarnColor kViolet = ZarnColor::rgb(169, 139, 255);
const ZarnColor kCyan = ZarnColor::rgb(56, 232, 255);
const ZarnColor kEmerald = ZarnColor::rgb(71, 230, 193);

std::string bytes(std::int64_t value) { return ZarnByteFormatter::format(value); }

// The separator depends on the text gathered so far, so {"a", "b"} gives "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// used ÷ total as a percentage within 0…100, 0 without a total.
double cappedPercent(std::int64_t used, std::int64_t total) {
  // Stops zero and negative totals before the division.
  if (total < 1) return 0;
  const double percent = static_cast<double>(used) / static_cast<double>(total) * 100;
  // A negative used count ends as 0 here, and the next line caps the other end: 3 of 4 gives 75,
  // while 5 of 4 gives 125 and returns 100.
  if (!(percent > 0)) return 0;
  return percent > 100 ? 100 : percent;
}

// Scales the percentage back to a fraction for roundedPercent and prints 0 when that yields no
// value.
std::string percentText(double percent) { return std::to_string(roundedPercent(percent / 100).value_or(0)); }

}  // namespace

ZarnVirtualMemoryHeaderPillModel ZarnVirtualMemoryHeaderPillModel::make(const ZarnVirtualMemorySummary& summary,
                                                                        ZarnLanguage language) {
  const bool expansion = summary.memory.hasVirtualDiskExpansion();
  ZarnVirtualMemoryHeaderPillModel model;
  // The order of the tests is the precedence: critical pressure beats expansion, and expansion
  // beats warning, so a warning with a disk expansion still shows violet.
  if (summary.memory.pressureLevel == "critical")
    model.tint = ZarnGlassTokens::danger();
  else if (expansion)
    model.tint = kViolet;
  else if (summary.memory.pressureLevel == "warning")
    model.tint = ZarnGlassTokens::warning();
  else
    model.tint = kCyan;
  // The symbol follows expansion alone, so a critical pill can carry either one.
  model.symbol = expansion ? "externaldrive.badge.timemachine" : "memorychip";
  const std::string word = zarnText("VM", "Sanal Bellek", language);
  const std::string badge = summary.compactBadgeText();
  model.title = badge.empty() ? word + " ON" : word + ": " + badge;
  model.tooltip = zarnText("Virtual Memory active — click to open ZarnRAM",
                           "Sanal Bellek aktif — ZarnRAM ile yönetmek için tıklayın", language);
  return model;
}

double ZarnVirtualMemoryGaugeCardModel::gaugeFillWidth(double fraction, double barWidth) {
  return progressFillWidth(fraction, barWidth, 4);
}

ZarnVirtualMemoryGaugeCardModel ZarnVirtualMemoryGaugeCardModel::make(const ZarnVirtualMemorySummary& summary,
                                                                      ZarnLanguage language) {
  auto text = [language](std::string_view en, std::string_view tr) { return zarnText(en, tr, language); };
  const bool expansion = summary.memory.hasVirtualDiskExpansion();
  // Read once because it gates both the effective chip and the virtual gauge's text, which must
  // agree on whether there is any capacity.
  const std::int64_t capacity = summary.totalVirtualAllocatedBytes();

  ZarnVirtualMemoryGaugeCardModel model;
  // The first two tests match the pill's, but the third looks at swap in use where the pill looks
  // at the warning level.
  if (summary.memory.pressureLevel == "critical")
    model.statusColor = ZarnGlassTokens::danger();
  else if (expansion)
    model.statusColor = kViolet;
  else if (summary.memory.swapUsedBytes > 0)
    model.statusColor = kCyan;
  else
    model.statusColor = ZarnGlassTokens::success();

  model.title = text("Virtual Memory & ZarnRAM Pools", "Sanal Bellek & ZarnRAM Havuzları");
  model.stateChip = summary.isAnyVirtualMemoryActive() ? text("ACTIVE", "AÇIK") : text("STANDBY", "HAZIR");
  model.showsLiveChip = summary.isZarnRAMRunning;
  if (capacity >= 1)
    model.effectiveChip = text("Effective: ", "Efektif: ") + bytes(summary.totalEffectiveMemoryCapacityBytes());

  // Text and bar share this number: 6 of 8 units gives 75, shown as "75%" with a fraction of 0.75.
  // The cap at 100 keeps the fraction within 0…1.
  const double physicalPercent = cappedPercent(summary.memory.physicalUsedBytes, summary.memory.physicalTotalBytes);
  model.physical = {text("Physical RAM", "Fiziksel RAM"),
                    bytes(summary.memory.physicalUsedBytes) + " / " + bytes(summary.memory.physicalTotalBytes) + " (" +
                        percentText(physicalPercent) + "%)",
                    physicalPercent / 100};
  // This percentage comes from the summary and not from cappedPercent, so the bar's fraction is
  // clamped separately below.
  const double virtualPercent = summary.virtualUsedPercent();
  model.virtualArea = {text("Virtual RAM Area (Swap + ZarnRAM)", "Sanal RAM Alanı (Swap + ZarnRAM)"),
                       capacity >= 1 ? bytes(summary.totalVirtualUsedBytes()) + " / " + bytes(capacity) + " (" +
                                           percentText(virtualPercent) + "%)"
                                     : text("0 B (Standby)", "0 B (Boşta)"),
                       clampedProgressRatio(virtualPercent / 100)};

  StatPill swap;
  swap.label = summary.memory.swapFileCount < 1 ? "Linux Swap"
                                                : "Linux Swap (" + std::to_string(summary.memory.swapFileCount) + ")";
  swap.value = bytes(summary.memory.swapUsedBytes) + " / " + bytes(summary.memory.swapTotalBytes);
  // Without any swap the detail stays empty. With 1 of 4 units used on encrypted swap it reads
  // "25% • AES-XTS".
  if (summary.memory.swapTotalBytes >= 1)
    swap.detail = percentText(cappedPercent(summary.memory.swapUsedBytes, summary.memory.swapTotalBytes)) + "% • " +
                  (summary.memory.swapEncrypted ? "AES-XTS" : "Plain");
  swap.tint = summary.memory.swapUsedBytes >= 1 ? kCyan : ZarnGlassTokens::textSecondary();

  // A disk extension of the memory sibling: occupied first, offered second.
  auto extension = [&](std::string label, std::int64_t count, std::int64_t actual, std::int64_t offered,
                       const std::vector<std::string>& names, ZarnColor tint) {
    // The count decides both value and tint, while the names are joined whatever the count is.
    return StatPill{std::move(label), count >= 1 ? bytes(actual) + " / " + bytes(offered) : text("Off", "Kapalı"),
                    joined(names), count >= 1 ? tint : ZarnGlassTokens::textMuted()};
  };
  // Occupied and offered bytes have the same type, so swapping these two arguments would compile
  // and silently reverse the text.
  StatPill pools = extension(text("mmap Disk Pools", "Disk Bellek Havuzu"), summary.memory.activeDiskPoolCount,
                             summary.memory.diskPoolActualDiskBytes, summary.memory.diskPoolVirtualBytes,
                             summary.memory.diskPoolNames, kViolet);
  StatPill disk = extension(text("Virtual Disk", "Sanal Disk"), summary.memory.mountedSparseDiskCount,
                            summary.memory.sparseDiskActualBytes, summary.memory.sparseDiskVirtualBytes,
                            summary.memory.sparseDiskNames, kEmerald);

  StatPill ramDisk;
  ramDisk.label = text("RAM-Disk / Frozen", "RAM-Disk / Donuk");
  // A mounted RAM disk takes the value line ahead of frozen apps; with no disk and three frozen
  // apps it reads "3 frozen".
  ramDisk.value = summary.memory.mountedRAMDiskCount >= 1
                      ? bytes(summary.memory.ramDiskTotalBytes)
                      : std::to_string(summary.memory.frozenAppCount) + " " + text("frozen", "donuk");
  // Chosen independently of the value above: reclaimed bytes win, and otherwise the disk names
  // appear, if there are any.
  ramDisk.detail = summary.memory.reclaimedFromFrozenBytes >= 1 ? "↓ " + bytes(summary.memory.reclaimedFromFrozenBytes)
                                                                : joined(summary.memory.ramDiskNames);
  ramDisk.tint = summary.memory.mountedRAMDiskCount >= 1 || summary.memory.frozenAppCount >= 1
                     ? ZarnGlassTokens::warning()
                     : ZarnGlassTokens::textMuted();
  // The list order is the order of the entries in the model.
  model.statPills = {swap, pools, disk, ramDisk};

  model.smartOffloadTitle = text("Smart Offload", "Akıllı RAM Aç");
  if (summary.memory.frozenAppCount >= 1) {
    const std::string count = std::to_string(summary.memory.frozenAppCount);
    model.thawTitle = text("Thaw (" + count + ")", "Uyandır (" + count + ")");
  }
  return model;
}

}  // namespace zarn
