#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickWindow>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Chrome/ZarnPanelDragTracker.h"

namespace zarn {

// Makes a panel window move itself when its background is dragged: it watches the
// window's events before the content does. A press on a text field, a slider, a
// scroll bar, or an item inside one whose `zarnTracksDrag` property is true never
// moves the panel. Below 4 points the content gets the whole gesture; past it the
// panel moves and the release goes to the content far outside every control, so the
// control under the pointer gets no click. Escape, losing focus and hiding abandon
// a drag.
class ZarnPanelDragFilter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)

 public:
  explicit ZarnPanelDragFilter(QObject* parent = nullptr) : QObject(parent) {}
  ~ZarnPanelDragFilter() override;

  [[nodiscard]] QQuickWindow* window() const { return window_; }
  void setWindow(QQuickWindow* window);
  [[nodiscard]] bool dragging() const { return tracker_.isDragging(); }

  // Abandons a press or a drag; `dragCancelled` only when asked and a drag had started.
  Q_INVOKABLE void resetDragState(bool notifyCancelled);

  // Whether a press on `item` is left to the item (it tracks drags itself).
  static bool tracksDragItself(const QQuickItem* item);

 signals:
  void windowChanged();
  void draggingChanged();
  void dragBegan(const QRectF& frame);
  void dragMoved(const QRectF& frame);
  void dragEnded(const QPointF& origin);
  void dragCancelled();
  void escapePressed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(const ZarnPanelDragTracker::Outcome& outcome, const QEvent* real);
  [[nodiscard]] QRectF frame() const;

  QPointer<QQuickWindow> window_;
  ZarnPanelDragTracker tracker_;
  bool sendingSynthetic_ = false;
};

}  // namespace zarn
