#pragma once

#include "ZarnKit/Runtime/Dispatcher.h"

class QObject;

namespace zarn {

// Runs work on the Qt main thread (the application object's), from any thread; work
// posted once the application object is gone is dropped.
Dispatcher qtMainThreadDispatcher();

// Runs work on the Qt main thread while `context`, an object of that thread, lives;
// work arriving after it was destroyed is dropped. Create it on the main thread.
Dispatcher qtDispatcherFor(QObject* context);

}  // namespace zarn
