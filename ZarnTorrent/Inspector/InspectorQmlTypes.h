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

struct InspectorOverviewValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorOverviewValue)
  QML_VALUE_TYPE(inspectorOverview)
};

struct InspectorStatChipValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorStatChipValue)
  QML_VALUE_TYPE(inspectorStatChip)
};

struct InspectorFilesTabValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorFilesTabValue)
  QML_VALUE_TYPE(inspectorFilesTab)
};

struct InspectorPeersTabValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorPeersTabValue)
  QML_VALUE_TYPE(inspectorPeersTab)
};

struct InspectorTrackersTabValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorTrackersTabValue)
  QML_VALUE_TYPE(inspectorTrackersTab)
};

struct InspectorProtocolPillValueForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InspectorProtocolPillValue)
  QML_VALUE_TYPE(inspectorProtocolPill)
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
