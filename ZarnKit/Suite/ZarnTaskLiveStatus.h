#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Geometry.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// A screen frame carried in a task status. Read strictly, also when nested.
struct ZarnScreenRect {
  // A negative width or height is raised to 0.
  ZarnScreenRect(double x, double y, double width, double height);
  explicit ZarnScreenRect(const ZarnRect& rect);

  double x;
  double y;
  double width;
  double height;

  [[nodiscard]] ZarnRect rect() const { return {x, y, width, height}; }

  [[nodiscard]] Json encode() const;
  // All four numbers required and taken as written. Throws JSONDecodeError.
  static ZarnScreenRect decode(const Json& json);

  friend bool operator==(const ZarnScreenRect&, const ZarnScreenRect&) = default;
};

// The task-planner sibling's state, "zarntask-live.json". Read in the tolerant
// form: beyond the two leading fields a missing or null key takes its default
// (counts 0, capacity 360 min, next-task estimate 25 min, no frames).
struct ZarnTaskLiveStatus {
  // Counts are raised to 0, the capacity to 30 minutes, the estimate to 5.
  ZarnTaskLiveStatus(Date timestamp, std::int32_t senderPID, std::int64_t openTodayCount,
                     std::int64_t completedTodayCount, std::int64_t overdueCount, std::int64_t inProgressCount,
                     std::int64_t plannedMinutesToday, std::int64_t dailyCapacityMinutes,
                     std::optional<std::string> nextBestTaskID, std::optional<std::string> nextBestTaskTitle,
                     std::int64_t nextBestTaskMinutes, std::optional<ZarnScreenRect> miniPanelFrame,
                     std::optional<ZarnScreenRect> studioWindowFrame, bool isFocusDockedInside);

  Date timestamp;
  std::int32_t senderPID;
  std::int64_t openTodayCount;
  std::int64_t completedTodayCount;
  std::int64_t overdueCount;
  std::int64_t inProgressCount;
  std::int64_t plannedMinutesToday;
  std::int64_t dailyCapacityMinutes;
  std::optional<std::string> nextBestTaskID;
  std::optional<std::string> nextBestTaskTitle;
  std::int64_t nextBestTaskMinutes;
  std::optional<ZarnScreenRect> miniPanelFrame;
  std::optional<ZarnScreenRect> studioWindowFrame;
  bool isFocusDockedInside;

  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Tolerant form, present values clamped; frames as written. Throws JSONDecodeError.
  static ZarnTaskLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnTaskLiveStatus&, const ZarnTaskLiveStatus&) = default;
};

}  // namespace zarn
