/*
 * Converts colours to QColor channel by channel; a tint is first resolved to a colour using the
 * accent.
 */
#include "ZarnTorrent/Common/WorkspaceColor.h"

namespace zarn {

QColor workspaceQColor(const ZarnColor& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

QColor workspaceQColor(WorkspaceTint tint) { return workspaceQColor(workspaceTintColor(tint, workspaceAccentColour())); }

}  // namespace zarn
