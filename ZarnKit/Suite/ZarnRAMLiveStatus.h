#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Suite/ZarnMemoryFigures.h"

namespace zarn {

// The memory sibling's offload run, in progress or just finished.
struct ZarnRAMOffloadLiveProgress {
  // Steps below 1 become 1; the fraction is raised to 0 (also from NaN) and
  // lowered to 1. The step index is kept even past the total.
  ZarnRAMOffloadLiveProgress(Date timestamp, bool isRunning, bool isCompletedSummary, std::int64_t stepIndex,
                             std::int64_t totalSteps, double fractionCompleted, std::string phaseTitleEN,
                             std::string phaseTitleTR, std::string detailEN, std::string detailTR,
                             std::int64_t allocatedBytes, std::int64_t targetBytes,
                             std::vector<std::string> frozenAppNames, std::string livePressure);

  Date timestamp;
  bool isRunning;
  bool isCompletedSummary;
  std::int64_t stepIndex;
  std::int64_t totalSteps;
  double fractionCompleted;
  std::string phaseTitleEN;
  std::string phaseTitleTR;
  std::string detailEN;
  std::string detailTR;
  std::int64_t allocatedBytes;
  std::int64_t targetBytes;
  std::vector<std::string> frozenAppNames;
  std::string livePressure;

  [[nodiscard]] Json encode() const;
  // Every key required; values taken as written, no clamping. Throws JSONDecodeError.
  static ZarnRAMOffloadLiveProgress decode(const Json& json);

  friend bool operator==(const ZarnRAMOffloadLiveProgress&, const ZarnRAMOffloadLiveProgress&) = default;
};

// What the memory sibling sees and does, "zarnram-live.json". Stored as given.
struct ZarnRAMLiveStatus {
  Date timestamp{};
  std::int32_t senderPID = 0;
  ZarnMemoryFigures memory{};
  double usedPercent = 0;
  std::int64_t healthScore = 0;
  std::optional<ZarnRAMOffloadLiveProgress> offloadProgress{};

  // Saturating sums.
  [[nodiscard]] std::int64_t totalVirtualPoolCapacityBytes() const;
  [[nodiscard]] std::int64_t totalVirtualDiskActualBytes() const;
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Every key but offloadProgress required. Throws JSONDecodeError.
  static ZarnRAMLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnRAMLiveStatus&, const ZarnRAMLiveStatus&) = default;
};

}  // namespace zarn
