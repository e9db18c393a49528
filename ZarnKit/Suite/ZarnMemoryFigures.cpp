/*
 * Reads and writes a block of memory, swap, disk pool and frozen-app figures as flat keys of a
 * JSON object. It adds to an object the caller supplies instead of making one, so the figures can
 * sit beside other keys at the same level. Nothing is computed or compared on the way.
 */
#include "ZarnKit/Suite/ZarnMemoryFigures.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

// Keys already in the object under other names are left alone, but one that shares a name with a
// figure is overwritten. Each name must match the one in decode, where a missing key is an error.
void ZarnMemoryFigures::encodeInto(Json& json) const {
  json["physicalTotalBytes"] = physicalTotalBytes;
  json["physicalUsedBytes"] = physicalUsedBytes;
  json["compressedBytes"] = compressedBytes;
  json["swapTotalBytes"] = swapTotalBytes;
  json["swapUsedBytes"] = swapUsedBytes;
  json["swapFileCount"] = swapFileCount;
  json["swapEncrypted"] = swapEncrypted;
  json["pressureLevel"] = pressureLevel;
  json["activeDiskPoolCount"] = activeDiskPoolCount;
  json["diskPoolVirtualBytes"] = diskPoolVirtualBytes;
  json["diskPoolActualDiskBytes"] = diskPoolActualDiskBytes;
  // The names travel apart from the count above, and neither direction checks one against the
  // other: a count of 3 with two names passes.
  json["diskPoolNames"] = diskPoolNames;
  json["mountedSparseDiskCount"] = mountedSparseDiskCount;
  json["sparseDiskVirtualBytes"] = sparseDiskVirtualBytes;
  json["sparseDiskActualBytes"] = sparseDiskActualBytes;
  json["sparseDiskNames"] = sparseDiskNames;
  json["mountedRAMDiskCount"] = mountedRAMDiskCount;
  json["ramDiskTotalBytes"] = ramDiskTotalBytes;
  json["ramDiskNames"] = ramDiskNames;
  json["frozenAppCount"] = frozenAppCount;
  json["frozenPIDs"] = frozenPIDs;
  json["reclaimedFromFrozenBytes"] = reclaimedFromFrozenBytes;
}

// Every key is required, the lists included, so a writer with nothing to list must still send an
// empty one. The pressure level is taken as any text. Initializers must keep the struct's field
// order, which is also the order of reading, so the first bad key decides the error.
ZarnMemoryFigures ZarnMemoryFigures::decode(const Json& json) {
  return {
      .physicalTotalBytes = json::required<std::int64_t>(json, "physicalTotalBytes"),
      .physicalUsedBytes = json::required<std::int64_t>(json, "physicalUsedBytes"),
      .compressedBytes = json::required<std::int64_t>(json, "compressedBytes"),
      .swapTotalBytes = json::required<std::int64_t>(json, "swapTotalBytes"),
      .swapUsedBytes = json::required<std::int64_t>(json, "swapUsedBytes"),
      .swapFileCount = json::required<std::int64_t>(json, "swapFileCount"),
      .swapEncrypted = json::required<bool>(json, "swapEncrypted"),
      .pressureLevel = json::required<std::string>(json, "pressureLevel"),
      .activeDiskPoolCount = json::required<std::int64_t>(json, "activeDiskPoolCount"),
      .diskPoolVirtualBytes = json::required<std::int64_t>(json, "diskPoolVirtualBytes"),
      .diskPoolActualDiskBytes = json::required<std::int64_t>(json, "diskPoolActualDiskBytes"),
      .diskPoolNames = json::required<std::vector<std::string>>(json, "diskPoolNames"),
      .mountedSparseDiskCount = json::required<std::int64_t>(json, "mountedSparseDiskCount"),
      .sparseDiskVirtualBytes = json::required<std::int64_t>(json, "sparseDiskVirtualBytes"),
      .sparseDiskActualBytes = json::required<std::int64_t>(json, "sparseDiskActualBytes"),
      .sparseDiskNames = json::required<std::vector<std::string>>(json, "sparseDiskNames"),
      .mountedRAMDiskCount = json::required<std::int64_t>(json, "mountedRAMDiskCount"),
      .ramDiskTotalBytes = json::required<std::int64_t>(json, "ramDiskTotalBytes"),
      .ramDiskNames = json::required<std::vector<std::string>>(json, "ramDiskNames"),
      .frozenAppCount = json::required<std::int64_t>(json, "frozenAppCount"),
      .frozenPIDs = json::required<std::vector<std::int32_t>>(json, "frozenPIDs"),
      .reclaimedFromFrozenBytes = json::required<std::int64_t>(json, "reclaimedFromFrozenBytes"),
  };
}

}  // namespace zarn
