/*
 * Writes and reads a flat health snapshot and picks one temperature to stand for the machine.
 * Encode and decode split the keys the same way into required and optional ones, so a field moved
 * from one group to the other must change in both.
 */
#include "ZarnKit/Suite/ZarnPulseLiveStatus.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {

std::optional<double> ZarnPulseLiveStatus::headlineTempCelsius() const {
  // Tests presence and not the value, so a processor reading of 0 still wins over the other two.
  // With no reading at all the last return hands back an empty optional.
  if (cpuTempCelsius) return cpuTempCelsius;
  if (socTempCelsius) return socTempCelsius;
  return gpuTempCelsius;
}

bool ZarnPulseLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnPulseLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["cpuTotalPercent"] = cpuTotalPercent;
  json["gpuTotalPercent"] = gpuTotalPercent;
  json["memoryUsedPercent"] = memoryUsedPercent;
  json["swapUsedBytes"] = swapUsedBytes;
  // The fields that may be absent go through putOptional and are read back with json::optional;
  // the plain assignments here match json::required in decode.
  json::putOptional(json, "cpuTempCelsius", cpuTempCelsius);
  json::putOptional(json, "gpuTempCelsius", gpuTempCelsius);
  json::putOptional(json, "socTempCelsius", socTempCelsius);
  json::putOptional(json, "fanMaxRPM", fanMaxRPM);
  json::putOptional(json, "systemWatts", systemWatts);
  json["healthScore"] = healthScore;
  json["thermalState"] = thermalState;
  json::putOptional(json, "nvmeHealthPercent", nvmeHealthPercent);
  return json;
}

ZarnPulseLiveStatus ZarnPulseLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a pulse status must be an object");
  // Designated initialisers must follow the order of the fields in the struct. Braces also
  // evaluate them in that order, so the first bad key from the top is the one reported.
  return {
      .timestamp = suiterecord::requiredDate(json, "timestamp"),
      .senderPID = suiterecord::requiredSenderPID(json),
      .cpuTotalPercent = json::required<double>(json, "cpuTotalPercent"),
      .gpuTotalPercent = json::required<double>(json, "gpuTotalPercent"),
      .memoryUsedPercent = json::required<double>(json, "memoryUsedPercent"),
      .swapUsedBytes = json::required<std::int64_t>(json, "swapUsedBytes"),
      .cpuTempCelsius = json::optional<double>(json, "cpuTempCelsius"),
      .gpuTempCelsius = json::optional<double>(json, "gpuTempCelsius"),
      .socTempCelsius = json::optional<double>(json, "socTempCelsius"),
      .fanMaxRPM = json::optional<std::int64_t>(json, "fanMaxRPM"),
      .systemWatts = json::optional<double>(json, "systemWatts"),
      .healthScore = json::required<std::int64_t>(json, "healthScore"),
      .thermalState = json::required<std::string>(json, "thermalState"),
      .nvmeHealthPercent = json::optional<std::int64_t>(json, "nvmeHealthPercent"),
  };
}

}  // namespace zarn
