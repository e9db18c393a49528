#pragma once

#include <functional>
#include <string>

#include "ZarnKit/Platform/DistributedNotificationCenter.h"
#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"

namespace zarn {

// The data-changed notice: another process rewrote an app's data files (the
// command-line program after it saved the queue), so a running app re-reads them.
// It carries nothing; a notice nobody hears is simply lost.
class ZarnSuiteCLIBridge {
 public:
  // "com.halvorn.suite.datachanged.<lower-cased raw value>"
  static std::string dataChangedNotificationName(ZarnSuiteApp app);
  // Returns once the notice is on the bus; at once with no bus. Never fails.
  static void postDataChanged(ZarnSuiteApp app);
  // One handler call per notice of that app, never merged, run through
  // `dispatcher` (the program's main thread). Stop with
  // DistributedNotificationCenter::defaultCenter().remove(token).
  static DistributedNotificationCenter::Token observeDataChanged(ZarnSuiteApp app, std::function<void()> handler,
                                                                 Dispatcher dispatcher);
};

}  // namespace zarn
