#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Suite/ZarnVirtualMemorySummary.h"

namespace zarn {

// The header pill: the virtual memory in play at a glance.
struct ZarnVirtualMemoryHeaderPillModel {
  ZarnColor tint;
  std::string symbol;
  // "VM: Pool 4.00 GB + Swap 1.20 GB", or "VM ON".
  std::string title;
  std::string tooltip;

  static ZarnVirtualMemoryHeaderPillModel make(const ZarnVirtualMemorySummary& summary, ZarnLanguage language);
};

// The gauge card: badges, two gauges and four stat pills of one summary.
struct ZarnVirtualMemoryGaugeCardModel {
  struct Gauge {
    std::string title;
    std::string valueText;
    // Clamped to 0…1.
    double fraction = 0;
  };
  struct StatPill {
    std::string label;
    std::string value;
    std::string detail;
    ZarnColor tint;
  };

  ZarnColor statusColor;
  std::string title;
  // "ACTIVE" or "STANDBY".
  std::string stateChip;
  bool showsLiveChip = false;
  // "Effective: <bytes>" when any virtual capacity exists.
  std::string effectiveChip;
  Gauge physical;
  Gauge virtualArea;
  std::vector<StatPill> statPills;
  // "Thaw (<n>)" when apps are frozen; empty otherwise.
  std::string thawTitle;
  std::string smartOffloadTitle;

  // The gauge fill: at least 4 points for any positive fraction.
  static double gaugeFillWidth(double fraction, double barWidth);

  static ZarnVirtualMemoryGaugeCardModel make(const ZarnVirtualMemorySummary& summary, ZarnLanguage language);
};

}  // namespace zarn
