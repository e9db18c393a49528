/*
 * Follows a left-button drag that starts on the item and tells the host when it leaves the window
 * or is dropped outside. Press, move and release feed screen positions to the tracker, and
 * report() turns its outcomes into signals and the closed-hand cursor. pushedCursor_ records that
 * the hand is closed, so it is opened once per drag.
 */
#include "ZarnKitUI/Chrome/ZarnTearOffDragRegion.h"

#include <QCursor>
#include <QMouseEvent>
#include <QQuickWindow>

namespace zarn {
namespace {

// Screen coordinates, to match the window frame that the tracker compares them with.
ZarnPoint screenPointer() {
  const QPoint p = QCursor::pos();
  return {double(p.x()), double(p.y())};
}

}  // namespace

ZarnTearOffDragRegion::ZarnTearOffDragRegion(QQuickItem* parent) : QQuickItem(parent) {
  // A QQuickItem accepts no mouse buttons by default, and the handlers below would not be called.
  setAcceptedMouseButtons(Qt::LeftButton);
  setCursor(Qt::OpenHandCursor);
}

void ZarnTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
  tracker_.press(screenPointer());
  event->accept();
}

void ZarnTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // Outside a window nothing is tracked until the release.
  if (!tracker_.isTracking() || !window()) return;
  const QRect frame = window()->frameGeometry();
  const ZarnPoint p = screenPointer();
  auto outcome = tracker_.drag(p, frame.x(), frame.y(), frame.width(), frame.height());
  report(outcome);
}

void ZarnTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!tracker_.isTracking()) return;
  auto outcome = tracker_.release(screenPointer());
  // Before report(), so handlers of the drop already see the open hand.
  restoreCursor();
  report(outcome);
}

void ZarnTearOffDragRegion::mouseUngrabEvent() {
  // The grab went elsewhere: end as a release inside would.
  if (!tracker_.isTracking()) return;
  // Read before the tracker is replaced. The signal then takes outsideHost back to false for its
  // bindings, and no drop is reported.
  const bool wasOutside = tracker_.isOutside();
  tracker_ = ZarnTearOffTracker();
  restoreCursor();
  if (wasOutside) emit tearOffStateChanged(false);
}

void ZarnTearOffDragRegion::report(const ZarnTearOffTracker::Outcome& outcome) {
  if (outcome.stateChanged) {
    // The hand closes once the drag has gone somewhere.
    if (!pushedCursor_ && tracker_.isTracking()) {
      setCursor(Qt::ClosedHandCursor);
      pushedCursor_ = true;
    }
    emit tearOffStateChanged(*outcome.stateChanged);
  }
  if (outcome.dropped) emit tearOffDropped(QPointF(outcome.dropped->x, outcome.dropped->y));
}

void ZarnTearOffDragRegion::restoreCursor() {
  if (!pushedCursor_) return;
  pushedCursor_ = false;
  setCursor(Qt::OpenHandCursor);
}

}  // namespace zarn
