#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"

#include <algorithm>
#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {

ZarnRAMOffloadLiveProgress::ZarnRAMOffloadLiveProgress(Date timestamp, bool isRunning, bool isCompletedSummary,
                                                       std::int64_t stepIndex, std::int64_t totalSteps,
                                                       double fractionCompleted, std::string phaseTitleEN,
                                                       std::string phaseTitleTR, std::string detailEN,
                                                       std::string detailTR, std::int64_t allocatedBytes,
                                                       std::int64_t targetBytes,
                                                       std::vector<std::string> frozenAppNames,
                                                       std::string livePressure)
    : timestamp(timestamp),
      isRunning(isRunning),
      isCompletedSummary(isCompletedSummary),
      stepIndex(stepIndex),
      totalSteps(std::max<std::int64_t>(totalSteps, 1)),
      fractionCompleted(std::isnan(fractionCompleted) ? 0 : std::clamp(fractionCompleted, 0.0, 1.0)),
      phaseTitleEN(std::move(phaseTitleEN)),
      phaseTitleTR(std::move(phaseTitleTR)),
      detailEN(std::move(detailEN)),
      detailTR(std::move(detailTR)),
      allocatedBytes(allocatedBytes),
      targetBytes(targetBytes),
      frozenAppNames(std::move(frozenAppNames)),
      livePressure(std::move(livePressure)) {}

Json ZarnRAMOffloadLiveProgress::encode() const {
  return Json{{"timestamp", formatISO8601(timestamp)},
              {"isRunning", isRunning},
              {"isCompletedSummary", isCompletedSummary},
              {"stepIndex", stepIndex},
              {"totalSteps", totalSteps},
              {"fractionCompleted", fractionCompleted},
              {"phaseTitleEN", phaseTitleEN},
              {"phaseTitleTR", phaseTitleTR},
              {"detailEN", detailEN},
              {"detailTR", detailTR},
              {"allocatedBytes", allocatedBytes},
              {"targetBytes", targetBytes},
              {"frozenAppNames", frozenAppNames},
              {"livePressure", livePressure}};
}

ZarnRAMOffloadLiveProgress ZarnRAMOffloadLiveProgress::decode(const Json& json) {
  suiterecord::requireObject(json, "an offload progress");
  ZarnRAMOffloadLiveProgress progress(
      suiterecord::requiredDate(json, "timestamp"), json::required<bool>(json, "isRunning"),
      json::required<bool>(json, "isCompletedSummary"), json::required<std::int64_t>(json, "stepIndex"), 1, 0,
      json::required<std::string>(json, "phaseTitleEN"), json::required<std::string>(json, "phaseTitleTR"),
      json::required<std::string>(json, "detailEN"), json::required<std::string>(json, "detailTR"),
      json::required<std::int64_t>(json, "allocatedBytes"), json::required<std::int64_t>(json, "targetBytes"),
      json::required<std::vector<std::string>>(json, "frozenAppNames"),
      json::required<std::string>(json, "livePressure"));
  // As written: clamping is the writer's business.
  progress.totalSteps = json::required<std::int64_t>(json, "totalSteps");
  progress.fractionCompleted = json::required<double>(json, "fractionCompleted");
  return progress;
}

bool ZarnRAMLiveStatus::hasVirtualDiskExpansion() const {
  return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

std::int64_t ZarnRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
  return suiterecord::saturatingSum({diskPoolVirtualBytes, sparseDiskVirtualBytes});
}

std::int64_t ZarnRAMLiveStatus::totalVirtualDiskActualBytes() const {
  return suiterecord::saturatingSum({diskPoolActualDiskBytes, sparseDiskActualBytes});
}

bool ZarnRAMLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnRAMLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["physicalTotalBytes"] = physicalTotalBytes;
  json["physicalUsedBytes"] = physicalUsedBytes;
  json["compressedBytes"] = compressedBytes;
  json["usedPercent"] = usedPercent;
  json["swapTotalBytes"] = swapTotalBytes;
  json["swapUsedBytes"] = swapUsedBytes;
  json["swapFileCount"] = swapFileCount;
  json["swapEncrypted"] = swapEncrypted;
  json["pressureLevel"] = pressureLevel;
  json["healthScore"] = healthScore;
  json["activeDiskPoolCount"] = activeDiskPoolCount;
  json["diskPoolVirtualBytes"] = diskPoolVirtualBytes;
  json["diskPoolActualDiskBytes"] = diskPoolActualDiskBytes;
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
  if (offloadProgress) json["offloadProgress"] = offloadProgress->encode();
  return json;
}

ZarnRAMLiveStatus ZarnRAMLiveStatus::decode(const Json& json) {
  suiterecord::requireObject(json, "a memory status");
  std::optional<ZarnRAMOffloadLiveProgress> offload;
  if (const Json* nested = json::find(json, "offloadProgress")) offload = ZarnRAMOffloadLiveProgress::decode(*nested);
  return {
      .timestamp = suiterecord::requiredDate(json, "timestamp"),
      .senderPID = suiterecord::requiredSenderPID(json),
      .physicalTotalBytes = json::required<std::int64_t>(json, "physicalTotalBytes"),
      .physicalUsedBytes = json::required<std::int64_t>(json, "physicalUsedBytes"),
      .compressedBytes = json::required<std::int64_t>(json, "compressedBytes"),
      .usedPercent = json::required<double>(json, "usedPercent"),
      .swapTotalBytes = json::required<std::int64_t>(json, "swapTotalBytes"),
      .swapUsedBytes = json::required<std::int64_t>(json, "swapUsedBytes"),
      .swapFileCount = json::required<std::int64_t>(json, "swapFileCount"),
      .swapEncrypted = json::required<bool>(json, "swapEncrypted"),
      .pressureLevel = json::required<std::string>(json, "pressureLevel"),
      .healthScore = json::required<std::int64_t>(json, "healthScore"),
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
      .offloadProgress = std::move(offload),
  };
}

}  // namespace zarn
