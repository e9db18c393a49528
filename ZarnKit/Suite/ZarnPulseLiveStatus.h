#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The pulse sibling's system-health snapshot, "zarnpulse-live.json". Values are
// stored as given; the scales and the thermal words are the sibling's.
struct ZarnPulseLiveStatus {
  Date timestamp{};
  std::int32_t senderPID = 0;
  double cpuTotalPercent = 0;
  double gpuTotalPercent = 0;
  double memoryUsedPercent = 0;
  std::int64_t swapUsedBytes = 0;
  std::optional<double> cpuTempCelsius{};
  std::optional<double> gpuTempCelsius{};
  std::optional<double> socTempCelsius{};
  std::optional<std::int64_t> fanMaxRPM{};
  std::optional<double> systemWatts{};
  std::int64_t healthScore = 0;
  std::string thermalState{};
  std::optional<std::int64_t> nvmeHealthPercent{};

  // Processor, else system-on-chip, else graphics processor.
  [[nodiscard]] std::optional<double> headlineTempCelsius() const;
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Strict form. Throws JSONDecodeError.
  static ZarnPulseLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnPulseLiveStatus&, const ZarnPulseLiveStatus&) = default;
};

}  // namespace zarn
