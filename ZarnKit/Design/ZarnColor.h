#pragma once

#include <cstdint>

namespace zarn {

// An sRGB colour with straight (not premultiplied) opacity, components in 0…1.
struct ZarnColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  // Components given as 0…255 bytes, each divided by 255.
  static constexpr ZarnColor rgb(int r, int g, int b, double opacity = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, opacity};
  }
  static constexpr ZarnColor white(double opacity) { return {1, 1, 1, opacity}; }
  static constexpr ZarnColor black(double opacity) { return {0, 0, 0, opacity}; }
  // 0xRRGGBB; the top byte is ignored.
  static constexpr ZarnColor hex(std::uint32_t value, double opacity = 1) {
    return rgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
               static_cast<int>(value & 0xFF), opacity);
  }

  friend constexpr bool operator==(const ZarnColor&, const ZarnColor&) = default;
};

}  // namespace zarn
