/*
 * Watches a window's events ahead of its content and turns left-button drags on the background
 * into window moves. The event filter feeds press, move and release to the tracker, and apply()
 * carries out each outcome as a move, a cursor change and signals. Escape, lost focus, hiding and
 * a change of window go through resetDragState() instead. Each began outcome pushes one override
 * cursor, which an end or a reset must pop.
 */
#include "ZarnKitUI/Chrome/ZarnPanelDragFilter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>

namespace zarn {
namespace {

// Desktop position, not the event's own: the window moves under the pointer, so window-relative
// positions would shift with every step.
ZarnPoint pointer() {
  const QPoint p = QCursor::pos();
  return {double(p.x()), double(p.y())};
}

// The deepest visible item under a point of the window.
QQuickItem* itemAt(QQuickWindow* window, QPointF scenePoint) {
  QQuickItem* item = window->contentItem();
  while (item) {
    const QPointF local = item->mapFromScene(scenePoint);
    QQuickItem* child = item->childAt(local.x(), local.y());
    if (!child) break;
    item = child;
  }
  // Null means that the point lies on bare background, which tracksDragItself() answers with
  // false.
  return item == window->contentItem() ? nullptr : item;
}

}  // namespace

ZarnPanelDragFilter::~ZarnPanelDragFilter() {
  if (window_) window_->removeEventFilter(this);
}

void ZarnPanelDragFilter::setWindow(QQuickWindow* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  // Runs while the old window is still set, and without dragCancelled; draggingChanged still fires
  // if a drag was under way.
  resetDragState(false);
  window_ = window;
  if (window_) window_->installEventFilter(this);
  emit windowChanged();
}

// Climbs the parents, so a press on a part nested inside a slider counts as the slider's.
// inherits() also matches subclasses, and a missing property reads as false.
bool ZarnPanelDragFilter::tracksDragItself(const QQuickItem* item) {
  for (const QQuickItem* it = item; it; it = it->parentItem()) {
    if (it->inherits("QQuickTextInput") || it->inherits("QQuickTextEdit") || it->inherits("QQuickSlider") ||
        it->inherits("QQuickRangeSlider") || it->inherits("QQuickScrollBar") || it->inherits("QQuickDial"))
      return true;
    if (it->property("zarnTracksDrag").toBool()) return true;
  }
  return false;
}

QRectF ZarnPanelDragFilter::frame() const { return window_ ? QRectF(window_->frameGeometry()) : QRectF(); }

void ZarnPanelDragFilter::resetDragState(bool notifyCancelled) {
  // Read first, because the reset clears it. Override cursors stack, so restoring without a drag
  // would pop one that someone else set.
  const bool was = tracker_.isDragging();
  auto outcome = tracker_.reset(notifyCancelled);
  if (was) {
    QGuiApplication::restoreOverrideCursor();
    emit draggingChanged();
  }
  if (outcome.cancelled) emit dragCancelled();
}

// `real` must be a mouse event, since the ending branch casts it. The move comes first so that
// frame() in the signals gives the new place; a target of (120.6, 79.4) lands on (121, 79).
void ZarnPanelDragFilter::apply(const ZarnPanelDragTracker::Outcome& outcome, const QEvent* real) {
  if (outcome.moveTo && window_) window_->setPosition(QPoint(qRound(outcome.moveTo->x), qRound(outcome.moveTo->y)));
  if (outcome.began) {
    QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    emit draggingChanged();
    emit dragBegan(frame());
  }
  if (outcome.moved) emit dragMoved(frame());
  if (outcome.ended) {
    // Taken before the signals and the events below, so a handler that moves the window does not
    // alter the origin reported in dragEnded.
    const QRectF ended = frame();
    QGuiApplication::restoreOverrideCursor();
    emit draggingChanged();
    // The content's pending press ends far outside every control: nothing is clicked.
    const auto* mouse = static_cast<const QMouseEvent*>(real);
    const QPointF away(-10000, -10000);
    // A move there first: a mouse area decides on a click by whether the pointer is
    // still over it, which the swallowed moves never told it.
    QMouseEvent leave(QEvent::MouseMove, away, away, Qt::NoButton, Qt::LeftButton, mouse->modifiers(),
                      mouse->pointingDevice());
    QMouseEvent synthetic(QEvent::MouseButtonRelease, away, away, Qt::LeftButton, Qt::NoButton, mouse->modifiers(),
                          mouse->pointingDevice());
    leave.setTimestamp(mouse->timestamp());
    synthetic.setTimestamp(mouse->timestamp());
    // Both events come back through this filter; without the flag the made-up release would reach
    // the tracker as a real one.
    sendingSynthetic_ = true;
    QCoreApplication::sendEvent(window_, &leave);
    QCoreApplication::sendEvent(window_, &synthetic);
    sendingSynthetic_ = false;
    emit dragEnded(ended.topLeft());
  }
}

bool ZarnPanelDragFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || sendingSynthetic_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      if (tracker_.isDragging()) {
        QGuiApplication::restoreOverrideCursor();
        emit draggingChanged();
      }
      const bool excluded = tracksDragItself(itemAt(window_, mouse->scenePosition()));
      const QPoint origin = window_->frameGeometry().topLeft();
      apply(tracker_.press(excluded, pointer(), {double(origin.x()), double(origin.y())}), event);
      // The content gets the press even if a drag follows, which is why a finished drag has to
      // send it a release.
      return false;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!(mouse->buttons() & Qt::LeftButton) || !tracker_.isPending()) return false;
      auto outcome = tracker_.drag(pointer());
      apply(outcome, event);
      return !outcome.passOn;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      auto outcome = tracker_.release();
      apply(outcome, event);
      return !outcome.passOn;
    }
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Escape) return false;
      // Escape is swallowed and announced even when no drag is under way.
      resetDragState(true);
      emit escapePressed();
      return true;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
      resetDragState(true);
      return false;
    default:
      return false;
  }
}

}  // namespace zarn
