/*
 * Encodes and decodes the memory status, which joins a flat set of memory figures with an optional
 * nested offload run. The figures share one JSON object with the status's own keys, so both
 * codings pass that same object on to ZarnMemoryFigures. The offload run has its own object under
 * "offloadProgress" with its own timestamp. Its constructor limits the step total and the
 * fraction, while its decoder restores both as written.
 */
#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"

#include <algorithm>
#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {

// NaN is tested by itself because its comparisons are false, so std::clamp cannot be relied on to
// bring it into range. A total of 0 becomes 1 and a fraction of 1.2 becomes 1, while a step index
// of 5 beside that total stays 5.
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
  // The timestamp is formatted here directly instead of through suiterecord::header, since this
  // nested object has no sender of its own; the process id is on the enclosing status.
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
  json::requireObject(json, "an offload progress must be an object");
  // The 1 and 0 hold the places of the step total and the fraction, and already satisfy the
  // constructor's limits. Both are replaced below.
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
  // Stored past the constructor's limits, so a reader of a decoded run may meet a fraction outside
  // 0…1.
  progress.fractionCompleted = json::required<double>(json, "fractionCompleted");
  return progress;
}

std::int64_t ZarnRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
  // Adds disk pools and sparse disks. RAM disks are left out, although hasVirtualDiskExpansion
  // counts them, so this can be 0 while that is true.
  return suiterecord::saturatingSum({memory.diskPoolVirtualBytes, memory.sparseDiskVirtualBytes});
}

std::int64_t ZarnRAMLiveStatus::totalVirtualDiskActualBytes() const {
  return suiterecord::saturatingSum({memory.diskPoolActualDiskBytes, memory.sparseDiskActualBytes});
}

bool ZarnRAMLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnRAMLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  // Adds the figures to the top level of the same object, so a key written below must not share a
  // name with one of them.
  memory.encodeInto(json);
  json["usedPercent"] = usedPercent;
  json["healthScore"] = healthScore;
  // The key is left out when there is no run, which decode reads as an empty optional.
  if (offloadProgress) json["offloadProgress"] = offloadProgress->encode();
  return json;
}

ZarnRAMLiveStatus ZarnRAMLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a memory status must be an object");
  std::optional<ZarnRAMOffloadLiveProgress> offload;
  // Absence is accepted but a broken run is not: its exception refuses the whole status. As this
  // comes first, its error is reported ahead of a missing timestamp.
  if (const Json* nested = json::find(json, "offloadProgress")) offload = ZarnRAMOffloadLiveProgress::decode(*nested);
  return {
      .timestamp = suiterecord::requiredDate(json, "timestamp"),
      .senderPID = suiterecord::requiredSenderPID(json),
      .memory = ZarnMemoryFigures::decode(json),
      .usedPercent = json::required<double>(json, "usedPercent"),
      .healthScore = json::required<std::int64_t>(json, "healthScore"),
      .offloadProgress = std::move(offload),
  };
}

}  // namespace zarn
