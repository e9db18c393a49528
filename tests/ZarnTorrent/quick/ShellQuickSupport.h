#pragma once

#include <QObject>

#include "ZarnTorrent/Features/Shell/TorrentShellController.h"

// What the shell's suites reach outside QML: a shell controller over a view model the
// suite gives (the sheets' fed one), owned by this object.
class ShellQuickSupport : public QObject {
  Q_OBJECT

 public:
  // A new TorrentShellController over `viewModel`.
  Q_INVOKABLE zarn::TorrentShellController* makeShell(zarn::TorrentViewModel* viewModel);

  // Registers the QML singleton ShellTestSupport (module ZarnTorrentShellTest).
  static void registerForQml();
};
