#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "ZarnTorrent/Common/DiscoverPagePresenter.h"
#include "ZarnTorrent/Common/PluginsPagePresenter.h"

// The Discover and Plug-ins pages' view state, made by the pages themselves.
namespace zarn::qml {

struct DiscoverPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::DiscoverPagePresenter)
  QML_NAMED_ELEMENT(DiscoverPagePresenter)
};

struct PluginsPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::PluginsPagePresenter)
  QML_NAMED_ELEMENT(PluginsPagePresenter)
};

struct DiscoverPageTextsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::DiscoverPageTexts)
  QML_VALUE_TYPE(discoverPageTexts)
};

struct PluginsPageTextsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::PluginsPageTexts)
  QML_VALUE_TYPE(pluginsPageTexts)
};

}  // namespace zarn::qml
