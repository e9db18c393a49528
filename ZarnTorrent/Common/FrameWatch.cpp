#include "ZarnTorrent/Common/FrameWatch.h"

#include <QTimer>

#include <chrono>

namespace zarn {

void FrameWatch::setWindow(QQuickWindow* window) {
  if (window == window_) return;
  window_ = window;
  emit windowChanged();
  if (!window || drawn_) return;
  // The frame is swapped on the render thread; the answer comes here, after it.
  connect(window, &QQuickWindow::frameSwapped, this, &FrameWatch::markDrawn,
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  QTimer::singleShot(std::chrono::seconds(1), this, &FrameWatch::markDrawn);
}

void FrameWatch::markDrawn() {
  if (drawn_) return;
  drawn_ = true;
  emit drawnChanged();
}

}  // namespace zarn
