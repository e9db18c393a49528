/*
 * Turns the kit's colours and palettes into Qt values that QML can read. The objects hold no state
 * of their own: each getter asks the kit's token or palette type and passes the result through
 * toQColor(). Methods that take a palette name resolve it with paletteNamed(), which has a
 * fallback, while isPalette() reports whether the name is known.
 */
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnKitUI/ZarnQtSupport.h"

#include "ZarnKit/Design/ZarnGlassTokens.h"

namespace zarn {

// Opacity becomes the alpha channel, so translucent tokens stay translucent and blend with
// whatever is drawn below them.
QColor toQColor(const ZarnColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

ZarnProductPalette paletteNamed(const QString& raw) {
  // Because of this fallback, accentColor() and groundStops() give deepEmerald's colours for a
  // misspelt name instead of failing.
  return ZarnProductPalette::fromRawValue(raw.toStdString()).value_or(ZarnProductPalette::deepEmerald);
}

QColor ZarnGlassTokensObject::surface1() const { return toQColor(ZarnGlassTokens::surface1()); }
QColor ZarnGlassTokensObject::surface2() const { return toQColor(ZarnGlassTokens::surface2()); }
QColor ZarnGlassTokensObject::surface3() const { return toQColor(ZarnGlassTokens::surface3()); }
QColor ZarnGlassTokensObject::borderSubtle() const { return toQColor(ZarnGlassTokens::borderSubtle()); }
QColor ZarnGlassTokensObject::borderStrong() const { return toQColor(ZarnGlassTokens::borderStrong()); }
QColor ZarnGlassTokensObject::textPrimary() const { return toQColor(ZarnGlassTokens::textPrimary()); }
QColor ZarnGlassTokensObject::textSecondary() const { return toQColor(ZarnGlassTokens::textSecondary()); }
QColor ZarnGlassTokensObject::textMuted() const { return toQColor(ZarnGlassTokens::textMuted()); }
QColor ZarnGlassTokensObject::success() const { return toQColor(ZarnGlassTokens::success()); }
QColor ZarnGlassTokensObject::warning() const { return toQColor(ZarnGlassTokens::warning()); }
QColor ZarnGlassTokensObject::danger() const { return toQColor(ZarnGlassTokens::danger()); }
QColor ZarnGlassTokensObject::accentViolet() const { return toQColor(ZarnGlassTokens::accentViolet()); }
QColor ZarnGlassTokensObject::accentCyan() const { return toQColor(ZarnGlassTokens::accentCyan()); }

QStringList ZarnProductPaletteObject::allCases() const {
  QStringList names;
  // Keeps the order in which the palette type lists its cases.
  for (auto p : ZarnProductPalette::allCases()) names << toQString(p.rawValue());
  return names;
}

// Asks for the name without the fallback, so a caller can tell an unknown name from deepEmerald.
bool ZarnProductPaletteObject::isPalette(const QString& raw) const {
  return ZarnProductPalette::fromRawValue(raw.toStdString()).has_value();
}

QColor ZarnProductPaletteObject::accentColor(const QString& palette) const {
  return toQColor(paletteNamed(palette).accentColor());
}

QVariantList ZarnProductPaletteObject::groundStops(const QString& palette) const {
  auto stops = paletteNamed(palette).groundStops();
  // Callers pick the stops by position, so this order is part of the contract.
  return {toQColor(stops.topLeft), toQColor(stops.middle), toQColor(stops.bottomRight)};
}

QColor ZarnProductPaletteObject::color(quint32 hex, double opacity) const { return toQColor(ZarnColor::hex(hex, opacity)); }

}  // namespace zarn
