#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zarn::test {

// Runs the event loop until `done` holds or `limit` passes; returns whether it held.
inline bool processEventsUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace zarn::test
