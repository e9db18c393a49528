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

}  // namespace zarn::qml
