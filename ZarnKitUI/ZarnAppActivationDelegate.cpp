/*
 * Handles an app's launch and its reopening, and passes both activation and open requests between
 * processes by bus name. The receiving side claims the name and has its handlers run on this
 * object's thread, where they raise a window, post a notification or emit signals. The sending
 * side is a pair of thin calls that report whether the request succeeded.
 */
#include "ZarnKitUI/ZarnAppActivationDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSysInfo>
#include <QTimer>

#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn {

ZarnAppActivationDelegate::ZarnAppActivationDelegate(QObject* parent) : QObject(parent) {}
ZarnAppActivationDelegate::~ZarnAppActivationDelegate() = default;

void ZarnAppActivationDelegate::applicationDidFinishLaunching(const ZarnBundle& bundle) {
  const std::string appName = QCoreApplication::applicationName().toStdString();
  const ZarnAppVersion version = ZarnAppVersion::current(bundle, "1.0.0", "100");
  ZarnAppLogger::shared(appName)->info(
      appName + " " + version.detailedDisplay() + " launched (Linux " + QSysInfo::prettyProductName().toStdString() + ")",
      "lifecycle");
  // Runs from the event loop after 100 ms; with this object as context, the timer is dropped if
  // the object is destroyed first.
  QTimer::singleShot(100, this, [] { bringStudioWindowToFront(); });
}

// With a visible window that one is raised; without, the notification asks for the studio window.
// The signal follows in both cases, so its listeners run after that step.
bool ZarnAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) bringStudioWindowToFront();
  else NotificationCenter::defaultCenter().post(zarnReopenStudioWindow);
  emit reopened(hasVisibleWindows);
  return true;
}

// Ordinary windows and dialogs count as panels only when they refuse focus; this keeps them from
// being activated or taken for an open studio window.
bool ZarnAppActivationDelegate::isPanel(const QWindow* window) {
  switch (window->type()) {
    case Qt::Window:
    case Qt::Dialog: return window->flags().testFlag(Qt::WindowDoesNotAcceptFocus);
    default: return true;  // tool windows, popups, tooltips, splash screens, drawers
  }
}

bool ZarnAppActivationDelegate::hasVisibleWindows() {
  // A minimised window does not count, so if it is the only one, a reopen goes out as the
  // notification.
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) && !isPanel(window)) return true;
  return false;
}

// Stops at the first top-level window that is not a panel, and does nothing if there is none.
void ZarnAppActivationDelegate::bringStudioWindowToFront() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (isPanel(window)) continue;
    // Clears just the minimised bit, so a window that was also maximised comes back maximised.
    if (window->windowStates() & Qt::WindowMinimized) window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    if (!window->isVisible()) window->show();
    window->raise();
    window->requestActivate();
    return;
  }
}

QString ZarnAppActivationDelegate::objectPath(const QString& busName) {
  return QString::fromStdString(ApplicationBusName::objectPath(busName.toStdString()));
}

bool ZarnAppActivationDelegate::listenForReopen(const QString& busName) {
  // Calls arrive on the bus's own thread; each runs here while this object lives.
  Dispatcher toThis = [this](std::function<void()> work) {
    // Queued, so the bus thread does not wait for the work, and the window calls stay on this
    // object's thread.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  // The claim is held in the member for as long as this object listens; a null result makes the
  // method return false.
  busName_ = ApplicationBusName::claim(
      busName.toStdString(), [this] { applicationShouldHandleReopen(hasVisibleWindows()); }, toThis,
      [this](std::vector<std::string> uris) {
        QStringList list;
        for (const auto& uri : uris) list << QString::fromStdString(uri);
        emit openRequested(list);
      });
  return busName_ != nullptr;
}

bool ZarnAppActivationDelegate::sendActivate(const QString& busName) {
  return ApplicationBusName::activate(busName.toStdString());
}

bool ZarnAppActivationDelegate::sendOpen(const QString& busName, const QStringList& uris) {
  std::vector<std::string> list;
  for (const auto& uri : uris) list.push_back(uri.toStdString());
  return ApplicationBusName::open(busName.toStdString(), list);
}

}  // namespace zarn
