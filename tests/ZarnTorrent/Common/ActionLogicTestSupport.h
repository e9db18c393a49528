#pragma once

// What the action-logic tests of every feature compare feedback with.

#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/ActionFeedback.h"

namespace zarn::action_logic_test {

using Tone = ActionFeedbackTone;
using State = ActionStepState;
inline const auto en = ZarnLanguage::en;
inline const auto tr = ZarnLanguage::tr;
// The clock's wall time in every case: the feedback's completion time is compared with it.
inline const WallTime now{std::chrono::seconds(1'800'000'000)};

inline std::vector<std::string> stepIDs(const ActionFeedbackSnapshot& s) {
  std::vector<std::string> ids;
  for (const auto& step : s.steps) ids.push_back(step.id);
  return ids;
}

}  // namespace zarn::action_logic_test
