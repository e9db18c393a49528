/*
 * Defines the shared glass colours as accessor functions, each stamped out by one macro around its
 * own static. The surfaces, borders and texts are white at differing opacity, while the status
 * colours are opaque. The two accents are read from the product palettes, so editing those palette
 * accents changes these tokens too.
 */
#include "ZarnKit/Design/ZarnGlassTokens.h"

#include "ZarnKit/Design/ZarnProductPalette.h"

namespace zarn::ZarnGlassTokens {

// Function-local statics: built once, thread-safe, on the first read.
#define ZARN_TOKEN(name, value)     \
  const ZarnColor& name() {         \
    static const ZarnColor c{value}; \
    return c;                       \
  }

ZARN_TOKEN(surface1, ZarnColor::white(0.06))
ZARN_TOKEN(surface2, ZarnColor::white(0.10))
ZARN_TOKEN(surface3, ZarnColor::white(0.16))
ZARN_TOKEN(borderSubtle, ZarnColor::white(0.14))
ZARN_TOKEN(borderStrong, ZarnColor::white(0.28))
ZARN_TOKEN(textPrimary, ZarnColor::white(0.96))
ZARN_TOKEN(textSecondary, ZarnColor::white(0.80))
ZARN_TOKEN(textMuted, ZarnColor::white(0.70))
ZARN_TOKEN(success, ZarnColor::rgb(62, 230, 168))
ZARN_TOKEN(warning, ZarnColor::rgb(255, 184, 77))
ZARN_TOKEN(danger, ZarnColor::rgb(255, 139, 157))
ZARN_TOKEN(accentViolet, ZarnProductPalette(ZarnProductPalette::deepViolet).accentColor())
ZARN_TOKEN(accentCyan, ZarnProductPalette(ZarnProductPalette::deepCyan).accentColor())

#undef ZARN_TOKEN

}  // namespace zarn::ZarnGlassTokens
