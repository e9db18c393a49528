#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSystemTrayIcon;

namespace zarn {

class EngineRuntime;
class TorrentShellController;
class ZarnAppActivationDelegate;
class ZarnTorrentAppDelegate;

// The program: one main window (hidden on close), the tray icon with its panel, the
// menus, the engine run through its runtime, and the delegate that starts and quits it.
class ZarnTorrentApp : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* busName = "com.halvorn.zarntorrent";

  // Arguments a second launch forwards: links as they are, files as file URLs.
  static QStringList urisFromArguments(const QStringList& arguments);
  // The whole program; returns its exit status.
  static int run(int argc, char** argv);

 private:
  ZarnTorrentApp() = default;
};

}  // namespace zarn
