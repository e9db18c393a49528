#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>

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

// What assistive technology reads of `item`: Qt's accessible object for it, made the way
// the program's accessibility bridge makes it (turn accessibility on before the item exists).
inline QVariantMap accessibleReading(QObject* item) {
  QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  if (!accessible) return {};
  QAccessibleTextInterface* text = accessible->textInterface();
  return {{"name", accessible->text(QAccessible::Name)},
          {"description", accessible->text(QAccessible::Description)},
          {"editableText", accessible->role() == QAccessible::EditableText},
          {"passwordEdit", bool(accessible->state().passwordEdit)},
          {"value", accessible->text(QAccessible::Value)},
          {"text", text ? text->text(0, text->characterCount()) : QString()}};
}

}  // namespace zarn::test
