#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The hour (0 to 23) that a calendar shows for a point in time.
using CalendarHour = std::function<int(Date)>;
// The user's current calendar: local time as the TZ environment gives it.
int localCalendarHour(Date date);

// Hours of the day in which the alternative (turtle) speed limits apply by themselves.
struct SpeedScheduleConfig {
  bool isEnabled = false;
  std::int64_t turtleStartHour = 9;
  std::int64_t turtleEndHour = 18;

  SpeedScheduleConfig() = default;
  // Hours outside 0…23 are clamped into it; decoding keeps stored hours as they are.
  SpeedScheduleConfig(bool isEnabled, std::int64_t turtleStartHour, std::int64_t turtleEndHour);

  // Equal hours mean the whole day; a start above the end wraps past midnight.
  bool isTurtleWindowActive(Date at, const CalendarHour& calendar = localCalendarHour) const;
  // "09:00–18:00" (an en dash between the two times).
  [[nodiscard]] std::string formattedWindow() const;

  friend bool operator==(const SpeedScheduleConfig&, const SpeedScheduleConfig&) = default;
};

// All three keys are written and all three are required.
void to_json(Json& json, const SpeedScheduleConfig& config);
void from_json(const Json& json, SpeedScheduleConfig& config);

}  // namespace zarn
