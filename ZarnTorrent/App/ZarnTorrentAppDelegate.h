#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <thread>

namespace zarn {

class EngineRuntime;
class TorrentShellController;
class ZarnAppActivationDelegate;

// The program's launch, reopen, opened links and quit: a confirmed, bounded shutdown of
// the engine before the process ends. SIGTERM and SIGINT quit without the alert.
class ZarnTorrentAppDelegate : public QObject {
  Q_OBJECT

 public:
  ZarnTorrentAppDelegate(EngineRuntime& runtime, TorrentShellController& shell, ZarnAppActivationDelegate& activation,
                         QObject* parent = nullptr);
  ~ZarnTorrentAppDelegate() override;

  void applicationDidFinishLaunching();
  void openURLs(const QStringList& uris);
  // The quit request of Ctrl+Q, the tray's quit button and the signals.
  void requestQuit(bool withoutAlert);
  // For an event loop that ended another way: the engine's shutdown, waited for at
  // most 2.0 s.
  void applicationWillTerminate();
  // Turns SIGTERM and SIGINT into quit requests on the event loop.
  void listenForTerminationSignals();

  [[nodiscard]] bool isShuttingDown() const { return isShuttingDown_; }
  [[nodiscard]] bool didFinishShutdown() const { return didFinishShutdown_; }

 private:
  void beginShutdown();

  EngineRuntime& runtime_;
  TorrentShellController& shell_;
  ZarnAppActivationDelegate& activation_;
  bool isShuttingDown_ = false;
  bool didFinishShutdown_ = false;
  bool isConfirming_ = false;
  std::thread shutdownThread_;
};

}  // namespace zarn
