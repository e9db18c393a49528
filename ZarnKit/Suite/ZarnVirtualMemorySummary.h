#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Suite/ZarnMemoryFigures.h"

namespace zarn {

// One snapshot of the computer's memory as the suite's memory widgets show it:
// the kernel's figures, merged with a fresh status of the memory sibling and
// its extensions (disk pools, sparse disk images, RAM disks, frozen apps).
// Built by ZarnSuiteTelemetryBus::readVirtualMemorySummary; never stored.
//
// Sums saturate at the 64-bit limits (the figures may come from a corrupt
// status file); percentages stay within 0…100.
struct ZarnVirtualMemorySummary {
  ZarnMemoryFigures memory{};
  bool isZarnRAMRunning = false;

  [[nodiscard]] bool isSwapActive() const { return memory.swapUsedBytes > 0 || memory.swapTotalBytes > 0; }
  [[nodiscard]] bool isAnyVirtualMemoryActive() const {
    return memory.hasVirtualDiskExpansion() || memory.swapUsedBytes > 0;
  }
  [[nodiscard]] double physicalUsedPercent() const;
  [[nodiscard]] double swapUsedPercent() const;
  [[nodiscard]] std::int64_t totalZarnRAMVirtualCapacityBytes() const;
  // The larger of swap total and swap used, plus every extension's capacity.
  [[nodiscard]] std::int64_t totalVirtualAllocatedBytes() const;
  // Swap used plus what the extensions occupy; a RAM disk counts as wholly used.
  [[nodiscard]] std::int64_t totalVirtualUsedBytes() const;
  [[nodiscard]] double virtualUsedPercent() const;
  [[nodiscard]] std::int64_t totalEffectiveMemoryCapacityBytes() const;
  [[nodiscard]] std::int64_t totalEffectiveUsedBytes() const;

  // "<used> / <allocated>", or "0 B" with nothing allocated.
  [[nodiscard]] std::string virtualSpaceUsageText() const;
  // A few characters in decimal units: "150G", "2.5G", "300M", "0G".
  [[nodiscard]] std::string compactVirtualUsedToken() const;
  // "Pool …", "vDisk …", "RAMDisk …", "Swap …" joined with " + ", or empty.
  [[nodiscard]] std::string compactBadgeText() const;

  friend bool operator==(const ZarnVirtualMemorySummary&, const ZarnVirtualMemorySummary&) = default;
};

}  // namespace zarn
