#pragma once

#include <optional>

#include "ZarnKit/Design/ZarnFlowLayout.h"

namespace zarn {

// The drag loop of a panel that moves itself when its background is dragged: a
// press on background arms it, a move of 4 points or more (measured on the
// screen pointer, not the event) starts the drag, and a release after a drag is
// swallowed so that the control under the pointer gets no click. Presses on
// controls that track drags themselves never arm it.
class ZarnPanelDragTracker {
 public:
  static constexpr double kThreshold = 4;

  // What the panel does with the event.
  struct Outcome {
    // Hand the event to the content.
    bool passOn = true;
    // Move the panel's top-left corner here.
    std::optional<ZarnPoint> moveTo;
    bool began = false;
    bool moved = false;
    // The drag ended: end the content's pending press outside every control.
    bool ended = false;
    bool cancelled = false;
  };

  // `onDragTrackingControl`: the press hit a control that tracks drags itself.
  Outcome press(bool onDragTrackingControl, ZarnPoint screenPointer, ZarnPoint panelOrigin);
  Outcome drag(ZarnPoint screenPointer);
  Outcome release();
  // Escape, losing focus, hiding: a started drag is abandoned (`cancelled` only when
  // asked to notify and a drag had started).
  Outcome reset(bool notifyCancelled);

  [[nodiscard]] bool isPending() const { return tracking_; }
  [[nodiscard]] bool isDragging() const { return dragging_; }

 private:
  bool tracking_ = false;
  bool dragging_ = false;
  ZarnPoint startPointer_;
  ZarnPoint startOrigin_;
};

// A drag out of a window: once the pointer has moved 8 points from the press, it
// counts as outside when it leaves the window's frame grown by 4 points; each
// change is reported, and a release outside is a drop.
class ZarnTearOffTracker {
 public:
  static constexpr double kThreshold = 8;
  static constexpr double kFrameSlack = 4;

  struct Outcome {
    // The new outside state, when it changed.
    std::optional<bool> stateChanged;
    // Released outside: the drop point (after stateChanged false).
    std::optional<ZarnPoint> dropped;
  };

  void press(ZarnPoint pointer);
  // `windowFrame`: x, y of the top-left corner, then width and height.
  Outcome drag(ZarnPoint pointer, double frameX, double frameY, double frameWidth, double frameHeight);
  Outcome release(ZarnPoint pointer);

  [[nodiscard]] bool isTracking() const { return tracking_; }
  [[nodiscard]] bool isOutside() const { return outside_; }

 private:
  bool tracking_ = false;
  bool outside_ = false;
  ZarnPoint start_;
};

}  // namespace zarn
