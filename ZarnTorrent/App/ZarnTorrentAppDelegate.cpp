#include "ZarnTorrent/App/ZarnTorrentAppDelegate.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <future>

#include "ZarnKitUI/ZarnAppActivationDelegate.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"

namespace zarn {
namespace {

int signalPipe[2] = {-1, -1};

// The engine's shutdown limit (2.5 s) and drain limit (1.5 s), and a margin.
constexpr std::chrono::milliseconds stuckShutdownBound{5000};

void onTerminationSignal(int) {
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a pending request.
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

ZarnTorrentAppDelegate::ZarnTorrentAppDelegate(EngineRuntime& runtime, TorrentShellController& shell,
                                               ZarnAppActivationDelegate& activation, QObject* parent)
    : QObject(parent), runtime_(runtime), shell_(shell), activation_(activation) {
  connect(&activation_, &ZarnAppActivationDelegate::openRequested, this, &ZarnTorrentAppDelegate::openURLs);
  connect(&shell_, &TorrentShellController::quitRequested, this, [this] { requestQuit(false); });
}

ZarnTorrentAppDelegate::~ZarnTorrentAppDelegate() {
  if (shutdownThread_.joinable()) shutdownThread_.join();
}

void ZarnTorrentAppDelegate::applicationDidFinishLaunching() { activation_.applicationDidFinishLaunching(); }

void ZarnTorrentAppDelegate::openURLs(const QStringList& uris) {
  for (const QString& uri : uris) shell_.handleIncomingExternalURL(QUrl(uri));
  // Also for an empty list: the program comes forward.
  ZarnAppActivationDelegate::bringStudioWindowToFront();
}

void ZarnTorrentAppDelegate::listenForTerminationSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    requestQuit(true);
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void ZarnTorrentAppDelegate::requestQuit(bool withoutAlert) {
  if (didFinishShutdown_) {
    QCoreApplication::exit(0);
    return;
  }
  // A second request while the shutdown runs starts nothing: the first one ends the program.
  if (isShuttingDown_) return;
  if (isConfirming_) {
    if (!withoutAlert) return;
    isConfirming_ = false;
    shell_.answerQuit(false, false);  // a signal does not wait for the alert
  }
  if (!withoutAlert && shell_.downloadingCountValue() > 0 && shell_.confirmQuitWithActiveTransfers()) {
    isConfirming_ = true;
    QPointer<ZarnTorrentAppDelegate> self(this);
    shell_.askQuitConfirmation([self](bool quit, bool remember) {
      if (!self || !self->isConfirming_) return;
      self->isConfirming_ = false;
      if (!quit) return;
      if (!remember) {
        self->beginShutdown();
        return;
      }
      // The choice is saved before the shutdown starts, so the program never ends without it.
      self->isShuttingDown_ = true;
      self->shell_.saveQuitConfirmationOff([self] {
        if (self) self->beginShutdown();
      });
    });
    return;
  }
  beginShutdown();
}

void ZarnTorrentAppDelegate::beginShutdown() {
  if (shutdownThread_.joinable()) return;
  isShuttingDown_ = true;
  shell_.prepareForShutdown();
  // The runtime races the engine's shutdown against 2.5 s, awaits the loser after
  // cancelling it and drains the engine's context; the event loop stays responsive.
  QPointer<ZarnTorrentAppDelegate> self(this);
  // The runtime's own bounds need the engine's thread to run; one that is stuck (blocked
  // in a call that never returns) would hold the quit for ever. Past both bounds and a
  // margin, the program ends without it.
  auto* watchdog = new QTimer(this);
  watchdog->setSingleShot(true);
  connect(watchdog, &QTimer::timeout, this, [] {
    std::fflush(nullptr);
    ::_exit(0);
  });
  watchdog->start(stuckShutdownBound);
  shutdownThread_ = std::thread([this, self] {
    runtime_.stop();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (self) self->didFinishShutdown_ = true;
          QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
  });
}

void ZarnTorrentAppDelegate::applicationWillTerminate() {
  if (shutdownThread_.joinable()) {
    shutdownThread_.join();
    didFinishShutdown_ = true;
  }
  if (didFinishShutdown_) return;
  shell_.prepareForShutdown();
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  std::thread([this, finished] {
    runtime_.stop();
    finished->set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
    // The engine's thread still runs: the process ends without waiting further.
    std::fflush(nullptr);
    ::_exit(0);
  }
  didFinishShutdown_ = true;
}

}  // namespace zarn
