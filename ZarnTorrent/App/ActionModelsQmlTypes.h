#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/ViewModel/TorrentInspectorActions.h"
#include "ZarnTorrent/ViewModel/TorrentPluginsModel.h"
#include "ZarnTorrent/ViewModel/TorrentRSSModel.h"
#include "ZarnTorrent/ViewModel/TorrentSearchModel.h"

// The view model's inspector, search, plug-in and RSS objects as QML sees them
// (`viewModel.inspector`, `.search`, `.plugins`, `.rss`): made in C++, never in QML.
namespace zarn::qml {

struct TorrentInspectorActionsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentInspectorActions)
  QML_NAMED_ELEMENT(TorrentInspectorActions)
  QML_UNCREATABLE("Part of the view model")
};

struct TorrentSearchModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentSearchModel)
  QML_NAMED_ELEMENT(TorrentSearchModel)
  QML_UNCREATABLE("Part of the view model")
};

struct TorrentPluginsModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentPluginsModel)
  QML_NAMED_ELEMENT(TorrentPluginsModel)
  QML_UNCREATABLE("Part of the view model")
};

struct TorrentRSSModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentRSSModel)
  QML_NAMED_ELEMENT(TorrentRSSModel)
  QML_UNCREATABLE("Part of the view model")
};

}  // namespace zarn::qml
