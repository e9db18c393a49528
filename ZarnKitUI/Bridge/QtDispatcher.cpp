#include "ZarnKitUI/Bridge/QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace zarn {

Dispatcher qtDispatcherFor(QObject* context) {
  // The guard is made here, on the context's thread, and only read there.
  auto guard = std::make_shared<QPointer<QObject>>(context);
  // The application object outlives every window and view model, so posting through it
  // is safe from any thread; the guard decides on arrival whether the work still runs.
  return [guard](std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [guard, work = std::move(work)] {
          if (*guard) work();
        },
        Qt::QueuedConnection);
  };
}

Dispatcher qtMainThreadDispatcher() {
  return [](std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  };
}

}  // namespace zarn
