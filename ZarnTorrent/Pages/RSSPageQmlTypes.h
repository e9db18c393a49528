#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/RSSPagePresenter.h"

// The RSS page's state and its add-rule form, made by the page.
namespace zarn::qml {

struct RSSPagePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::RSSPagePresenter)
  QML_NAMED_ELEMENT(RSSPagePresenter)
};

struct NewRSSFormStateForeign {
  Q_GADGET
  QML_FOREIGN(zarn::NewRSSFormState)
  QML_NAMED_ELEMENT(NewRSSFormState)
};

}  // namespace zarn::qml
