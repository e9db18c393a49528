#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace zarn::bench {

// Runs the Qt thread's events, sleeping while none are due, until `done` holds or `boundMs`
// pass; whether `done` held. A loop of processEvents() without waiting would spin a core
// and be counted as the program's own CPU.
inline bool runEventsUntil(const std::function<bool()>& done, qint64 boundMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;  // ends the wait at the bound when nothing else happens
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(boundMs));
  while (!(done && done())) {
    if (elapsed.elapsed() >= boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs events for `ms`, sleeping while none are due.
inline void runEventsFor(qint64 ms) { runEventsUntil({}, ms); }

}  // namespace zarn::bench
