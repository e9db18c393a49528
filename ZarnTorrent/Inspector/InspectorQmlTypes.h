#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/TelemetryBarPresenter.h"

// The status strip's state object, made once per view in QML.
namespace zarn::qml {

struct TelemetryBarPresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TelemetryBarPresenter)
  QML_NAMED_ELEMENT(TelemetryBarPresenter)
};

struct TelemetryIndicatorValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TelemetryIndicatorValue)
  QML_VALUE_TYPE(telemetryIndicator)
};

struct TelemetryIndicatorsValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TelemetryIndicatorsValue)
  QML_VALUE_TYPE(telemetryIndicators)
};

}  // namespace zarn::qml
