#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zarn {

// The kernel's memory figures in bytes, from /proc and /sys (roots injectable
// for tests).
struct SystemMemoryCounters {
  std::int64_t physicalTotal = 0;
  // Total minus available, as free(1) counts it.
  std::int64_t physicalUsed = 0;
  // What the zram devices hold in memory; 0 without zram.
  std::int64_t compressed = 0;
  // Both 0, and encrypted, when swap cannot be read.
  std::int64_t swapTotal = 0;
  std::int64_t swapUsed = 0;
  // Every active swap device is a dm-crypt mapping (also when there is none).
  bool swapEncrypted = true;
  // "critical" when full avg10 ≥ 10, "warning" when some avg10 ≥ 10, else
  // (and without pressure stall information) "normal".
  std::string pressureLevel = "normal";
};

struct SystemMemorySources {
  std::filesystem::path procRoot = "/proc";
  std::filesystem::path sysRoot = "/sys";
};

// Never fails: what cannot be read counts as described above.
SystemMemoryCounters readSystemMemoryCounters(const SystemMemorySources& sources = {});

// Total and available bytes of the file system mounted at `path` (statvfs);
// nothing when it cannot be asked.
struct VolumeCapacity {
  std::int64_t total = 0;
  std::int64_t available = 0;
};
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);

}  // namespace zarn
