#include "ZarnTorrent/App/ZarnTorrentApp.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QQuickWindow>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>

#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"
#include "ZarnKitUI/ZarnAppActivationDelegate.h"
#include "ZarnKitUI/ZarnControlPalette.h"
#include "ZarnKitUI/ZarnFontConfigWarmup.h"
#include "ZarnKitUI/ZarnSceneGraphChoice.h"
#include "ZarnTorrent/Features/Shell/DockTileIcon.h"
#include "ZarnTorrent/Features/Shell/QtShellTimers.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"
#include "ZarnTorrent/App/ZarnTorrentAppDelegate.h"
#include "ZarnTorrent/Common/DesktopNotifications.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/FeatureSet.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"

namespace zarn {
namespace {

// The tray's fixed symbol, drawn light for dark and light panels alike.
QIcon trayIcon() {
  QSvgRenderer renderer(QStringLiteral(":/qt-project.org/imports/ZarnKitUI/symbols/arrow.up.arrow.down.circle.fill.svg"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size, size));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), QColor(94, 239, 208));
    p.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QQuickWindow* firstWindow(QQmlApplicationEngine& engine, qsizetype before) {
  const auto roots = engine.rootObjects();
  return roots.size() > before ? qobject_cast<QQuickWindow*>(roots.at(before)) : nullptr;
}

// For bench/gui-start: with ZARNTORRENT_FRAME_REPORT set, each frame of the window that
// shows another number of torrents (the first frame too) prints
// "frame <CLOCK_MONOTONIC ns> <torrents>" on stderr; <torrents> is -1 while the window
// shows no list yet (its workspace is made after its first frame). The number is taken as
// the frame takes the window's state (the Qt thread waits then), not when its swap is heard.
void reportFramesWhenAsked(QQuickWindow* window, const TorrentViewModel& viewModel,
                           const TorrentShellController& shell) {
  if (!qEnvironmentVariableIsSet("ZARNTORRENT_FRAME_REPORT")) return;
  auto synced = std::make_shared<std::atomic<qsizetype>>(-1);
  QObject::connect(
      window, &QQuickWindow::afterSynchronizing, window,
      [synced, &viewModel, &shell] {
        synced->store(shell.workspaceMade() ? static_cast<qsizetype>(viewModel.telemetry().torrents.size()) : -1);
      },
      Qt::DirectConnection);
  auto shown = std::make_shared<std::optional<qsizetype>>();
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [synced, shown] {
        const qsizetype count = synced->load();
        if (count == *shown) return;
        *shown = count;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "frame %lld %lld\n",
                     static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec,
                     static_cast<long long>(count));
        std::fflush(stderr);
      },
      Qt::DirectConnection);
}

// Whether a tray shows the program's icon. A StatusNotifier host is watched on the session bus
// as it comes and goes; Qt picks its kind of tray once, at start, so a tray that appears later
// is not used, and an XEmbed tray found at start is taken to stay.
class TrayPresence : public QObject {
 public:
  explicit TrayPresence(std::function<void()> changed) {
    static const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return;
    watcherShown_ = bus.interface()->isServiceRegistered(watcherName);
    auto* watch = new QDBusServiceWatcher(watcherName, bus,
                                          QDBusServiceWatcher::WatchForRegistration |
                                              QDBusServiceWatcher::WatchForUnregistration,
                                          this);
    QObject::connect(watch, &QDBusServiceWatcher::serviceRegistered, this, [this, changed] {
      watcherShown_ = true;
      changed();
    });
    QObject::connect(watch, &QDBusServiceWatcher::serviceUnregistered, this, [this, changed] {
      watcherShown_ = false;
      changed();
    });
  }
  // Called once the tray icon is made: which kind of tray it went to. Until then (and
  // for good where no tray is found) no icon shows.
  void iconMade() {
    iconMade_ = true;
    statusNotifierIcon_ = watcherShown_;
  }
  [[nodiscard]] bool shows() const { return iconMade_ && (!statusNotifierIcon_ || watcherShown_); }

 private:
  bool watcherShown_ = false;
  bool iconMade_ = false;
  bool statusNotifierIcon_ = false;
};

// Closing the main window leaves the program running only while a tray shows its icon
// (the way back to it); with no tray the close is a quit request, with its confirmation.
class CloseToTrayOrQuit : public QObject {
 public:
  CloseToTrayOrQuit(QQuickWindow* window, const TrayPresence& tray, std::function<void()> quit)
      : window_(window), tray_(tray), quit_(std::move(quit)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::Close || tray_.shows()) return false;
    event->ignore();
    quit_();
    return true;
  }

 private:
  QQuickWindow* window_;
  const TrayPresence& tray_;
  std::function<void()> quit_;
};

// A launch refused by another program's lock: the one who started it from a launcher sees
// no terminal, so the window program says why it ends before it does.
void tellAlreadyRunning(const std::string& reason) {
  const auto language = ZarnLanguage::current();
  QMessageBox box(QMessageBox::Warning, QStringLiteral("ZarnTorrent"),
                  QString::fromStdString(zarnText("ZarnTorrent is already running", "ZarnTorrent zaten çalışıyor", language)),
                  QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(reason));
  box.setPalette(zarnControlPalette());
  box.exec();
}

}  // namespace

QStringList ZarnTorrentApp::urisFromArguments(const QStringList& arguments) {
  QStringList uris;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    const QUrl url(argument);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) uris << argument;
    else uris << QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)).toString();
  }
  return uris;
}

int ZarnTorrentApp::run(int argc, char** argv) {
  // Beside everything up to the window's first text.
  ZarnFontConfigWarmup fonts;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZarnTorrent"));
  QApplication::setOrganizationName(QStringLiteral("Halvorn"));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(busName));
  // With a tray the window hides on close and the program lives on there (CloseToTrayOrQuit).
  QApplication::setQuitOnLastWindowClosed(false);
  const QStringList uris = urisFromArguments(QApplication::arguments().mid(1));

  ZarnAppActivationDelegate activation;
  if (!activation.listenForReopen(QString::fromLatin1(busName))) {
    // Another instance owns the name: it gets the arguments, this launch ends.
    const bool forwarded = uris.isEmpty() ? ZarnAppActivationDelegate::sendActivate(QString::fromLatin1(busName))
                                          : ZarnAppActivationDelegate::sendOpen(QString::fromLatin1(busName), uris);
    if (forwarded) return 0;
    // No session bus, or nobody answered: this launch runs on its own.
  }
  // Whatever the bus: one engine on a state folder. Taken before the engine starts and
  // held until the program ends.
  auto folderLock = StateFolderLock::take(paths::engineStateDirectory());
  if (folderLock.state() == StateFolderLock::State::heldElsewhere) {
    std::fprintf(stderr, "%s\n", folderLock.message().c_str());
    ZarnAppLogger::shared("ZarnTorrent")->error(folderLock.message(), "lifecycle");
    tellAlreadyRunning(folderLock.message());
    return 1;
  }
  if (!folderLock.held()) ZarnAppLogger::shared("ZarnTorrent")->warn(folderLock.message(), "lifecycle");
  // Before the first window: without a GPU, Qt Quick draws itself rather than through
  // software OpenGL.
  if (applyZarnSceneGraphChoice() == ZarnSceneGraph::Software)
    ZarnAppLogger::shared("ZarnTorrent")
        ->info("Drawing with Qt Quick's software renderer: OpenGL here is a software rasterizer", "lifecycle");

  // The window's QML types load on the QML loader thread while the engine and the view
  // model are set up here; the window's load below waits only for what is left of it.
  const QUrl mainView(QStringLiteral("qrc:/qt/qml/ZarnTorrent/App/Main.qml"));
  auto engine = std::make_unique<QQmlApplicationEngine>();
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  new QQmlComponent(engine.get(), mainView, QQmlComponent::Asynchronous, engine.get());

  auto runtime = EngineRuntime::launch();
  // The launcher tile: the window icon and the LauncherEntry, fed by the view model.
  QObject tileTimersContext;
  DockTileIcon tile(QString::fromLatin1(busName).toStdString());
  QtShellTimers tileTimers(&tileTimersContext);
  ZarnSuiteTelemetryBus telemetryBus;
  TorrentViewModelServices services;
  services.engine = std::make_shared<EngineGateway>(*runtime);
  services.notifier = std::make_shared<FreedesktopCompletionNotifier>();
  services.dock = std::make_shared<TorrentDockProgressController>(tile, tileTimers, systemTimeSource(), telemetryBus,
                                                                  static_cast<std::int32_t>(::getpid()));
  TorrentViewModel viewModel(std::move(services));
  makeFeatureModels(viewModel);
  TorrentShellController shell(viewModel);
  ZarnTorrentAppDelegate delegate(*runtime, shell, activation);
  delegate.listenForTerminationSignals();
  // The engine starts and restores the queue on its own thread while this one loads the
  // views: its answers wait for the event loop, so they reach views already made.
  viewModel.start();

  // The views go before the objects they show.
  const auto viewsFirst = qScopeGuard([&engine] { engine.reset(); });
  engine->setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                {QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}});
  engine->load(mainView);
  QQuickWindow* window = firstWindow(*engine, 0);
  if (!window) return 1;
  // The workspace and the sheets are made after the window's first frame (Main.qml): their
  // types load on the QML loader thread meanwhile.
  for (const auto* later : {"qrc:/qt/qml/ZarnTorrent/App/MainTorrentWorkspaceView.qml",
                            "qrc:/qt/qml/ZarnTorrent/App/MainWindowSheets.qml"})
    new QQmlComponent(engine.get(), QUrl(QString::fromLatin1(later)), QQmlComponent::Asynchronous, engine.get());
  // Every control, menu and panel draws from the kit's tokens, not Qt's light default.
  applyZarnControlPalette(window);
  reportFramesWhenAsked(window, viewModel, shell);
  auto showMain = [window] {
    window->show();
    ZarnAppActivationDelegate::bringStudioWindowToFront();
  };
  QObject::connect(&shell, &TorrentShellController::openMainWindowRequested, window, showMain);
  ScopedObserver reopen(NotificationCenter::defaultCenter(), std::string(zarnReopenStudioWindow),
                        [window, showMain](const std::any&) { QMetaObject::invokeMethod(window, showMain); });

  // A tray host that goes away while the window is hidden brings the window back.
  TrayPresence trayPresence([window, showMain, &trayPresence] {
    if (!window->isVisible() && !trayPresence.shows()) showMain();
  });
  // The tray panel and icon follow the first frame that shows the workspace (or a second,
  // should the window not be drawn), off the path to it.
  std::unique_ptr<QSystemTrayIcon> tray;
  bool trayMade = false;
  auto makeTray = [&engine, &shell, &tray, &trayMade, &trayPresence] {
    if (trayMade) return;
    trayMade = true;
    engine->setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)}});
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/Features/Shell/TrayPanelWindow.qml")));
    QQuickWindow* panel = firstWindow(*engine, 1);
    applyZarnControlPalette(panel);
    if (!panel || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray = std::make_unique<QSystemTrayIcon>(trayIcon());
    tray->setToolTip(QStringLiteral("ZarnTorrent"));
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, panel, [panel, &tray](QSystemTrayIcon::ActivationReason) {
      if (panel->isVisible()) {
        panel->hide();
        return;
      }
      // Below (or above) the icon, kept on its screen.
      QRect at = tray->geometry();
      if (!at.isValid()) at = QRect(QCursor::pos(), QSize(1, 1));
      const QRect screen = (panel->screen() ? panel->screen() : QGuiApplication::primaryScreen())->availableGeometry();
      int x = std::clamp(at.center().x() - panel->width() / 2, screen.left(), screen.right() - panel->width());
      int y = at.bottom() + 4;
      if (y + panel->height() > screen.bottom()) y = at.top() - panel->height() - 4;
      panel->setPosition(x, std::max(y, screen.top()));
      panel->show();
      panel->requestActivate();
    });
    tray->show();
    trayPresence.iconMade();
  };
  // The workspace is made as the first frame's swap is answered, before this hears of that
  // swap: the swap after the one this first hears with the workspace made is the one that
  // shows it.
  auto afterWorkspace = std::make_shared<QMetaObject::Connection>();
  auto swapsWithWorkspace = std::make_shared<int>(0);
  *afterWorkspace = QObject::connect(
      window, &QQuickWindow::frameSwapped, engine.get(),
      [&shell, makeTray, afterWorkspace, swapsWithWorkspace] {
        if (!shell.workspaceMade() || ++*swapsWithWorkspace < 2) return;
        QObject::disconnect(*afterWorkspace);
        makeTray();
      },
      Qt::QueuedConnection);
  QTimer::singleShot(std::chrono::seconds(1), engine.get(), makeTray);
  CloseToTrayOrQuit closing(window, trayPresence, [&delegate] { delegate.requestQuit(false); });

  delegate.applicationDidFinishLaunching();
  if (!uris.isEmpty()) delegate.openURLs(uris);

  const int status = QApplication::exec();
  delegate.applicationWillTerminate();
  tray.reset();
  return status;
}

}  // namespace zarn
