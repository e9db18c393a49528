#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ZarnTorrent/Common/ActionFeedback.h"

namespace zarn {

// One step of a long action as its chip shows it.
struct ActionFeedbackStepValue {
  Q_GADGET
  QML_VALUE_TYPE(actionFeedbackStepValue)
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  // An ActionFeedbackKinds::StepState.
  Q_PROPERTY(int state MEMBER state CONSTANT)
  Q_PROPERTY(QString durationText MEMBER durationText CONSTANT)

 public:
  QString id;
  QString label;
  int state = 0;
  QString durationText;
};

// A long action's snapshot as a banner binds it; `present` is false for none.
struct ActionFeedbackValue {
  Q_GADGET
  QML_VALUE_TYPE(actionFeedbackValue)
  Q_PROPERTY(bool present MEMBER present CONSTANT)
  // An ActionFeedbackKinds::Tone.
  Q_PROPERTY(int tone MEMBER tone CONSTANT)
  Q_PROPERTY(QString headline MEMBER headline CONSTANT)
  Q_PROPERTY(QString detail MEMBER detail CONSTANT)
  Q_PROPERTY(QList<zarn::ActionFeedbackStepValue> steps MEMBER steps CONSTANT)
  // Empty until the action finished.
  Q_PROPERTY(QString durationText MEMBER durationText CONSTANT)
  // The local time it finished, "HH:mm:ss"; empty until then.
  Q_PROPERTY(QString completedAt MEMBER completedAt CONSTANT)

 public:
  bool present = false;
  int tone = 0;
  QString headline;
  QString detail;
  QList<ActionFeedbackStepValue> steps;
  QString durationText;
  QString completedAt;
};

// The feedback kinds for QML.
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

  // Not present for none.
  static ActionFeedbackValue toValue(const std::optional<ActionFeedbackSnapshot>& snapshot);
  Q_INVOKABLE static QString formattedDuration(qint64 milliseconds);
};

}  // namespace zarn
