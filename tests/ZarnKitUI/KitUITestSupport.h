#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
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

// The QML warnings (binding and type errors, unknown properties) a program of the tests
// has printed since it installed `countQmlWarnings`; any of them fails the run.
inline std::atomic<int>& qmlWarningCount() {
  static std::atomic<int> count{0};
  return count;
}

inline void countQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString category = QString::fromUtf8(context.category ? context.category : "");
  const bool qml = category == "qml" || category == "js" || category.startsWith("qt.qml") || message.contains(".qml:");
  if (qml && type != QtDebugMsg && type != QtInfoMsg) {
    ++qmlWarningCount();
    std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(message));
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

}  // namespace zarn::test
