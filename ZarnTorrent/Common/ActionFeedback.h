#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Time.h"

namespace zarn {

// The outcome of a long action: `running` while in flight, `unchanged` when it finished
// and found nothing to change.
enum class ActionFeedbackTone { running, success, unchanged, warning, error };
enum class ActionStepState { running, done, warning, failed };

struct ActionStepRecord {
  std::string id;  // unique within its snapshot
  std::string label;
  ActionStepState state = ActionStepState::running;
  std::optional<std::int64_t> durationMs;
  friend bool operator==(const ActionStepRecord&, const ActionStepRecord&) = default;
};

// A long action's steps and outcome, held in memory only.
struct ActionFeedbackSnapshot {
  ActionFeedbackTone tone = ActionFeedbackTone::running;
  std::string headline;
  std::optional<std::string> detail;
  std::vector<ActionStepRecord> steps;
  std::optional<std::int64_t> durationMs;
  std::optional<WallTime> completedAt;
  friend bool operator==(const ActionFeedbackSnapshot&, const ActionFeedbackSnapshot&) = default;

  // "999 ms" up to 999 (negative values too), else seconds with one decimal ("61.2 s").
  static std::string formattedDuration(std::int64_t milliseconds);
};

// A long action's duration: whole milliseconds, the fraction dropped, never below 1.
constexpr std::int64_t elapsedMsAtLeastOne(std::chrono::nanoseconds elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 1 ? 1 : ms;
}

}  // namespace zarn
