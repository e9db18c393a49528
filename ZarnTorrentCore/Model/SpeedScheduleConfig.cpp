/*
 * Decides whether the alternative speed limits apply at a given moment by comparing one calendar
 * hour with a daily window, and converts that window to display text and to and from JSON.
 */
#include "ZarnTorrentCore/Model/SpeedScheduleConfig.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

int localCalendarHour(Date date) {
  std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  ::localtime_r(&t, &local);
  return local.tm_hour;
}

SpeedScheduleConfig::SpeedScheduleConfig(bool enabled, std::int64_t startHour, std::int64_t endHour)
    : isEnabled(enabled),
      turtleStartHour(std::clamp<std::int64_t>(startHour, 0, 23)),
      turtleEndHour(std::clamp<std::int64_t>(endHour, 0, 23)) {}

std::string SpeedScheduleConfig::formattedWindow() const {
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:00\u2013%02lld:00", static_cast<long long>(turtleStartHour),
                static_cast<long long>(turtleEndHour));
  return text;
}

bool SpeedScheduleConfig::isTurtleWindowActive(Date at, const CalendarHour& calendar) const {
  if (!isEnabled) return false;
  std::int64_t hour = calendar(at);
  if (turtleStartHour == turtleEndHour) return true;
  // The start hour belongs to the window and the end hour does not: with 9 to 18, hour 9 matches
  // and hour 18 does not.
  if (turtleStartHour < turtleEndHour) return turtleStartHour <= hour && hour < turtleEndHour;
  // A wrapped window holds on either side of midnight: with 22 to 6, hours 23 and 5 match, while 6
  // and 12 do not.
  return hour >= turtleStartHour || hour < turtleEndHour;
}

void to_json(Json& json, const SpeedScheduleConfig& config) {
  json = Json{{"isEnabled", config.isEnabled},
              {"turtleStartHour", config.turtleStartHour},
              {"turtleEndHour", config.turtleEndHour}};
}

void from_json(const Json& json, SpeedScheduleConfig& config) {
  config.isEnabled = json::required<bool>(json, "isEnabled");
  config.turtleStartHour = json::required<std::int64_t>(json, "turtleStartHour");
  config.turtleEndHour = json::required<std::int64_t>(json, "turtleEndHour");
}

}  // namespace zarn
