#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The computer's memory and the memory sibling's extensions (disk pools, sparse disk
// images, RAM disks, frozen apps): what its status file says and what the suite's
// memory widgets show.
struct ZarnMemoryFigures {
  std::int64_t physicalTotalBytes = 0;
  std::int64_t physicalUsedBytes = 0;
  std::int64_t compressedBytes = 0;
  std::int64_t swapTotalBytes = 0;
  std::int64_t swapUsedBytes = 0;
  std::int64_t swapFileCount = 0;
  bool swapEncrypted = false;
  std::string pressureLevel{};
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

  // A pool, a sparse disk or a RAM disk is counted, whatever the byte fields say.
  [[nodiscard]] bool hasVirtualDiskExpansion() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
  }

  // Each figure under its field name in `object`, beside the record's own keys.
  void encodeInto(Json& object) const;
  // Every key required. Throws JSONDecodeError.
  static ZarnMemoryFigures decode(const Json& object);

  friend bool operator==(const ZarnMemoryFigures&, const ZarnMemoryFigures&) = default;
};

}  // namespace zarn
