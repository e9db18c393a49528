#pragma once

#include <QObject>

#include <memory>

#include "ZarnKitUI/Chrome/ZarnAppMenu.h"

namespace zarn {

// Starts an application with a delegate and the kit's menus: the delegate and the
// menu are kept for the life of the process, the menu routes key equivalents for the
// whole application, and the event loop runs. The delegate is told once the loop runs
// (its `applicationDidFinishLaunching()`, when it has one); it makes the windows, which
// show `menu()` in a `ZarnAppMenuBar`. Main thread only; once per process.
class ZarnAppKitLauncher {
 public:
  ZarnAppKitLauncher() = delete;

  // Returns the event loop's exit code once it ends. The application object is the
  // one that exists, else a new one.
  static int run(ZarnAppMenuController::Options options, std::unique_ptr<QObject> delegate);

  // The menu `run` made; none before.
  static ZarnAppMenu* menu();
  static QObject* delegate();
};

}  // namespace zarn
