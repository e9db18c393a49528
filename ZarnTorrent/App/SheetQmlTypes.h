#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/AddSearchProviderSheetModel.h"
#include "ZarnTorrent/Common/InstallPluginSheetModel.h"

// The sheets' states: each sheet makes its own when it opens and drops it when it closes.
namespace zarn::qml {

struct InstallPluginSheetModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::InstallPluginSheetModel)
  QML_NAMED_ELEMENT(InstallPluginSheetModel)
};

struct AddSearchProviderSheetModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::AddSearchProviderSheetModel)
  QML_NAMED_ELEMENT(AddSearchProviderSheetModel)
};

}  // namespace zarn::qml
