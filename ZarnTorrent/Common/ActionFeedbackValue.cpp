/*
 * Converts an action's snapshot into the plain values QML binds, building a fresh copy on each
 * call. Optional texts that are unset become empty strings, and enums become numbers that QML
 * compares with the kinds' own enums.
 */
#include "ZarnTorrent/Common/ActionFeedbackValue.h"

#include <QDateTime>

namespace zarn {

// The enum casts below need both sides in the same order; a value inserted before the last on one
// side alone stops the build.
static_assert(static_cast<int>(ActionFeedbackKinds::Tone::Error) == static_cast<int>(ActionFeedbackTone::error));
static_assert(static_cast<int>(ActionFeedbackKinds::StepState::Failed) == static_cast<int>(ActionStepState::failed));

ActionFeedbackValue ActionFeedbackKinds::toValue(const std::optional<ActionFeedbackSnapshot>& snapshot) {
  if (!snapshot) return {};
  ActionFeedbackValue value;
  value.present = true;
  value.tone = static_cast<int>(snapshot->tone);
  value.headline = QString::fromStdString(snapshot->headline);
  value.detail = snapshot->detail ? QString::fromStdString(*snapshot->detail) : QString();
  for (const auto& step : snapshot->steps) {
    value.steps.append({QString::fromStdString(step.id), QString::fromStdString(step.label),
                        static_cast<int>(step.state),
                        step.durationMs ? formattedDuration(*step.durationMs) : QString()});
  }
  value.durationText = snapshot->durationMs ? formattedDuration(*snapshot->durationMs) : QString();
  // The stored instant is cut to milliseconds since the epoch, then shown in the machine's time
  // zone.
  if (snapshot->completedAt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot->completedAt->time_since_epoch());
    value.completedAt = QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime().toString("HH:mm:ss");
  }
  return value;
}

QString ActionFeedbackKinds::formattedDuration(qint64 milliseconds) {
  return QString::fromStdString(ActionFeedbackSnapshot::formattedDuration(milliseconds));
}

}  // namespace zarn
