#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/SettingsPagePresenter.h"

// The settings page's state, made by the page.
namespace zarn::qml {

struct SettingsPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::SettingsPagePresenter)
  QML_NAMED_ELEMENT(SettingsPagePresenter)
};

}  // namespace zarn::qml
