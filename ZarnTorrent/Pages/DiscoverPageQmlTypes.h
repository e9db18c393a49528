#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "ZarnTorrent/Common/PluginsPagePresenter.h"

// The Plug-ins page's view state, made by the page itself.
namespace zarn::qml {

struct PluginsPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::PluginsPagePresenter)
  QML_NAMED_ELEMENT(PluginsPagePresenter)
};

struct PluginsPageTextsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::PluginsPageTexts)
  QML_VALUE_TYPE(pluginsPageTexts)
};

}  // namespace zarn::qml
