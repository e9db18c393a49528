#include "ZarnTorrent/Common/ActionFeedbackValue.h"

#include <QDateTime>
#include <QVariantList>

namespace zarn {

static_assert(static_cast<int>(ActionFeedbackKinds::Tone::Error) == static_cast<int>(ActionFeedbackTone::error));
static_assert(static_cast<int>(ActionFeedbackKinds::StepState::Failed) == static_cast<int>(ActionStepState::failed));

QVariantMap ActionFeedbackKinds::toMap(const std::optional<ActionFeedbackSnapshot>& snapshot) {
  if (!snapshot) return {};
  QVariantList steps;
  for (const auto& step : snapshot->steps) {
    steps.append(QVariantMap{
        {"id", QString::fromStdString(step.id)},
        {"label", QString::fromStdString(step.label)},
        {"state", static_cast<int>(step.state)},
        {"durationText", step.durationMs ? formattedDuration(*step.durationMs) : QString()},
    });
  }
  QVariantMap map{
      {"tone", static_cast<int>(snapshot->tone)},
      {"headline", QString::fromStdString(snapshot->headline)},
      {"detail", snapshot->detail ? QString::fromStdString(*snapshot->detail) : QString()},
      {"steps", steps},
      {"durationText", snapshot->durationMs ? formattedDuration(*snapshot->durationMs) : QString()},
  };
  if (snapshot->completedAt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot->completedAt->time_since_epoch());
    map.insert("completedAt", QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime().toString("HH:mm:ss"));
  } else {
    map.insert("completedAt", QString());
  }
  return map;
}

QString ActionFeedbackKinds::formattedDuration(qint64 milliseconds) {
  return QString::fromStdString(ActionFeedbackSnapshot::formattedDuration(milliseconds));
}

}  // namespace zarn
