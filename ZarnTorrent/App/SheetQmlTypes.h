#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/AddTorrentSheetModel.h"

// The sheets' states: each sheet makes its own when it opens and drops it when it closes.
namespace zarn::qml {

struct AddTorrentSheetModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::AddTorrentSheetModel)
  QML_NAMED_ELEMENT(AddTorrentSheetModel)
};

struct AddTorrentFileListForeign {
  Q_GADGET
  QML_FOREIGN(zarn::AddTorrentFileList)
  QML_NAMED_ELEMENT(AddTorrentFileList)
  QML_UNCREATABLE("Part of the add sheet")
};

}  // namespace zarn::qml
