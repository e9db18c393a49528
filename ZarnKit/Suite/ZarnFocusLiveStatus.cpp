/*
 * Holds a focus timer's state and carries it to and from JSON. Both a fresh record and a decoded
 * one pass through the one constructor, which forces the numbers into range, so a reader gets the
 * same limits as a writer. The fields stay public and can be changed afterwards; encode writes
 * them as they then stand. Progress is worked out from the two second counts on demand and is not
 * stored in the JSON.
 */
#include "ZarnKit/Suite/ZarnFocusLiveStatus.h"

#include <algorithm>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

constexpr std::int64_t kDefaultIntervalSeconds = 1500;  // the default mode's 25 minutes

// Lower bound only; the one value with an upper bound, the score, gets it in the constructor.
std::int64_t atLeast(std::int64_t value, std::int64_t floor) { return std::max(value, floor); }

}  // namespace

// Inside each initializer the name means the parameter, not the field. The score is raised first
// and then capped, so -5 becomes 0 and 130 becomes 100. Remaining seconds are not held against the
// total: 2000 of 1500 is kept as given, and progress copes with it.
ZarnFocusLiveStatus::ZarnFocusLiveStatus(
    Date timestamp, std::int32_t senderPID, bool isRunning, bool isBreak, std::string sessionModeRaw,
    std::int64_t remainingSeconds, std::int64_t totalSeconds, std::string currentIntention,
    std::optional<std::string> activeTaskID, std::optional<std::string> activeTaskTitle,
    std::optional<std::string> activeProjectName, bool isShieldActive, std::int64_t lockedAppsCount,
    std::int64_t blockedDomainsCount, bool isStrictMode, bool isAmbientPlaying, std::int64_t focusScorePercent,
    std::int64_t completedSessionsToday, std::int64_t currentStreakDays, double todayProductiveSeconds,
    bool isDockedInsideZarnTask)
    : timestamp(timestamp),
      senderPID(senderPID),
      isRunning(isRunning),
      isBreak(isBreak),
      sessionModeRaw(std::move(sessionModeRaw)),
      remainingSeconds(atLeast(remainingSeconds, 0)),
      totalSeconds(atLeast(totalSeconds, 1)),
      currentIntention(std::move(currentIntention)),
      activeTaskID(std::move(activeTaskID)),
      activeTaskTitle(std::move(activeTaskTitle)),
      activeProjectName(std::move(activeProjectName)),
      isShieldActive(isShieldActive),
      lockedAppsCount(atLeast(lockedAppsCount, 0)),
      blockedDomainsCount(atLeast(blockedDomainsCount, 0)),
      isStrictMode(isStrictMode),
      isAmbientPlaying(isAmbientPlaying),
      focusScorePercent(std::min<std::int64_t>(atLeast(focusScorePercent, 0), 100)),
      completedSessionsToday(atLeast(completedSessionsToday, 0)),
      currentStreakDays(atLeast(currentStreakDays, 0)),
      todayProductiveSeconds(todayProductiveSeconds >= 0 ? todayProductiveSeconds : 0),
      isDockedInsideZarnTask(isDockedInsideZarnTask) {}

// With 900 of 1500 seconds left this gives 1 - 0.6 = 0.4. With 2000 of 1500 left the share would
// be negative and becomes 0.
double ZarnFocusLiveStatus::progress() const {
  // The floor is applied again because the field may have been set to 0 since construction; the
  // cast keeps the division from being a whole-number one.
  double divisor = static_cast<double>(atLeast(totalSeconds, 1));
  double spent = 1 - static_cast<double>(remainingSeconds) / divisor;
  return std::min(std::max(spent, 0.0), 1.0);
}

bool ZarnFocusLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// The key names must match those in decode letter for letter: since decode is tolerant, a misspelt
// key would not fail but quietly read back as its default.
Json ZarnFocusLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["isRunning"] = isRunning;
  json["isBreak"] = isBreak;
  json["sessionModeRaw"] = sessionModeRaw;
  json["remainingSeconds"] = remainingSeconds;
  json["totalSeconds"] = totalSeconds;
  json["currentIntention"] = currentIntention;
  json::putOptional(json, "activeTaskID", activeTaskID);
  json::putOptional(json, "activeTaskTitle", activeTaskTitle);
  json::putOptional(json, "activeProjectName", activeProjectName);
  json["isShieldActive"] = isShieldActive;
  json["lockedAppsCount"] = lockedAppsCount;
  json["blockedDomainsCount"] = blockedDomainsCount;
  json["isStrictMode"] = isStrictMode;
  json["isAmbientPlaying"] = isAmbientPlaying;
  json["focusScorePercent"] = focusScorePercent;
  json["completedSessionsToday"] = completedSessionsToday;
  json["currentStreakDays"] = currentStreakDays;
  json["todayProductiveSeconds"] = todayProductiveSeconds;
  json["isDockedInsideZarnTask"] = isDockedInsideZarnTask;
  return json;
}

// The arguments go by position, and long runs of them share a type, so two swapped lines would
// still compile and mix up the fields. Each missing key is filled on its own: a record with 3000
// remaining seconds and no total gets a total of 1500, and so a progress of 0. The order in which
// arguments are read is up to the compiler, so with several bad keys the one reported is not
// fixed.
ZarnFocusLiveStatus ZarnFocusLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a focus status must be an object");
  using json::defaulted;
  using json::optional;
  // The constructor applies the clamps to what was read.
  return ZarnFocusLiveStatus(
      suiterecord::requiredDate(json, "timestamp"), suiterecord::requiredSenderPID(json),
      defaulted(json, "isRunning", false), defaulted(json, "isBreak", false),
      defaulted<std::string>(json, "sessionModeRaw", "pomodoro25"),
      defaulted<std::int64_t>(json, "remainingSeconds", kDefaultIntervalSeconds),
      defaulted<std::int64_t>(json, "totalSeconds", kDefaultIntervalSeconds),
      defaulted<std::string>(json, "currentIntention", ""), optional<std::string>(json, "activeTaskID"),
      optional<std::string>(json, "activeTaskTitle"), optional<std::string>(json, "activeProjectName"),
      defaulted(json, "isShieldActive", false), defaulted<std::int64_t>(json, "lockedAppsCount", 0),
      defaulted<std::int64_t>(json, "blockedDomainsCount", 0), defaulted(json, "isStrictMode", false),
      defaulted(json, "isAmbientPlaying", false), defaulted<std::int64_t>(json, "focusScorePercent", 0),
      defaulted<std::int64_t>(json, "completedSessionsToday", 0),
      defaulted<std::int64_t>(json, "currentStreakDays", 0), defaulted(json, "todayProductiveSeconds", 0.0),
      defaulted(json, "isDockedInsideZarnTask", false));
}

}  // namespace zarn
