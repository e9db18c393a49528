/*
 * Registers existing C++ classes with QML through small wrapper structs that hold no data.
 * QML_FOREIGN points each registration at the real class, so the wrappers themselves are not what
 * QML works with. Object types get a capitalised element name and value types a lowercase one, as
 * QML requires.
 */
#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/ViewModel/ActionFeedbackValue.h"
#include "ZarnTorrent/ViewModel/TorrentIntake.h"
#include "ZarnTorrent/ViewModel/TorrentSettingsModel.h"
#include "ZarnTorrent/ViewModel/TorrentTransferList.h"
#include "ZarnTorrent/ViewModel/TorrentViewModel.h"

// The view models as the program's QML sees them: made in C++, never in QML.
namespace zarn::qml {

// Uncreatable, yet its enums can still be read through the name ActionFeedback.
struct ActionFeedbackForeign {
  Q_GADGET
  QML_FOREIGN(zarn::ActionFeedbackKinds)
  QML_NAMED_ELEMENT(ActionFeedback)
  QML_UNCREATABLE("Kinds only")
};

struct ActionFeedbackValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::ActionFeedbackValue)
  QML_VALUE_TYPE(actionFeedbackValue)
};

struct ActionFeedbackStepValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::ActionFeedbackStepValue)
  QML_VALUE_TYPE(actionFeedbackStepValue)
};

// QML can name this type and use an instance it is given; trying to create one fails with the
// quoted text as the reason.
struct TorrentViewModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentViewModel)
  QML_NAMED_ELEMENT(TorrentViewModel)
  QML_UNCREATABLE("Made by the program")
};

struct TorrentTransferListForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentTransferList)
  QML_NAMED_ELEMENT(TorrentTransferList)
  QML_UNCREATABLE("Part of the view model")
};

struct TorrentIntakeForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentIntake)
  QML_NAMED_ELEMENT(TorrentIntake)
  QML_UNCREATABLE("Part of the view model")
};

struct TorrentSettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentSettingsModel)
  QML_NAMED_ELEMENT(TorrentSettingsModel)
  QML_UNCREATABLE("Part of the view model")
};

}  // namespace zarn::qml
