#pragma once

#include <QColor>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"

namespace zarn {

// The program's accent (deepEmerald).
ZarnColor workspaceAccentColour();
QColor workspaceQColor(const ZarnColor& colour);
// A tint with the program's accent.
QColor workspaceQColor(WorkspaceTint tint);

}  // namespace zarn
