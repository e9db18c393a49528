/*
 * Translates command kinds and execution styles to text and back through two constant tables. A
 * kind's number is the index of its row, so reading its text or style is one array access, while
 * the way back from text is a linear search. The JSON conversions at the end use the same lookups,
 * so the tables alone decide which texts are accepted.
 */
#include "ZarnKit/Suite/ZarnSuiteCommandKind.h"

#include <array>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

using Style = ZarnSuiteCommandExecutionStyle;

struct CommandKindRow {
  // This text goes into the JSON, so changing it makes commands already written under the old text
  // undecodable.
  std::string_view rawValue;
  Style style;
};

// In declaration order of ZarnSuiteCommandKind::Value.
constexpr std::array<CommandKindRow, 26> kRows{{
    {"ramPurge", Style::headlessFeature},
    {"ramOffload", Style::headlessFeature},
    {"ramOpenDashboard", Style::openUI},
    {"ramSmartOffload", Style::headlessFeature},
    {"ramThawAll", Style::headlessFeature},
    {"ramOpenDiskLab", Style::openUI},
    {"pulseQueryLog", Style::headlessFeature},
    {"pulseSnapshot", Style::headlessFeature},
    {"pulseToggleHUD", Style::overlayOrMiniUI},
    {"pulseOpenThermalsPower", Style::openUI},
    {"killQuitApp", Style::headlessFeature},
    {"killFreeze", Style::headlessFeature},
    {"killInspect", Style::headlessFeature},
    {"killAllFrozen", Style::headlessFeature},
    {"killOpenCrosshair", Style::overlayOrMiniUI},
    {"killToggleQuickHUD", Style::overlayOrMiniUI},
    {"killOpenAnalytics24h", Style::openUI},
    {"mixerMute", Style::headlessFeature},
    {"mixerShowMiniMixer", Style::overlayOrMiniUI},
    {"musicPlay", Style::headlessFeature},
    {"musicNextTrack", Style::headlessFeature},
    {"focusSetIntention", Style::headlessFeature},
    {"focusShield", Style::headlessFeature},
    {"focusShowMiniTimer", Style::overlayOrMiniUI},
    {"taskList", Style::headlessFeature},
    {"taskOpenStudio", Style::openUI},
}};

// Searched by content in both directions, so unlike kRows its order carries no meaning.
constexpr std::array<std::pair<Style, std::string_view>, 3> kStyles{{
    {Style::headlessFeature, "headlessFeature"},
    {Style::overlayOrMiniUI, "overlayOrMiniUI"},
    {Style::openUI, "openUI"},
}};

}  // namespace

std::string_view rawValue(ZarnSuiteCommandExecutionStyle style) {
  for (auto& [value, raw] : kStyles)
    if (value == style) return raw;
  // Reached only by a value cast from outside the three styles.
  return {};
}

std::optional<ZarnSuiteCommandExecutionStyle> executionStyleFromRawValue(std::string_view text) {
  for (auto& [value, raw] : kStyles)
    if (raw == text) return value;
  return std::nullopt;
}

const std::vector<ZarnSuiteCommandKind>& ZarnSuiteCommandKind::allCases() {
  // Built once, on the first call, and shared by reference afterwards. The length comes from
  // kRows, so a kind without a row would not be listed.
  static const std::vector<ZarnSuiteCommandKind> cases = [] {
    std::vector<ZarnSuiteCommandKind> all;
    for (std::size_t i = 0; i < kRows.size(); ++i) all.emplace_back(static_cast<Value>(i));
    return all;
  }();
  return cases;
}

// The row's position becomes the value: "pulseToggleHUD" is found at index 8 and yields Value 8.
// Matching is exact, so "pulsetogglehud" gives nullopt.
std::optional<ZarnSuiteCommandKind> ZarnSuiteCommandKind::fromRawValue(std::string_view rawValue) {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].rawValue == rawValue) return ZarnSuiteCommandKind(static_cast<Value>(i));
  return std::nullopt;
}

// Indexes without a bounds check, so a new enumerator needs its row at the same position; a row
// put elsewhere would shift the text and style of the kinds after it.
std::string_view ZarnSuiteCommandKind::rawValue() const { return kRows[value_].rawValue; }

ZarnSuiteCommandExecutionStyle ZarnSuiteCommandKind::executionStyle() const { return kRows[value_].style; }

}  // namespace zarn

void nlohmann::adl_serializer<zarn::ZarnSuiteCommandKind>::to_json(zarn::Json& json,
                                                                   const zarn::ZarnSuiteCommandKind& kind) {
  json = std::string(kind.rawValue());
}

zarn::ZarnSuiteCommandKind nlohmann::adl_serializer<zarn::ZarnSuiteCommandKind>::from_json(const zarn::Json& json) {
  // Tested first so that a number or null raises JSONDecodeError rather than the JSON library's
  // own type error.
  if (!json.is_string()) throw zarn::JSONDecodeError("a command kind must be text");
  auto kind = zarn::ZarnSuiteCommandKind::fromRawValue(json.get<std::string>());
  if (!kind) throw zarn::JSONDecodeError("unknown command kind '" + json.get<std::string>() + "'");
  return *kind;
}
