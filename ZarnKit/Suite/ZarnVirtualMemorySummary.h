#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// One snapshot of the computer's memory as the suite's memory widgets show it:
// the kernel's figures, merged with a fresh status of the memory sibling and
// its extensions (disk pools, sparse disk images, RAM disks, frozen apps).
// Built by ZarnSuiteTelemetryBus::readVirtualMemorySummary; never stored.
//
// Sums saturate at the 64-bit limits (the figures may come from a corrupt
// status file); percentages stay within 0…100.
struct ZarnVirtualMemorySummary {
  std::int64_t physicalTotalBytes = 0;
  std::int64_t physicalUsedBytes = 0;
  std::int64_t compressedBytes = 0;
  std::int64_t swapTotalBytes = 0;
  std::int64_t swapUsedBytes = 0;
  std::int64_t swapFileCount = 0;
  bool swapEncrypted = false;
  std::string pressureLevel{};
  bool isZarnRAMRunning = false;
  std::int64_t activeDiskPoolCount = 0;
  std::int64_t diskPoolVirtualBytes = 0;
  std::int64_t diskPoolActualDiskBytes = 0;
  std::vector<std::string> diskPoolNames{};
  std::int64_t mountedSparseDiskCount = 0;
  std::int64_t sparseDiskVirtualBytes = 0;
  std::int64_t sparseDiskActualBytes = 0;
  std::vector<std::string> sparseDiskNames{};
  std::int64_t mountedRAMDiskCount = 0;
  std::int64_t ramDiskTotalBytes = 0;
  std::vector<std::string> ramDiskNames{};
  std::int64_t frozenAppCount = 0;
  std::vector<std::int32_t> frozenPIDs{};
  std::int64_t reclaimedFromFrozenBytes = 0;

  [[nodiscard]] bool isSwapActive() const { return swapUsedBytes > 0 || swapTotalBytes > 0; }
  [[nodiscard]] bool isZarnRAMVirtualExpansionActive() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
  }
  [[nodiscard]] bool isAnyVirtualMemoryActive() const {
    return isZarnRAMVirtualExpansionActive() || swapUsedBytes > 0;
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
