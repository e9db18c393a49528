#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"

namespace zarn {

std::string ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp app) {
  return "com.halvorn.suite.datachanged." + app.lowercasedRawValue();
}

void ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp app) {
  DistributedNotificationCenter::defaultCenter().post(dataChangedNotificationName(app));
}

DistributedNotificationCenter::Token ZarnSuiteCLIBridge::observeDataChanged(ZarnSuiteApp app,
                                                                           std::function<void()> handler,
                                                                           Dispatcher dispatcher) {
  return DistributedNotificationCenter::defaultCenter().observe(
      dataChangedNotificationName(app), [handler = std::move(handler)](const std::string&) { handler(); },
      std::move(dispatcher));
}

}  // namespace zarn
