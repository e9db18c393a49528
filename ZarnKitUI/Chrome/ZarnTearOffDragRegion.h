#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Chrome/ZarnPanelDragTracker.h"

namespace zarn {

// An area that can be dragged out of its window: once the pointer has moved 8 points
// it reports each time it leaves or re-enters the window's frame (grown by 4 points),
// and a release outside reports the drop point on the screen. What a drop makes is
// the host's business; the region moves nothing.
class ZarnTearOffDragRegion : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool outsideHost READ outsideHost NOTIFY tearOffStateChanged)
  // Keeps its drags from a draggable panel around it.
  Q_PROPERTY(bool zarnTracksDrag READ tracksDrag CONSTANT)

 public:
  explicit ZarnTearOffDragRegion(QQuickItem* parent = nullptr);

  [[nodiscard]] bool outsideHost() const { return tracker_.isOutside(); }
  [[nodiscard]] bool tracksDrag() const { return true; }

 signals:
  // True while the pointer is outside the host window.
  void tearOffStateChanged(bool outside);
  void tearOffDropped(const QPointF& screenPoint);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;

 private:
  void report(const ZarnTearOffTracker::Outcome& outcome);
  void restoreCursor();

  ZarnTearOffTracker tracker_;
  bool pushedCursor_ = false;
};

}  // namespace zarn
