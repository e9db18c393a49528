/*
 * Runs two small pointer state machines that move nothing themselves: the caller acts on the
 * outcome each call returns. In both, a press arms the tracker and records the start, drags are
 * compared with that start, and a release disarms it. Without an armed press, a drag or release
 * yields the default outcome.
 */
#include "ZarnKit/Chrome/ZarnPanelDragTracker.h"

#include <cmath>

namespace zarn {
namespace {

double distance(ZarnPoint a, ZarnPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

ZarnPanelDragTracker::Outcome ZarnPanelDragTracker::press(bool onDragTrackingControl, ZarnPoint screenPointer,
                                                          ZarnPoint panelOrigin) {
  // A new press silently drops whatever came before.
  tracking_ = false;
  dragging_ = false;
  if (onDragTrackingControl) return {};
  tracking_ = true;
  startPointer_ = screenPointer;
  startOrigin_ = panelOrigin;
  return {};
}

ZarnPanelDragTracker::Outcome ZarnPanelDragTracker::drag(ZarnPoint screenPointer) {
  if (!tracking_) return {};
  // Measured from the press, not from the previous event, so skipped events leave no error:
  // pressed at x 500 with the origin at 100, a pointer at 510 puts the panel at 110.
  const ZarnPoint delta{screenPointer.x - startPointer_.x, screenPointer.y - startPointer_.y};
  Outcome outcome;
  outcome.passOn = false;
  if (!dragging_) {
    // Below the threshold the content gets the whole gesture.
    if (std::hypot(delta.x, delta.y) < kThreshold) return {};
    dragging_ = true;
    outcome.began = true;
  }
  outcome.moveTo = ZarnPoint{startOrigin_.x + delta.x, startOrigin_.y + delta.y};
  outcome.moved = true;
  return outcome;
}

ZarnPanelDragTracker::Outcome ZarnPanelDragTracker::release() {
  // Saved before the flags are cleared, as it alone tells the end of a drag, which is swallowed,
  // from a plain click, which is passed on.
  const bool wasDragging = dragging_;
  tracking_ = false;
  dragging_ = false;
  if (!wasDragging) return {};
  Outcome outcome;
  outcome.passOn = false;
  outcome.ended = true;
  return outcome;
}

ZarnPanelDragTracker::Outcome ZarnPanelDragTracker::reset(bool notifyCancelled) {
  const bool wasDragging = dragging_;
  tracking_ = false;
  dragging_ = false;
  Outcome outcome;
  outcome.cancelled = notifyCancelled && wasDragging;
  return outcome;
}

void ZarnTearOffTracker::press(ZarnPoint pointer) {
  tracking_ = true;
  outside_ = false;
  start_ = pointer;
}

ZarnTearOffTracker::Outcome ZarnTearOffTracker::drag(ZarnPoint pointer, double frameX, double frameY,
                                                     double frameWidth, double frameHeight) {
  if (!tracking_ || distance(pointer, start_) < kThreshold) return {};
  const bool inside = pointer.x >= frameX - kFrameSlack && pointer.x <= frameX + frameWidth + kFrameSlack &&
                      pointer.y >= frameY - kFrameSlack && pointer.y <= frameY + frameHeight + kFrameSlack;
  // Reports crossings only. With a frame from x 0 to 100, a pointer at 103 still counts as inside,
  // one at 105 as outside.
  if (!inside == outside_) return {};
  outside_ = !inside;
  return {.stateChanged = outside_, .dropped = std::nullopt};
}

ZarnTearOffTracker::Outcome ZarnTearOffTracker::release(ZarnPoint pointer) {
  if (!tracking_) return {};
  const bool wasOutside = outside_;
  tracking_ = false;
  outside_ = false;
  if (!wasOutside) return {};
  return {.stateChanged = false, .dropped = pointer};
}

}  // namespace zarn
