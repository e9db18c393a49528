#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <string>
#include <vector>

#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// Runs xdotool with these arguments; true when it succeeded.
inline bool xdo(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  auto result = runProgram(arguments, std::chrono::seconds(60));
  if (result.exitCode != 0) ADD_FAILURE() << "xdotool failed: " << result.errors;
  return result.exitCode == 0;
}

// Lets the events the X server has queued reach their items. Used only where no
// state shows that they arrived; waits on state are bounded polls.
inline void settle(int ms = 250) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

inline bool moveTo(QPoint p) {
  bool ok = xdo({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
  // The pointer is there on the server; the motion event still has to be handled.
  processEventsUntil([&] { return QCursor::pos() == p; }, 20'000);
  settle(120);
  return ok;
}

inline bool press() {
  bool ok = xdo({"mousedown", "1"});
  settle(120);
  return ok;
}

inline bool release() {
  bool ok = xdo({"mouseup", "1"});
  settle(120);
  return ok;
}

inline QPoint globalCentre(const QQuickItem* item) {
  return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline QQuickItem* findItem(QObject* root, const char* name) { return root->findChild<QQuickItem*>(name); }

// Shows a window and waits until the window manager has mapped and activated it.
inline bool showActive(QWindow* window) {
  window->show();
  window->raise();
  window->requestActivate();
  if (!processEventsUntil([&] { return window->isExposed(); }, 30'000)) return false;
  xdo({"windowactivate", "--sync", std::to_string(window->winId())});
  return processEventsUntil([&] { return window->isActive(); }, 30'000);
}

}  // namespace zarn::test
