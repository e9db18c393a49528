/*
 * Keeps the suite's palettes in one constant table and answers every colour query from it. A
 * palette object holds just its case, whose number picks the table row, so copies are cheap and
 * there is no state to guard. Names travel the other way through a search over all cases, which
 * the JSON reader also uses, turning a miss into an exception.
 */
#include "ZarnKit/Design/ZarnProductPalette.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

// The colours are 0xRRGGBB. The fractions in rgbStops repeat the three stops, each byte divided by
// 255 and rounded to three decimals, so edit both together: 0x46 is 70, and 70 / 255 gives 0.275.
struct PaletteInfo {
  std::string_view name;
  std::uint32_t accent;
  std::uint32_t topLeft;
  std::uint32_t middle;
  std::uint32_t bottomRight;
  std::array<ZarnProductPalette::RGB, 3> rgbStops;
};

// In declaration order of the cases.
constexpr std::array<PaletteInfo, 9> kPalettes{{
    {"deepViolet", 0xA98BFF, 0x462A7D, 0x311F59, 0x1D133B,
     {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}}},
    {"deepCrimson", 0xFF6B9D, 0x7A2248, 0x4A1634, 0x240D1D,
     {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}}},
    {"deepAmber", 0xFFA95C, 0x783C1E, 0x4A2515, 0x24130C,
     {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}}},
    {"deepEmerald", 0x47E6C1, 0x156256, 0x103F3D, 0x0B2124,
     {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}}},
    {"deepCobalt", 0x5CC4FF, 0x1D4E89, 0x16335E, 0x0D1C38,
     {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}}},
    {"deepIndigo", 0x7CA4FF, 0x24347A, 0x182356, 0x0D1433,
     {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}}},
    {"deepAbyss", 0x66D9EF, 0x1F4A5C, 0x153445, 0x0C1F2B,
     {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}}},
    {"deepCoral", 0xF472D0, 0x6E1F63, 0x471645, 0x240B26,
     {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}}},
    {"deepCyan", 0x38E8FF, 0x0D5668, 0x0B3A4A, 0x07202B,
     {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}}},
}};

// Indexes by the case's number without a bounds check. A new case needs a row at the same
// position, a larger array size and an entry in allCases().
const PaletteInfo& info(ZarnProductPalette palette) { return kPalettes[static_cast<std::size_t>(palette.value())]; }

}  // namespace

std::string_view ZarnProductPalette::rawValue() const { return info(*this).name; }

std::optional<ZarnProductPalette> ZarnProductPalette::fromRawValue(std::string_view raw) {
  for (auto palette : allCases())
    if (palette.rawValue() == raw) return palette;
  return std::nullopt;
}

const std::array<ZarnProductPalette, 9>& ZarnProductPalette::allCases() {
  static constexpr std::array<ZarnProductPalette, 9> cases{deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt,
                                                           deepIndigo, deepAbyss,   deepCoral, deepCyan};
  return cases;
}

ZarnColor ZarnProductPalette::accentColor() const { return ZarnColor::hex(info(*this).accent); }

ZarnProductPalette::GroundStops ZarnProductPalette::groundStops() const {
  const auto& p = info(*this);
  return {ZarnColor::hex(p.topLeft), ZarnColor::hex(p.middle), ZarnColor::hex(p.bottomRight)};
}

std::array<ZarnProductPalette::RGB, 3> ZarnProductPalette::rgbStops() const { return info(*this).rgbStops; }

Json paletteToJSON(ZarnProductPalette palette) { return std::string(palette.rawValue()); }

// Non-strings and unknown names fall through to the same throw, which quotes the offending value.
// There is no default palette to fall back on.
ZarnProductPalette paletteFromJSON(const Json& json) {
  if (json.is_string())
    if (auto palette = ZarnProductPalette::fromRawValue(json.get_ref<const std::string&>())) return *palette;
  throw JSONDecodeError("Cannot initialize ZarnProductPalette from invalid value " + json.dump());
}

}  // namespace zarn

// Writes the same string that paletteFromJSON accepts, so a palette survives a round trip.
void nlohmann::adl_serializer<zarn::ZarnProductPalette>::to_json(zarn::Json& json, zarn::ZarnProductPalette palette) {
  json = zarn::paletteToJSON(palette);
}
