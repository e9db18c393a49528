#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ZarnKit/Chrome/ZarnUnifiedTitlebarMetrics.h"

namespace zarn {

// Where the desktop's "double click on a title bar" setting is read from: returns
// the raw value, or nothing when the desktop keeps none.
using ZarnTitlebarDoubleClickSource = std::function<std::optional<std::string>()>;

namespace ZarnTitlebarDoubleClick {

// The desktop's setting as `gsettings` prints it (the window-manager preferences'
// "action-double-click-titlebar"); nothing when the tool, the schema or the key is
// missing, or the tool does not answer within two seconds.
std::optional<std::string> readDesktopSetting();

// The source every window-drag area asks (the desktop's, unless replaced). An empty
// function puts the desktop's back.
void setSource(ZarnTitlebarDoubleClickSource source);

// Asked afresh at every double click, so a changed setting applies at once.
ZarnTitlebarDoubleClickAction current();

}  // namespace ZarnTitlebarDoubleClick

}  // namespace zarn
