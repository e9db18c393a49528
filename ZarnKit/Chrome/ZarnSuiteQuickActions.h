#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Suite/ZarnKillLiveStatus.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"
#include "ZarnKit/Suite/ZarnSuiteCommandKind.h"
#include "ZarnKit/Suite/ZarnSuiteCommandResult.h"
#include "ZarnKit/Suite/ZarnVirtualMemorySummary.h"

namespace zarn {

// One chip of the quick-actions strip: a command to one sibling app.
struct ZarnSuiteQuickAction {
  // 1…9, the chip's place in the full strip.
  int number = 0;
  ZarnSuiteCommandKind kind = ZarnSuiteCommandKind::ramPurge;
  ZarnSuiteApp target = ZarnSuiteApp::zarnRAM;
  // Background command (waits for the sibling's command line), else a command file.
  bool headless = false;
  bool bringToFront = false;
  std::string title;
  std::string helpText;
  std::string symbol;
  ZarnColor tint;
  bool emphasized = false;
  std::string successMessage;
};

// The strip's chips and the messages of their outcomes.
namespace ZarnSuiteQuickActions {

// The memory, process and sensor siblings, in the strip's order.
const std::vector<ZarnSuiteApp>& siblings();
// Not the host, and its command line or its desktop entry is found (probed afresh).
bool isOffered(ZarnSuiteApp sibling, ZarnSuiteApp currentApp);

// The chips to show: each offered sibling's group in order; in compact form the
// window-opening chips are left out.
std::vector<ZarnSuiteQuickAction> chips(ZarnSuiteApp currentApp, const std::function<bool(ZarnSuiteApp)>& offered,
                                        const std::optional<ZarnVirtualMemorySummary>& vmSummary,
                                        const std::optional<ZarnKillLiveStatus>& killStatus, ZarnLanguage language,
                                        bool compact);

// The full strip's chip with this number (1…9), titles without counts; none for another number.
std::optional<ZarnSuiteQuickAction> action(int number, ZarnLanguage language);

// The one line a background command's outcome gives the host.
std::string headlessMessage(const ZarnSuiteCommandResult& result, const ZarnSuiteQuickAction& chip,
                            ZarnLanguage language);
// The one line a command file's delivery gives the host.
std::string commandFileMessage(bool delivered, const ZarnSuiteQuickAction& chip, ZarnLanguage language);

}  // namespace ZarnSuiteQuickActions

}  // namespace zarn
