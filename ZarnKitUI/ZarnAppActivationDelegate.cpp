#include "ZarnKitUI/ZarnAppActivationDelegate.h"

#include <systemd/sd-bus.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn {
namespace {

constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;
constexpr const char* kApplicationInterface = "org.freedesktop.Application";

int onActivate(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* delegate = static_cast<ZarnAppActivationDelegate*>(self);
  // Reply first: the caller's wait ends whatever the windows do.
  int r = sd_bus_reply_method_return(message, "");
  QMetaObject::invokeMethod(
      delegate, [delegate] { delegate->applicationShouldHandleReopen(ZarnAppActivationDelegate::hasVisibleWindows()); },
      Qt::QueuedConnection);
  return r;
}

// Activate, Open and ActivateAction as the desktop's application interface has them;
// only Activate does anything here.
int ignored(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

const sd_bus_vtable kVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Open", "asa{sv}", "", ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ActivateAction", "sava{sv}", "", ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

struct ZarnAppActivationDelegate::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;
  ~Bus() {
    notifier.reset();
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }
  void pump() {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    sd_bus_flush(bus);
  }
};

ZarnAppActivationDelegate::ZarnAppActivationDelegate(QObject* parent) : QObject(parent) {}
ZarnAppActivationDelegate::~ZarnAppActivationDelegate() = default;

void ZarnAppActivationDelegate::applicationDidFinishLaunching(const ZarnBundle& bundle) {
  const std::string appName = QCoreApplication::applicationName().toStdString();
  const ZarnAppVersion version = ZarnAppVersion::current(bundle, "1.0.0", "100");
  ZarnAppLogger::shared(appName)->info(
      appName + " " + version.detailedDisplay() + " launched (Linux " + QSysInfo::prettyProductName().toStdString() + ")",
      "lifecycle");
  QTimer::singleShot(100, this, [] { bringStudioWindowToFront(); });
}

bool ZarnAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) bringStudioWindowToFront();
  else NotificationCenter::defaultCenter().post(zarnReopenStudioWindow);
  emit reopened(hasVisibleWindows);
  return true;
}

bool ZarnAppActivationDelegate::isPanel(const QWindow* window) {
  switch (window->type()) {
    case Qt::Window:
    case Qt::Dialog: return window->flags().testFlag(Qt::WindowDoesNotAcceptFocus);
    default: return true;  // tool windows, popups, tooltips, splash screens, drawers
  }
}

bool ZarnAppActivationDelegate::hasVisibleWindows() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) && !isPanel(window)) return true;
  return false;
}

void ZarnAppActivationDelegate::bringStudioWindowToFront() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (isPanel(window)) continue;
    if (window->windowStates() & Qt::WindowMinimized) window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    if (!window->isVisible()) window->show();
    window->raise();
    window->requestActivate();
    return;
  }
}

QString ZarnAppActivationDelegate::objectPath(const QString& busName) {
  QString path = QStringLiteral("/") + busName;
  path.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));
  return path;
}

bool ZarnAppActivationDelegate::listenForReopen(const QString& busName) {
  auto bus = std::make_unique<Bus>();
  const std::string name = busName.toStdString();
  const std::string path = objectPath(busName).toStdString();
  if (sd_bus_open_user(&bus->bus) < 0) return false;
  if (sd_bus_add_object_vtable(bus->bus, &bus->slot, path.c_str(), kApplicationInterface, kVTable, this) < 0) return false;
  // No queueing: a second instance learns at once that the name is taken.
  if (sd_bus_request_name(bus->bus, name.c_str(), 0) < 0) return false;
  int fd = sd_bus_get_fd(bus->bus);
  if (fd < 0) return false;
  bus->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  Bus* raw = bus.get();
  connect(bus->notifier.get(), &QSocketNotifier::activated, this, [raw] { raw->pump(); });
  bus_ = std::move(bus);
  bus_->pump();
  return true;
}

bool ZarnAppActivationDelegate::sendActivate(const QString& busName) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
  const std::string name = busName.toStdString();
  const std::string path = objectPath(busName).toStdString();
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // An empty platform-data dictionary.
  int r = sd_bus_call_method(bus, name.c_str(), path.c_str(), kApplicationInterface, "Activate", &error, &reply,
                             "a{sv}", 0);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

}  // namespace zarn
