#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "ZarnKit/Chrome/ZarnAppMenuController.h"

class QKeyEvent;

namespace zarn {

// The application's menu bar as the views show it, over the Qt-free controller. The
// `ZarnAppMenuBar` view asks it for each menu's rows as the menu is about to open (the
// controller refreshes the menu first, and rebuilds the model's submenus) and hands it
// the chosen item. Key equivalents need no view: installed on the application, it
// matches every key press against the menus, validating the item first, so an item
// that skips while text is edited lets the key through to the field, and the editing
// commands reach the focused field. Main thread only.
class ZarnAppMenu : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the app (or the launcher) from its menu model.")
  // One entry per top-level menu: {menuId, title}.
  Q_PROPERTY(QVariantList topMenus READ topMenus CONSTANT)

 public:
  explicit ZarnAppMenu(ZarnAppMenuController::Options options, QObject* parent = nullptr);
  ~ZarnAppMenu() override;

  [[nodiscard]] ZarnAppMenuController& controller() { return *controller_; }
  [[nodiscard]] QVariantList topMenus() const { return topMenus_; }

  // The menu is about to open: refreshed by the controller, then {title, rows}. A row
  // is {itemId, title, keyText, enabled, separator, submenuId}; hidden entries are left
  // out. Until every opened menu has closed, the text field focused before the first
  // one opened counts as the one being edited.
  Q_INVOKABLE QVariant openMenu(double menuId);
  Q_INVOKABLE void menuClosed();
  // The user chose this item.
  Q_INVOKABLE void trigger(double itemId);

  // Routes key equivalents for the whole application (installed by the launcher).
  void installOnApplication();
  // What the key press does, if anything; true when it was used.
  bool handleKeyPress(const QKeyEvent& event);

  // A text field of the focused window has keyboard focus (or had it when the open menus opened).
  [[nodiscard]] bool isTextInputFocused() const;
  // "Ctrl+Shift+Z" for "z" with command and shift; empty for no key equivalent.
  static QString keyText(const std::string& keyEquivalent, ZarnKeyModifiers modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<ZarnMenuNode> findNode(double itemId) const;
  double idOf(const std::shared_ptr<ZarnMenuNode>& node);
  double idOf(const std::shared_ptr<ZarnMenu>& menu);
  template <typename T>
  double idIn(std::unordered_map<std::uint64_t, std::weak_ptr<T>>& table, const std::shared_ptr<T>& object);
  void prune();
  void perform(ZarnMenuNode& node);
  bool performStandard(ZarnStandardMenuAction action);
  void sendToField(ZarnStandardMenuAction action);
  static QQuickItem* focusedTextField();

  std::unique_ptr<ZarnAppMenuController> controller_;
  QVariantList topMenus_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<ZarnMenuNode>> nodes_;
  std::unordered_map<std::uint64_t, std::weak_ptr<ZarnMenu>> menus_;
  std::unordered_map<const void*, std::uint64_t> ids_;
  int openMenus_ = 0;
  QPointer<QQuickItem> fieldWhenOpened_;
};

}  // namespace zarn
