#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The suite's dark palettes; a program picks one for its accent and window ground.
class ZarnProductPalette {
 public:
  enum class Case : std::uint8_t {
    deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss, deepCoral, deepCyan,
  };
  using enum Case;

  // From the lightest (top left) to the darkest (bottom right).
  struct GroundStops {
    ZarnColor topLeft;
    ZarnColor middle;
    ZarnColor bottomRight;
    friend bool operator==(const GroundStops&, const GroundStops&) = default;
  };
  struct RGB {
    double r, g, b;
    friend bool operator==(const RGB&, const RGB&) = default;
  };

  constexpr ZarnProductPalette(Case value) : value_(value) {}  // NOLINT: palettes convert from their cases
  [[nodiscard]] constexpr Case value() const { return value_; }
  friend constexpr bool operator==(ZarnProductPalette, ZarnProductPalette) = default;

  [[nodiscard]] std::string_view rawValue() const;
  // Exact, case-sensitive case name.
  static std::optional<ZarnProductPalette> fromRawValue(std::string_view raw);
  static const std::array<ZarnProductPalette, 9>& allCases();

  [[nodiscard]] ZarnColor accentColor() const;
  [[nodiscard]] GroundStops groundStops() const;
  // The ground stops as three-decimal literals, for drawing code that wants raw numbers.
  [[nodiscard]] std::array<RGB, 3> rgbStops() const;

 private:
  Case value_;
};

// A JSON string of the case name; anything else throws JSONDecodeError.
Json paletteToJSON(ZarnProductPalette palette);
ZarnProductPalette paletteFromJSON(const Json& json);

}  // namespace zarn

template <>
struct nlohmann::adl_serializer<zarn::ZarnProductPalette> {
  static zarn::ZarnProductPalette from_json(const zarn::Json& json) { return zarn::paletteFromJSON(json); }
  static void to_json(zarn::Json& json, zarn::ZarnProductPalette palette);
};
