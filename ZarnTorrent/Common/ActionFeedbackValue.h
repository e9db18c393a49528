#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ZarnTorrent/Common/ActionFeedback.h"

namespace zarn {

// The feedback kinds for QML, and a snapshot as the map a banner binds: tone, headline,
// detail, steps (id, label, state, durationMs, durationText), durationText, completedAt.
class ActionFeedbackKinds : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ActionFeedback)
  QML_UNCREATABLE("Kinds only")
  // Tone and StepState share value names (Running, Warning): QML reaches them only through
  // their enum's name, so the same names never meet at the type's level.
  Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

 public:
  enum class Tone { Running, Success, Unchanged, Warning, Error };
  Q_ENUM(Tone)
  enum class StepState { Running, Done, Warning, Failed };
  Q_ENUM(StepState)

  // Empty for none.
  static QVariantMap toMap(const std::optional<ActionFeedbackSnapshot>& snapshot);
  Q_INVOKABLE static QString formattedDuration(qint64 milliseconds);
};

}  // namespace zarn
