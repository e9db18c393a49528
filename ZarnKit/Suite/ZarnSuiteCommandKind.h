#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// How the command bus carries a kind out.
enum class ZarnSuiteCommandExecutionStyle {
  // A background feature: the target's command-line program when there is a
  // form for it and an executable, else the running target app.
  headlessFeature,
  // An overlay or small panel of the target app: never brought to the front.
  overlayOrMiniUI,
  // A window of the target app: brought to the front when the sender asks.
  openUI,
};
std::string_view rawValue(ZarnSuiteCommandExecutionStyle style);
// Exactly the three raw values, letter case included.
std::optional<ZarnSuiteCommandExecutionStyle> executionStyleFromRawValue(std::string_view text);

// What one suite app asks another to do. The raw value is the target's short
// name in lower case followed by the action ("ramPurge"); the kinds of one app
// are adjacent. None addresses the torrent app.
class ZarnSuiteCommandKind {
 public:
  enum Value : std::uint8_t {
    ramPurge,
    ramOffload,
    ramOpenDashboard,
    ramSmartOffload,
    ramThawAll,
    ramOpenDiskLab,
    pulseQueryLog,
    pulseSnapshot,
    pulseToggleHUD,
    pulseOpenThermalsPower,
    killQuitApp,
    killFreeze,
    killInspect,
    killAllFrozen,
    killOpenCrosshair,
    killToggleQuickHUD,
    killOpenAnalytics24h,
    mixerMute,
    mixerShowMiniMixer,
    musicPlay,
    musicNextTrack,
    focusSetIntention,
    focusShield,
    focusShowMiniTimer,
    taskList,
    taskOpenStudio,
  };

  constexpr ZarnSuiteCommandKind(Value value) : value_(value) {}  // NOLINT: used like the enumeration it is
  constexpr operator Value() const { return value_; }             // NOLINT

  // Declaration order.
  static const std::vector<ZarnSuiteCommandKind>& allCases();
  static std::optional<ZarnSuiteCommandKind> fromRawValue(std::string_view rawValue);

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] ZarnSuiteCommandExecutionStyle executionStyle() const;
  [[nodiscard]] bool isHeadlessFeature() const {
    return executionStyle() == ZarnSuiteCommandExecutionStyle::headlessFeature;
  }

 private:
  Value value_;
};

}  // namespace zarn

// Encoded as the raw value; decoding refuses any other text.
template <>
struct nlohmann::adl_serializer<zarn::ZarnSuiteCommandKind> {
  static void to_json(zarn::Json& json, const zarn::ZarnSuiteCommandKind& kind);
  static zarn::ZarnSuiteCommandKind from_json(const zarn::Json& json);
};
