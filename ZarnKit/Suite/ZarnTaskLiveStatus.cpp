/*
 * Converts a task status and its screen rectangles to JSON and back. Both ways of making a status
 * meet in the ZarnTaskLiveStatus constructor: decode gathers the fields, fills in defaults for
 * absent ones and hands them over, so counts and minutes from a file are clamped like those a
 * publisher passes in. Rectangles are the exception, as ZarnScreenRect::decode goes around its own
 * constructor's clamp. Nothing here touches the disk, and decoding failures leave as exceptions
 * for the caller to catch.
 */
#include "ZarnKit/Suite/ZarnTaskLiveStatus.h"

#include <algorithm>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

// An absent frame gives none, but one that is present is decoded strictly: a frame with a missing
// coordinate throws and ends the decoding of the whole status.
std::optional<ZarnScreenRect> optionalFrame(const Json& object, std::string_view key) {
  const Json* nested = json::find(object, key);
  if (!nested) return std::nullopt;
  return ZarnScreenRect::decode(*nested);
}

}  // namespace

ZarnScreenRect::ZarnScreenRect(double x, double y, double width, double height)
    : x(x), y(y), width(std::max(width, 0.0)), height(std::max(height, 0.0)) {}

ZarnScreenRect::ZarnScreenRect(const ZarnRect& rect) : ZarnScreenRect(rect.x, rect.y, rect.width, rect.height) {}

Json ZarnScreenRect::encode() const { return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

ZarnScreenRect ZarnScreenRect::decode(const Json& json) {
  json::requireObject(json, "a screen rectangle must be an object");
  // The sizes start at 0 and are assigned afterwards because the constructor would raise a
  // negative one: a width of -5 in the file stays -5 here.
  ZarnScreenRect rect(json::required<double>(json, "x"), json::required<double>(json, "y"), 0, 0);
  rect.width = json::required<double>(json, "width");
  rect.height = json::required<double>(json, "height");
  return rect;
}

// Values are clamped on construction only; the fields are public and a later assignment is not
// checked. An open count of -3 becomes 0, a capacity of 10 becomes 30 and an estimate of 0 becomes
// 5.
ZarnTaskLiveStatus::ZarnTaskLiveStatus(Date timestamp, std::int32_t senderPID, std::int64_t openTodayCount,
                                       std::int64_t completedTodayCount, std::int64_t overdueCount,
                                       std::int64_t inProgressCount, std::int64_t plannedMinutesToday,
                                       std::int64_t dailyCapacityMinutes, std::optional<std::string> nextBestTaskID,
                                       std::optional<std::string> nextBestTaskTitle, std::int64_t nextBestTaskMinutes,
                                       std::optional<ZarnScreenRect> miniPanelFrame,
                                       std::optional<ZarnScreenRect> studioWindowFrame, bool isFocusDockedInside)
    : timestamp(timestamp),
      senderPID(senderPID),
      openTodayCount(std::max<std::int64_t>(openTodayCount, 0)),
      completedTodayCount(std::max<std::int64_t>(completedTodayCount, 0)),
      overdueCount(std::max<std::int64_t>(overdueCount, 0)),
      inProgressCount(std::max<std::int64_t>(inProgressCount, 0)),
      plannedMinutesToday(std::max<std::int64_t>(plannedMinutesToday, 0)),
      dailyCapacityMinutes(std::max<std::int64_t>(dailyCapacityMinutes, 30)),
      nextBestTaskID(std::move(nextBestTaskID)),
      nextBestTaskTitle(std::move(nextBestTaskTitle)),
      nextBestTaskMinutes(std::max<std::int64_t>(nextBestTaskMinutes, 5)),
      miniPanelFrame(miniPanelFrame),
      studioWindowFrame(studioWindowFrame),
      isFocusDockedInside(isFocusDockedInside) {}

bool ZarnTaskLiveStatus::isFresh(Date now, double maxAgeSeconds) const {
  return isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

Json ZarnTaskLiveStatus::encode() const {
  auto json = suiterecord::header(timestamp, senderPID);
  json["openTodayCount"] = openTodayCount;
  json["completedTodayCount"] = completedTodayCount;
  json["overdueCount"] = overdueCount;
  json["inProgressCount"] = inProgressCount;
  json["plannedMinutesToday"] = plannedMinutesToday;
  json["dailyCapacityMinutes"] = dailyCapacityMinutes;
  json::putOptional(json, "nextBestTaskID", nextBestTaskID);
  json::putOptional(json, "nextBestTaskTitle", nextBestTaskTitle);
  json["nextBestTaskMinutes"] = nextBestTaskMinutes;
  // A frame that is not set leaves its key out; decode turns the absent key back into none.
  if (miniPanelFrame) json["miniPanelFrame"] = miniPanelFrame->encode();
  if (studioWindowFrame) json["studioWindowFrame"] = studioWindowFrame->encode();
  json["isFocusDockedInside"] = isFocusDockedInside;
  return json;
}

ZarnTaskLiveStatus ZarnTaskLiveStatus::decode(const Json& json) {
  json::requireObject(json, "a task status must be an object");
  using json::defaulted;
  // These two have no default: freshness is judged by them, so a status without either is refused.
  auto timestamp = suiterecord::requiredDate(json, "timestamp");
  auto senderPID = suiterecord::requiredSenderPID(json);
  auto open = defaulted<std::int64_t>(json, "openTodayCount", 0);
  auto completed = defaulted<std::int64_t>(json, "completedTodayCount", 0);
  auto overdue = defaulted<std::int64_t>(json, "overdueCount", 0);
  auto inProgress = defaulted<std::int64_t>(json, "inProgressCount", 0);
  auto planned = defaulted<std::int64_t>(json, "plannedMinutesToday", 0);
  // The default stands in for a missing or null key only: no capacity gives 360, while a written 0
  // goes on to the constructor and becomes 30. The estimate below works alike, with 25 and 5.
  auto capacity = defaulted<std::int64_t>(json, "dailyCapacityMinutes", 360);
  auto nextID = json::optional<std::string>(json, "nextBestTaskID");
  auto nextTitle = json::optional<std::string>(json, "nextBestTaskTitle");
  auto nextMinutes = defaulted<std::int64_t>(json, "nextBestTaskMinutes", 25);
  auto mini = optionalFrame(json, "miniPanelFrame");
  auto studio = optionalFrame(json, "studioWindowFrame");
  return ZarnTaskLiveStatus(timestamp, senderPID, open, completed, overdue, inProgress, planned, capacity,
                            std::move(nextID), std::move(nextTitle), nextMinutes, mini, studio,
                            defaulted(json, "isFocusDockedInside", false));
}

}  // namespace zarn
