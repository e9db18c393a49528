#pragma once

#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"

// The on-demand RSS check's feedback, without Qt.
namespace zarn::RSSActionLogic {

// What pressing "check" shows at once: a finished warning when no rule (or no enabled
// rule) exists, else the running snapshot listing the first five enabled rules.
struct CheckStart {
  ActionFeedbackSnapshot feedback;
  bool starts = false;  // a check runs
};
CheckStart checkStart(const std::vector<RSSFeedRule>& rules, WallTime now, ZarnLanguage language);
// The finished check's snapshot; `toast` tells whether its headline is also shown.
struct CheckOutcome {
  ActionFeedbackSnapshot feedback;
  bool toast = false;
  bool toastIsError = false;
};
CheckOutcome checkFinished(const RSSCheckReport& report, WallTime now, ZarnLanguage language);

}  // namespace zarn::RSSActionLogic
