/*
 * Resolves the workspace's tint names to colours: text and state tints come from the glass tokens,
 * the violet and blue from the header's constants, and the accent from the caller.
 */
#include "ZarnTorrent/Common/WorkspaceTint.h"

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Design/ZarnProductPalette.h"

namespace zarn {

ZarnColor workspaceAccentColour() { return ZarnProductPalette(ZarnProductPalette::deepEmerald).accentColor(); }

ZarnColor workspaceTintColor(WorkspaceTint tint, const ZarnColor& accent) {
  switch (tint) {
    case WorkspaceTint::textPrimary: return ZarnGlassTokens::textPrimary();
    case WorkspaceTint::textSecondary: return ZarnGlassTokens::textSecondary();
    case WorkspaceTint::textMuted: return ZarnGlassTokens::textMuted();
    case WorkspaceTint::accent: return accent;
    case WorkspaceTint::warning: return ZarnGlassTokens::warning();
    case WorkspaceTint::success: return ZarnGlassTokens::success();
    case WorkspaceTint::danger: return ZarnGlassTokens::danger();
    case WorkspaceTint::checkingViolet: return workspaceCheckingViolet;
    case WorkspaceTint::uploadBlue: return workspaceUploadBlue;
  }
  // Reached only for a value outside the listed cases, which then takes the caller's accent.
  return accent;
}

}  // namespace zarn
