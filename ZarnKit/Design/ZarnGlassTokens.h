#pragma once

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

// The glass colours every palette shares. Each is built once, on its first read.
namespace ZarnGlassTokens {
const ZarnColor& surface1();
const ZarnColor& surface2();
const ZarnColor& surface3();
const ZarnColor& borderSubtle();
const ZarnColor& borderStrong();
const ZarnColor& textPrimary();
const ZarnColor& textSecondary();
const ZarnColor& textMuted();
const ZarnColor& success();
const ZarnColor& warning();
const ZarnColor& danger();
const ZarnColor& accentViolet();
const ZarnColor& accentCyan();
}  // namespace ZarnGlassTokens

}  // namespace zarn
