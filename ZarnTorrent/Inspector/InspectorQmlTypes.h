#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/InspectorInputState.h"
#include "ZarnTorrent/Common/InspectorPresenter.h"
#include "ZarnTorrent/Common/TelemetryBarPresenter.h"

// The inspector's and the status strip's state objects, made once per view in QML.
namespace zarn::qml {

struct InspectorInputStateForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorInputState)
  QML_NAMED_ELEMENT(InspectorInputState)
};

struct InspectorPresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorPresenter)
  QML_NAMED_ELEMENT(InspectorPresenter)
};

struct TelemetryBarPresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TelemetryBarPresenter)
  QML_NAMED_ELEMENT(TelemetryBarPresenter)
};

}  // namespace zarn::qml
