#include "ZarnTorrentCore/Model/SpeedScheduleConfig.h"

#include <ctime>

namespace zarn {

int localCalendarHour(Date date) {
  std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  ::localtime_r(&t, &local);
  return local.tm_hour;
}

bool SpeedScheduleConfig::isTurtleWindowActive(Date at, const CalendarHour& calendar) const {
  if (!isEnabled) return false;
  std::int64_t hour = calendar(at);
  if (turtleStartHour == turtleEndHour) return true;
  if (turtleStartHour < turtleEndHour) return turtleStartHour <= hour && hour < turtleEndHour;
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
