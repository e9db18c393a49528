/*
 * Lets QML suites create shell controllers through a singleton that parents them.
 */
#include "tests/ZarnTorrent/quick/ShellQuickSupport.h"

#include <QQmlEngine>

#include "ZarnTorrent/Common/TorrentViewModel.h"

zarn::TorrentShellController* ShellQuickSupport::makeShell(zarn::TorrentViewModel* viewModel) {
  // The constructor below dereferences the pointer, so null goes back to QML.
  if (!viewModel) return nullptr;
  auto* shell = new zarn::TorrentShellController(*viewModel, this);
  // Keeps QML's garbage collector from deleting a controller its parent will delete.
  QQmlEngine::setObjectOwnership(shell, QQmlEngine::CppOwnership);
  return shell;
}

void ShellQuickSupport::registerForQml() {
  qmlRegisterSingletonType<ShellQuickSupport>("ZarnTorrentShellTest", 1, 0, "ShellTestSupport",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new ShellQuickSupport(); });
}
