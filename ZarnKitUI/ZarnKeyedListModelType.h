#pragma once

// QML_FOREIGN names its type through qqml.h's private resolver.
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn::qml {

// Lists published by view models and kit states, named for QML's type checks.
struct KeyedListModelForeign {
  Q_GADGET
  QML_FOREIGN(zarn::KeyedListModel)
  QML_NAMED_ELEMENT(KeyedListModel)
  QML_UNCREATABLE("Published by a view model")
};

}  // namespace zarn::qml
