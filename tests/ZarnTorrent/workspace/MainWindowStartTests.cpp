// The main window shows its menus first and makes the rest after its first frame: what the
// user asks for in that first moment (a menu command, its shortcut's action, the open
// panel) still happens once the rest is there.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

#include "../Common/ViewModelTestSupport.h"
#include "ZarnKitUI/ZarnControlPalette.h"
#include "ZarnTorrent/Common/FilePanels.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Features/Shell/ShellCommands.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"

namespace zarn {
namespace {

QQuickItem* findShown(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
  if (!root || !root->isVisible()) return nullptr;
  if (match(root)) return root;
  for (auto* child : root->childItems())
    if (auto* found = findShown(child, match)) return found;
  return nullptr;
}

// A shown popup item whose popup has `name`.
bool popupShown(QQuickWindow* window, const char* name) {
  return findShown(window->contentItem(), [name](QQuickItem* item) {
    return item->inherits("QQuickPopupItem") && item->parent() && item->parent()->objectName() == name;
  });
}

// The open panel shown, and adopted (its bar drawn on the panel's ground, typed paths).
bool openPanelShownAndAdopted(QQuickWindow* window) {
  auto* item = findShown(window->contentItem(), [](QQuickItem* item) {
    return item->parent() && item->parent()->inherits("QQuickFileDialogImpl");
  });
  return item && item->parent()->findChild<FilePanelTuner*>(QString(), Qt::FindDirectChildrenOnly);
}

int commandIndex(ShellCommand command) {
  const auto items = ShellCommands::items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].command == command) return static_cast<int>(i);
  return -1;
}

TEST(MainWindowStart, WhatIsAskedBeforeTheRestIsMadeHappensOnceItIs) {
  struct Case {
    const char* name;
    std::function<void(TorrentViewModel&, TorrentShellController&)> ask;
    std::function<bool(QQuickWindow*)> happened;
  };
  const Case cases[] = {
      {"add sheet from the menu command",
       [](TorrentViewModel&, TorrentShellController& shell) {
         shell.runCommand(commandIndex(ShellCommand::addMagnetOrTorrent));
       },
       [](QQuickWindow* window) { return popupShown(window, "addTorrentSheet"); }},
      {"create sheet", [](TorrentViewModel& vm, TorrentShellController&) { vm.openCreateSheet(); },
       [](QQuickWindow* window) { return popupShown(window, "createTorrentSheet"); }},
      {"open panel from the menu command",
       [](TorrentViewModel&, TorrentShellController& shell) {
         shell.runCommand(commandIndex(ShellCommand::openTorrentFile));
       },
       openPanelShownAndAdopted},
      {"settings page from the menu command",
       [](TorrentViewModel&, TorrentShellController& shell) {
         shell.runCommand(commandIndex(ShellCommand::settings));
       },
       [](QQuickWindow* window) {
         return findShown(window->contentItem(),
                          [](QQuickItem* item) { return item->objectName() == "settingsPageSlot"; }) != nullptr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FedViewModel vm;
    vm.windowVisible = true;
    vm.start();
    TorrentShellController shell(*vm.model);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << "QML warning: " << w.toString().toStdString();
    });
    engine.setInitialProperties({{"shell", QVariant::fromValue(&shell)}, {"viewModel", QVariant::fromValue(vm.model.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/App/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    ASSERT_TRUE(window);
    applyZarnControlPalette(window);
    // Nothing drawn yet: only the menus and the ground are made.
    EXPECT_FALSE(shell.workspaceMade());
    c.ask(*vm.model, shell);
    EXPECT_TRUE(test::processEventsUntil([&] { return shell.workspaceMade() && c.happened(window); }));
    window->close();
    test::settle();
  }
}

}  // namespace
}  // namespace zarn
