/*
 * Derives the paints of an emblem from a tone's two colours and its style, as plain colours or as
 * cut-outs.
 */
#include "ZarnKit/Design/Emblems/ZarnEmblemTone.h"

#include <cmath>

namespace zarn {

ZarnColor ZarnFlatPaint::paintColor() const {
  // Only the opacity of this black counts when erasing.
  if (const auto* cut = std::get_if<Cutout>(&value_)) return ZarnColor::black(cut->strength);
  return std::get<ZarnColor>(value_);
}

const ZarnEmblemTone& ZarnEmblemTone::whiteGlass() {
  static const ZarnEmblemTone tone(ZarnColor::white(0.98), ZarnColor::white(0.72), true);
  return tone;
}

ZarnColor ZarnEmblemTone::replacingOpacity(ZarnColor color, double opacity) {
  // Written as a negation so that NaN, which fails both comparisons, is rejected too.
  if (!(opacity >= 0 && opacity <= 1)) return color;
  color.opacity = opacity;
  return color;
}

ZarnFlatPaint ZarnEmblemTone::primaryAlpha(double alpha) const {
  return ZarnFlatPaint::color(replacingOpacity(primaryColor_, alpha));
}

ZarnFlatPaint ZarnEmblemTone::accentAlpha(double alpha) const {
  return ZarnFlatPaint::color(replacingOpacity(accentColor_, alpha));
}

// In white glass 0.4 gives 0.46 and is raised to 0.55, while 0.9 gives 1.035 and is capped at 1.
ZarnFlatPaint ZarnEmblemTone::cutout(double alpha) const {
  // fmax/fmin drop a NaN operand, so NaN lands on the floor.
  if (isWhiteGlass_) return ZarnFlatPaint::cutout(std::fmin(std::fmax(alpha * 1.15, 0.55), 1.0));
  return ZarnFlatPaint::color(replacingOpacity(detailColor(1), alpha));
}

}  // namespace zarn
