#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZarnKit/Chrome/ZarnMenuModel.h"

namespace zarn {

// Commands the view carries out itself (the focused text field's editing commands,
// the windows' commands, quitting) when an item has no action of the controller's.
enum class ZarnStandardMenuAction {
  none,
  hide,  // minimises the app's windows
  terminate,
  undo,
  redo,
  cut,
  copy,
  paste,
  selectAll,
  minimize,
  close,
  bringAllToFront,
};

struct ZarnMenu;

// One entry of a built menu, as the view shows it. Its identity is its address.
struct ZarnMenuNode {
  bool isSeparator = false;
  std::string title;
  std::string keyEquivalent;
  ZarnKeyModifiers modifiers = zarnModifierNone;
  bool hidden = false;
  bool enabled = true;
  // Sent by the view when the controller is not the target.
  ZarnStandardMenuAction standardAction = ZarnStandardMenuAction::none;
  // The controller runs the item's action (handleMenuAction) and validates it.
  bool targetIsController = false;
  std::shared_ptr<ZarnMenu> submenu;
};

struct ZarnMenu {
  std::string title;
  // The controller refreshes the menu before it opens (menuNeedsUpdate).
  bool delegateIsController = false;
  std::vector<std::shared_ptr<ZarnMenuNode>> items;
};

// What the controller reaches outside the model; the view supplies it.
struct ZarnMenuHost {
  // A text field of the active window has keyboard focus.
  std::function<bool()> isTextInputFocused;
  // Sends an editing command to the focused text field.
  std::function<void(ZarnStandardMenuAction)> sendStandardAction;
  // Opens a web page in the default browser.
  std::function<void(const std::string& url)> openURL;
};

// The application's whole menu bar built from the menu model: the application
// menu, an optional File menu, Edit, the custom menus and Window. It keeps the
// closures of every item it made, keyed by the item's identity, refreshes titles
// and states when a menu is about to open or an item is validated, and rebuilds
// the model's submenus on every opening. Main thread only.
class ZarnAppMenuController {
 public:
  struct Options {
    std::string appName;
    std::function<ZarnLanguage()> language;
    // Absent: "Settings…".
    std::function<std::string()> settingsTitle;
    // Absent: no settings item.
    std::function<void()> onOpenSettings;
    // Empty: no File menu.
    ZarnMenuElements fileMenuItems;
    std::optional<ZarnEditMenuOverrides> editOverrides;
    std::vector<ZarnCustomMenu> customMenus;
    std::string closeWindowKeyEquivalent;
    ZarnKeyModifiers closeWindowModifiers = zarnModifierNone;
  };

  ZarnAppMenuController(Options options, ZarnMenuHost host);
  ZarnAppMenuController(const ZarnAppMenuController&) = delete;
  ZarnAppMenuController& operator=(const ZarnAppMenuController&) = delete;

  // Its items are the top-level menus, each an untitled item with a submenu.
  [[nodiscard]] const std::shared_ptr<ZarnMenu>& mainMenu() const { return mainMenu_; }
  [[nodiscard]] const std::shared_ptr<ZarnMenu>& windowsMenu() const { return windowsMenu_; }

  // Before showing an item the controller targets and before matching its key.
  bool validateMenuItem(ZarnMenuNode& item);
  // Before a menu whose delegate is the controller opens.
  void menuNeedsUpdate(ZarnMenu& menu);
  // The chosen item's action; an item without a binding does nothing.
  void handleMenuAction(const ZarnMenuNode& item);

  [[nodiscard]] bool isTextInputFocused() const;

  struct MapSizes {
    std::size_t itemBindings = 0;
    std::size_t hiddenChecks = 0;
    std::size_t titleUpdaters = 0;
    std::size_t menuTitleUpdaters = 0;
    std::size_t dynamicSubmenuBuilders = 0;
    friend bool operator==(const MapSizes&, const MapSizes&) = default;
  };
  [[nodiscard]] MapSizes mapSizes() const;

 private:
  // Empty initialisers: a binding names only the members it sets ({.action = ...}).
  struct ItemBinding {
    std::function<std::string()> title{};
    std::function<bool()> isEnabled{};
    std::function<bool()> isHidden{};
    bool skipWhenEditingText = false;
    std::function<void()> action;
  };

  [[nodiscard]] std::string text(std::string_view en, std::string_view tr) const;
  std::shared_ptr<ZarnMenuNode> addBound(ZarnMenu& menu, std::function<std::string()> title, std::string key,
                                         ZarnKeyModifiers modifiers, ItemBinding binding);
  std::shared_ptr<ZarnMenuNode> addStandard(ZarnMenu& menu, std::function<std::string()> title, std::string key,
                                            ZarnKeyModifiers modifiers, ZarnStandardMenuAction action);
  std::shared_ptr<ZarnMenu> addTopLevelMenu(std::function<std::string()> title, bool titleFollowsLanguage);
  void appendElements(const ZarnMenuElements& elements, ZarnMenu& menu);
  void populateEditMenu(ZarnMenu& menu);
  void unregisterBindings(const ZarnMenu& menu);
  void openFeedback() const;

  Options options_;
  ZarnMenuHost host_;
  std::shared_ptr<ZarnMenu> mainMenu_;
  std::shared_ptr<ZarnMenu> windowsMenu_;
  std::unordered_map<const ZarnMenuNode*, ItemBinding> itemBindings_;
  std::unordered_map<const ZarnMenuNode*, std::function<bool()>> hiddenChecks_;
  std::unordered_map<const ZarnMenuNode*, std::function<std::string()>> titleUpdaters_;
  std::unordered_map<const ZarnMenu*, std::function<std::string()>> menuTitleUpdaters_;
  std::unordered_map<const ZarnMenu*, std::function<ZarnMenuElements()>> dynamicSubmenuBuilders_;
};

}  // namespace zarn
