#include "ZarnKitUI/Chrome/ZarnAppKitLauncher.h"

#include <QApplication>
#include <QMetaObject>

#include <string>

namespace zarn {
namespace {

// Held for the life of the process, as the platform's application holds its delegate
// and menu; an application made here outlives both (members go in reverse order).
struct Held {
  std::unique_ptr<QApplication> application;
  std::unique_ptr<QObject> strongDelegate;
  std::unique_ptr<ZarnAppMenu> strongMenuController;
};

Held& held() {
  static Held instance;
  return instance;
}

}  // namespace

int ZarnAppKitLauncher::run(ZarnAppMenuController::Options options, std::unique_ptr<QObject> delegate) {
  auto& h = held();
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static std::string name = options.appName.empty() ? std::string("app") : options.appName;
    static char* argv[] = {name.data(), nullptr};
    h.application = std::make_unique<QApplication>(argc, argv);
  }
  h.strongDelegate = std::move(delegate);
  h.strongMenuController = std::make_unique<ZarnAppMenu>(std::move(options));
  h.strongMenuController->installOnApplication();
  if (QObject* d = h.strongDelegate.get(); d && d->metaObject()->indexOfMethod("applicationDidFinishLaunching()") >= 0)
    QMetaObject::invokeMethod(d, "applicationDidFinishLaunching", Qt::QueuedConnection);
  return QCoreApplication::exec();
}

ZarnAppMenu* ZarnAppKitLauncher::menu() { return held().strongMenuController.get(); }
QObject* ZarnAppKitLauncher::delegate() { return held().strongDelegate.get(); }

}  // namespace zarn
