#pragma once

#include <QColor>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"

namespace zarn {

QColor workspaceQColor(const ZarnColor& colour);
// A tint with the program's accent.
QColor workspaceQColor(WorkspaceTint tint);

}  // namespace zarn
