#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <memory>
#include <string_view>

#include "ZarnKit/Platform/ZarnBundle.h"

namespace zarn {

class ApplicationBusName;

// The in-process notice that asks a program's scene to open its main window again.
inline constexpr std::string_view zarnReopenStudioWindow = "com.halvorn.reopenStudioWindow";

// The window programs' launch and reopen behaviour: a launch line in the log, the main
// window brought forward, and on reopen (a second launch's Activate on the program's
// bus name) either the window brought forward or the reopen notice posted.
class ZarnAppActivationDelegate : public QObject {
  Q_OBJECT

 public:
  explicit ZarnAppActivationDelegate(QObject* parent = nullptr);
  ~ZarnAppActivationDelegate() override;

  // Logs the launch line, then 0.1 s later brings the main window to the front. The
  // kit's launcher calls it once the event loop runs.
  Q_INVOKABLE void applicationDidFinishLaunching(const ZarnBundle& bundle = ZarnBundle::main());
  // Always true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // The first window that can become the main one (a normal window or dialog that takes
  // focus; tool windows, popups and other panels are skipped), restored when minimized,
  // then raised and activated. Nothing when there is none.
  static void bringStudioWindowToFront();
  static bool isPanel(const QWindow* window);
  static bool hasVisibleWindows();

  // Owns `busName` on the session bus (the kit's one claim of an application name)
  // and answers org.freedesktop.Application there: Activate reopens, Open emits
  // openRequested with the URIs. False when there is no bus or another instance owns
  // the name.
  bool listenForReopen(const QString& busName);
  // What a second launch does: Activate, or Open with its arguments, on the instance
  // that owns `busName`. False when none answers.
  static bool sendActivate(const QString& busName);
  static bool sendOpen(const QString& busName, const QStringList& uris);
  static QString objectPath(const QString& busName);

 signals:
  void reopened(bool hadVisibleWindows);
  void openRequested(const QStringList& uris);

 private:
  std::unique_ptr<ApplicationBusName> busName_;
};

}  // namespace zarn
