#pragma once

#include <variant>

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

// What one element of an emblem is painted with: a colour in the normal blend mode, or a
// cut-out that erases the destination under the shape with the given strength (0…1).
class ZarnFlatPaint {
 public:
  struct Cutout {
    double strength = 1;
    friend bool operator==(const Cutout&, const Cutout&) = default;
  };

  static ZarnFlatPaint color(ZarnColor color) { return ZarnFlatPaint(color); }
  static ZarnFlatPaint cutout(double strength) { return ZarnFlatPaint(Cutout{strength}); }

  [[nodiscard]] bool isCutout() const { return std::holds_alternative<Cutout>(value_); }
  // The colour of a colour paint; black with the strength as opacity for a cut-out.
  [[nodiscard]] ZarnColor paintColor() const;
  [[nodiscard]] double cutoutStrength() const { return isCutout() ? std::get<Cutout>(value_).strength : 0; }

  friend bool operator==(const ZarnFlatPaint&, const ZarnFlatPaint&) = default;

 private:
  explicit ZarnFlatPaint(std::variant<ZarnColor, Cutout> value) : value_(value) {}
  std::variant<ZarnColor, Cutout> value_;
};

// Two colours and a style from which every paint of an emblem is derived. White glass is
// translucent white with its details cut out; flat light uses the two colours and paints
// the details near-white instead.
class ZarnEmblemTone {
 public:
  ZarnEmblemTone(ZarnColor primaryColor, ZarnColor accentColor, bool isWhiteGlass)
      : primaryColor_(primaryColor), accentColor_(accentColor), isWhiteGlass_(isWhiteGlass) {}

  static const ZarnEmblemTone& whiteGlass();
  static ZarnEmblemTone flatLight(ZarnColor primary, ZarnColor accent) { return {primary, accent, false}; }

  [[nodiscard]] const ZarnColor& primaryColor() const { return primaryColor_; }
  [[nodiscard]] const ZarnColor& accentColor() const { return accentColor_; }
  [[nodiscard]] bool isWhiteGlass() const { return isWhiteGlass_; }

  [[nodiscard]] ZarnFlatPaint primary() const { return ZarnFlatPaint::color(primaryColor_); }
  [[nodiscard]] ZarnFlatPaint accent() const { return ZarnFlatPaint::color(accentColor_); }
  [[nodiscard]] ZarnFlatPaint mid() const { return primaryAlpha(0.46); }
  [[nodiscard]] ZarnFlatPaint soft() const { return primaryAlpha(isWhiteGlass_ ? 0.16 : 0.11); }
  [[nodiscard]] ZarnFlatPaint stroke() const { return primaryAlpha(isWhiteGlass_ ? 0.42 : 0.28); }
  [[nodiscard]] ZarnFlatPaint onPrimaryAccent() const {
    return isWhiteGlass_ ? ZarnFlatPaint::cutout(0.86) : accent();
  }
  [[nodiscard]] ZarnFlatPaint primaryAlpha(double alpha) const;
  [[nodiscard]] ZarnFlatPaint accentAlpha(double alpha) const;
  // White glass: a cut-out of at least 0.55 (a × 1.15, at most 1); flat light: the
  // near-white detail colour with opacity a, not raised.
  [[nodiscard]] ZarnFlatPaint cutout(double alpha) const;

  // The flat-light detail colour, EEF1F7.
  static constexpr ZarnColor detailColor(double opacity) { return ZarnColor::hex(0xEEF1F7, opacity); }
  // A copy of the colour whose opacity is replaced (not multiplied) by the given one; an
  // opacity outside 0…1 or not a number leaves the colour as it is.
  static ZarnColor replacingOpacity(ZarnColor color, double opacity);

 private:
  ZarnColor primaryColor_;
  ZarnColor accentColor_;
  bool isWhiteGlass_;
};

}  // namespace zarn
