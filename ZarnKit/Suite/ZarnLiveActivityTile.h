#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"

namespace zarn {

// The small card an app of the suite publishes so siblings can show what it is
// doing now. One tile per app: `id` is the app's raw value.
struct ZarnLiveActivityTile {
  enum class Tone { neutral, active, success, warning, danger };
  static std::string_view toneRawValue(Tone tone);
  // Exactly the five raw values, letter case included.
  static std::optional<Tone> toneFromRawValue(std::string_view text);

  // Progress is raised to 0 when below it or not a number, then lowered to 1;
  // a tile without a symbol takes its app's.
  ZarnLiveActivityTile(ZarnSuiteApp app, Date timestamp, std::int32_t senderPID, std::string titleEN,
                       std::string titleTR, std::string primaryMetric,
                       std::optional<std::string> secondaryMetric, std::optional<double> progress,
                       std::optional<std::string> symbolName, Tone tone, std::int64_t priority);

  ZarnSuiteApp app;
  Date timestamp;
  std::int32_t senderPID;
  std::string titleEN;
  std::string titleTR;
  std::string primaryMetric;
  std::optional<std::string> secondaryMetric;
  std::optional<double> progress;
  std::string symbolName;
  Tone tone;
  std::int64_t priority;

  [[nodiscard]] std::string_view id() const { return app.rawValue(); }
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  // All eleven keys, the two optional ones left out when absent, the date in
  // whole seconds. (A progress that is not finite, set after construction, makes
  // the JSON writer throw: such a tile cannot be published.)
  [[nodiscard]] Json encode() const;
  // Requires the nine other keys and takes every value as it stands (no clamping,
  // no symbol default). Throws JSONDecodeError.
  static ZarnLiveActivityTile decode(const Json& json);

  friend bool operator==(const ZarnLiveActivityTile&, const ZarnLiveActivityTile&) = default;
};

}  // namespace zarn
