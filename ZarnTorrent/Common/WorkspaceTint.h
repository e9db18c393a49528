#pragma once

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

// The colours the workspace's logic names; the views turn them into colours with the
// window's accent.
enum class WorkspaceTint {
  textPrimary, textSecondary, textMuted, accent, warning, success, danger, checkingViolet, uploadBlue
};

// Upload speeds, arrows and series.
inline constexpr ZarnColor workspaceUploadBlue = ZarnColor::rgb(92, 196, 255);
inline constexpr ZarnColor workspaceCheckingViolet = ZarnColor::rgb(169, 139, 255);

// The window's accent (deepEmerald), which every view of the workspace draws with.
ZarnColor workspaceAccentColour();

ZarnColor workspaceTintColor(WorkspaceTint tint, const ZarnColor& accent);

}  // namespace zarn
