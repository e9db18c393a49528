#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/ViewModel/SettingsPagePresenter.h"

// The settings page's state, made by the page.
namespace zarn::qml {

struct SettingsPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::SettingsPagePresenter)
  QML_NAMED_ELEMENT(SettingsPagePresenter)
};

struct SettingsPageViewForeign {
  Q_GADGET
  QML_FOREIGN(zarn::SettingsPageView)
  QML_VALUE_TYPE(settingsPageView)
};

struct SettingsStepperRangeForeign {
  Q_GADGET
  QML_FOREIGN(zarn::SettingsStepperRange)
  QML_VALUE_TYPE(settingsStepperRange)
};

struct SettingsPageTextsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::SettingsPageTexts)
  QML_VALUE_TYPE(settingsPageTexts)
};

}  // namespace zarn::qml
