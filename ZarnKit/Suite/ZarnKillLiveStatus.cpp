/*
 * Carries a process snapshot to JSON and back without adjusting any number, so a negative count
 * passes through as it is. Decoding demands every key except the focus profile name, in contrast
 * to the focus status with its defaults.
 */
#include "ZarnKit/Suite/ZarnKillLiveStatus.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {

bool ZarnKillLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// A key renamed or dropped here makes decode refuse the whole record, unless it is the optional
// profile name.
Json ZarnKillLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["totalProcessCount"] = totalProcessCount;
  json["unresponsiveCount"] = unresponsiveCount;
  json["problematicCount"] = problematicCount;
  json["unresponsiveAppNames"] = unresponsiveAppNames;
  json["memoryLeakCount"] = memoryLeakCount;
  json["autoFrozenPIDs"] = autoFrozenPIDs;
  json::putOptional(json, "activeFocusProfileName", activeFocusProfileName);
  json["reclaimedFocusBytes"] = reclaimedFocusBytes;
  json["listeningPortCount"] = listeningPortCount;
  return json;
}

// The initializers must follow the field order of the struct, and they are read in that order, so
// the first bad key is the one reported. A new field left out here would still compile and
// silently keep its default.
ZarnKillLiveStatus ZarnKillLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a process status must be an object");
  return {
      .timestamp = suiterecord::requiredDate(json, "timestamp"),
      .senderPID = suiterecord::requiredSenderPID(json),
      .totalProcessCount = json::required<std::int64_t>(json, "totalProcessCount"),
      .unresponsiveCount = json::required<std::int64_t>(json, "unresponsiveCount"),
      .problematicCount = json::required<std::int64_t>(json, "problematicCount"),
      .unresponsiveAppNames = json::required<std::vector<std::string>>(json, "unresponsiveAppNames"),
      .memoryLeakCount = json::required<std::int64_t>(json, "memoryLeakCount"),
      .autoFrozenPIDs = json::required<std::vector<std::int32_t>>(json, "autoFrozenPIDs"),
      .activeFocusProfileName = json::optional<std::string>(json, "activeFocusProfileName"),
      .reclaimedFocusBytes = json::required<std::int64_t>(json, "reclaimedFocusBytes"),
      .listeningPortCount = json::required<std::int64_t>(json, "listeningPortCount"),
  };
}

}  // namespace zarn
