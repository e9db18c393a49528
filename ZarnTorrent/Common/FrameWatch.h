#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Whether a window has drawn a frame since it was set here, for what a window makes only
// after a frame, so that the frame comes sooner. A window that draws nothing within a
// second (hidden, or no frame comes) counts as drawn then, so nothing waits on it for ever.
class FrameWatch : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

 public:
  using QObject::QObject;

  [[nodiscard]] QQuickWindow* window() const { return window_; }
  // Once drawn, it stays so.
  void setWindow(QQuickWindow* window);
  [[nodiscard]] bool drawn() const { return drawn_; }

 signals:
  void windowChanged();
  void drawnChanged();

 private:
  void markDrawn();

  QPointer<QQuickWindow> window_;
  bool drawn_ = false;
};

}  // namespace zarn
