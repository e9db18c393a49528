/*
 * Builds the menu bar once in the constructor, then keeps it current through closures stored in
 * maps keyed by the address of a menu or item. Standard items carry an action for the view and
 * need only a title updater here, while bound items keep their title, state checks and action in
 * itemBindings_. Before a menu opens, menuNeedsUpdate refreshes it in place or, for a submenu of
 * the model, discards its items and builds them again. A chosen bound item comes back through
 * handleMenuAction, which finds its closure by the same address.
 */
#include "ZarnKit/Chrome/ZarnAppMenuController.h"

#include "ZarnKit/Feedback/ZarnFeedbackService.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn {
namespace {

using Action = ZarnStandardMenuAction;

// The node gets no map entry here, so a plain separator is left untouched by every refresh.
std::shared_ptr<ZarnMenuNode> separator() {
  auto node = std::make_shared<ZarnMenuNode>();
  node->isSeparator = true;
  return node;
}

}  // namespace

ZarnAppMenuController::ZarnAppMenuController(Options options, ZarnMenuHost host)
    : options_(std::move(options)), host_(std::move(host)) {
  // Must come before the first text() call: each title asks this function for the language, and
  // calling an empty std::function throws.
  if (!options_.language) options_.language = [] { return ZarnLanguage::current(); };
  mainMenu_ = std::make_shared<ZarnMenu>();
  windowsMenu_ = std::make_shared<ZarnMenu>();
  windowsMenu_->title = text("Window", "Pencere");

  // Application menu; its title is the fixed app name.
  const std::string appName = options_.appName;
  // Passing false registers no title updater, so a language change leaves this menu's title alone.
  auto appMenu = addTopLevelMenu([appName] { return appName; }, false);
  if (options_.onOpenSettings) {
    // The choice between the app's title and the built-in one is made once, but whichever closure
    // wins is run again on every refresh.
    auto title = options_.settingsTitle ? options_.settingsTitle
                                        : std::function<std::string()>([this] { return text("Settings…", "Ayarlar…"); });
    addBound(*appMenu, title, ",", zarnModifierCommand, {.action = options_.onOpenSettings});
    appMenu->items.push_back(separator());
  }
  addBound(*appMenu, [this] { return text("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); }, "",
           zarnModifierNone, {.action = [this] { openFeedback(); }});
  appMenu->items.push_back(separator());
  addStandard(*appMenu, [this, appName] { return text("Hide " + appName, appName + " Uygulamasını Gizle"); }, "h",
              zarnModifierCommand, Action::hide);
  appMenu->items.push_back(separator());
  addStandard(*appMenu, [this, appName] { return text("Quit " + appName, appName + " Uygulamasından Çık"); }, "q",
              zarnModifierCommand, Action::terminate);

  // The File and custom menus get their elements once, here. Later openings only update the titles
  // and states of these items, whereas submenus nested in them are rebuilt.
  if (!options_.fileMenuItems.empty()) {
    auto file = addTopLevelMenu([this] { return text("File", "Dosya"); }, true);
    appendElements(options_.fileMenuItems, *file);
  }
  auto edit = addTopLevelMenu([this] { return text("Edit", "Düzen"); }, true);
  populateEditMenu(*edit);
  for (const auto& custom : options_.customMenus) {
    auto menu = addTopLevelMenu(custom.title, true);
    appendElements(custom.elements, *menu);
  }

  // Window menu, last.
  auto windowItem = std::make_shared<ZarnMenuNode>();
  // Wired by hand instead of through addTopLevelMenu, because windowsMenu_ already exists and is
  // handed out by windowsMenu(). The same object has to be the one shown in the bar.
  windowItem->submenu = windowsMenu_;
  windowsMenu_->delegateIsController = true;
  menuTitleUpdaters_[windowsMenu_.get()] = [this] { return text("Window", "Pencere"); };
  addStandard(*windowsMenu_, [this] { return text("Minimize", "Küçült"); }, "m", zarnModifierCommand, Action::minimize);
  addStandard(*windowsMenu_, [this] { return text("Close Window", "Pencereyi Kapat"); },
              options_.closeWindowKeyEquivalent, options_.closeWindowModifiers, Action::close);
  windowsMenu_->items.push_back(separator());
  addStandard(*windowsMenu_, [this] { return text("Bring All to Front", "Tümünü Öne Getir"); }, "", zarnModifierNone,
              Action::bringAllToFront);
  mainMenu_->items.push_back(windowItem);
}

// Asks for the language on every call and stores nothing, so a title closure that calls this picks
// up a language change at the next refresh.
std::string ZarnAppMenuController::text(std::string_view en, std::string_view tr) const {
  return zarnText(en, tr, options_.language());
}

// Makes an item whose action and state belong to the controller. The binding is stored under the
// node's address, so the node must be unregistered before it is freed.
std::shared_ptr<ZarnMenuNode> ZarnAppMenuController::addBound(ZarnMenu& menu, std::function<std::string()> title,
                                                              std::string key, ZarnKeyModifiers modifiers,
                                                              ItemBinding binding) {
  auto node = std::make_shared<ZarnMenuNode>();
  node->title = title();
  node->keyEquivalent = std::move(key);
  // Modifiers without a key are dropped: the language items pass an empty key with
  // zarnModifierCommand and end up with zarnModifierNone.
  if (!node->keyEquivalent.empty()) node->modifiers = modifiers;
  node->targetIsController = true;
  if (binding.isHidden) node->hidden = binding.isHidden();
  // Replaces any title the caller put in the binding, which is why appendElements can pass an
  // empty one. The move has to follow the title() call above.
  binding.title = std::move(title);
  itemBindings_[node.get()] = std::move(binding);
  menu.items.push_back(node);
  return node;
}

// Makes an item the view carries out itself. With no entry in itemBindings_, validateMenuItem
// accepts it and handleMenuAction ignores it; only its title is refreshed.
std::shared_ptr<ZarnMenuNode> ZarnAppMenuController::addStandard(ZarnMenu& menu, std::function<std::string()> title,
                                                                 std::string key, ZarnKeyModifiers modifiers,
                                                                 ZarnStandardMenuAction action) {
  auto node = std::make_shared<ZarnMenuNode>();
  node->title = title();
  node->keyEquivalent = std::move(key);
  if (!node->keyEquivalent.empty()) node->modifiers = modifiers;
  node->standardAction = action;
  titleUpdaters_[node.get()] = std::move(title);
  menu.items.push_back(node);
  return node;
}

// The bar's item stays untitled; the visible name is the menu's own title, so that is what the
// updater refreshes.
std::shared_ptr<ZarnMenu> ZarnAppMenuController::addTopLevelMenu(std::function<std::string()> title,
                                                                 bool titleFollowsLanguage) {
  auto menu = std::make_shared<ZarnMenu>();
  menu->title = title();
  menu->delegateIsController = true;
  if (titleFollowsLanguage) menuTitleUpdaters_[menu.get()] = std::move(title);
  auto item = std::make_shared<ZarnMenuNode>();
  item->submenu = menu;
  mainMenu_->items.push_back(item);
  return menu;
}

// Appends to what the menu already holds, so a rebuild must clear the menu first. Submenus recurse
// through their builder, which registers entries for every nested level.
void ZarnAppMenuController::appendElements(const ZarnMenuElements& elements, ZarnMenu& menu) {
  for (const auto& element : elements) {
    if (const auto* item = element.asItem()) {
      addBound(menu, item->title, item->keyEquivalent, item->modifiers,
               {.title = {},
                .isEnabled = item->isEnabled,
                .isHidden = item->isHidden,
                .skipWhenEditingText = item->skipWhenEditingText,
                .action = item->action});
    } else if (const auto* divider = element.asDivider()) {
      auto node = separator();
      // Only a divider with a condition is registered. It goes into hiddenChecks_ and not
      // itemBindings_, since it has no title or action to refresh.
      if (divider->isHidden) {
        node->hidden = divider->isHidden();
        hiddenChecks_[node.get()] = divider->isHidden;
      }
      menu.items.push_back(node);
    } else if (const auto* submenu = element.asSubmenu()) {
      auto node = std::make_shared<ZarnMenuNode>();
      node->title = submenu->title();
      auto child = std::make_shared<ZarnMenu>();
      child->title = node->title;
      child->delegateIsController = true;
      // The title closure is registered twice: here for the submenu itself and below for the item
      // that opens it.
      menuTitleUpdaters_[child.get()] = submenu->title;
      dynamicSubmenuBuilders_[child.get()] = submenu->items;
      titleUpdaters_[node.get()] = submenu->title;
      node->submenu = child;
      // The builder also runs now, so the submenu has contents before its first opening.
      // menuNeedsUpdate later replaces them.
      appendElements(submenu->items(), *child);
      menu.items.push_back(node);
    }
  }
}

void ZarnAppMenuController::populateEditMenu(ZarnMenu& menu) {
  // Without overrides every function in this struct is empty, so each row falls back to its
  // standard action.
  const ZarnEditMenuOverrides overrides = options_.editOverrides.value_or(ZarnEditMenuOverrides{});
  // One editing command with both of its possible handlers. enabledBy is read only for undo and
  // redo.
  struct Row {
    std::string_view en;
    std::string_view tr;
    std::string key;
    ZarnKeyModifiers modifiers;
    Action standard;
    std::function<void()> override;
    std::function<bool()> enabledBy;
  };
  const Row undo{"Undo", "Geri Al", "z", zarnModifierCommand, Action::undo, overrides.undo, overrides.canUndo};
  const Row redo{"Redo", "Yinele", "z", zarnModifierShift | zarnModifierCommand, Action::redo, overrides.redo,
                 overrides.canRedo};
  const Row cut{"Cut", "Kes", "x", zarnModifierCommand, Action::cut, overrides.cut, nullptr};
  const Row copy{"Copy", "Kopyala", "c", zarnModifierCommand, Action::copy, overrides.copy, nullptr};
  const Row paste{"Paste", "Yapıştır", "v", zarnModifierCommand, Action::paste, overrides.paste, nullptr};
  const Row selectAll{"Select All", "Tümünü Seç", "a", zarnModifierCommand, Action::selectAll, overrides.selectAll,
                      nullptr};

  // Chooses the route for a row: without an override the view runs the standard action, with one
  // the controller gets a bound item that decides at the moment it is chosen.
  auto add = [&](const Row& row, bool undoOrRedo) {
    auto title = [this, en = std::string(row.en), tr = std::string(row.tr)] { return text(en, tr); };
    if (!row.override) {
      addStandard(menu, title, row.key, row.modifiers, row.standard);
      return;
    }
    ItemBinding binding;
    if (undoOrRedo) {
      // A focused text field keeps undo and redo enabled whatever the app reports, because the
      // command then goes to the field. If canUndo returns false, Undo is disabled outside a field
      // but enabled inside one. Without a check it stays enabled.
      binding.isEnabled = [this, enabledBy = row.enabledBy] {
        if (isTextInputFocused()) return true;
        return enabledBy ? enabledBy() : true;
      };
    }
    // While a field is edited its own command runs, not the app's.
    binding.action = [this, standard = row.standard, action = row.override] {
      if (isTextInputFocused()) {
        if (host_.sendStandardAction) host_.sendStandardAction(standard);
      } else {
        action();
      }
    };
    addBound(menu, title, row.key, row.modifiers, std::move(binding));
  };

  add(undo, true);
  add(redo, true);
  menu.items.push_back(separator());
  add(cut, false);
  add(copy, false);
  add(paste, false);
  // Duplicate has no standard action to fall back on, so the row exists only when the app supplies
  // one.
  if (overrides.duplicate)
    addBound(menu, [this] { return text("Duplicate", "Çoğalt"); }, "d", zarnModifierCommand,
             {.action = overrides.duplicate});
  add(selectAll, false);
}

bool ZarnAppMenuController::isTextInputFocused() const {
  return host_.isTextInputFocused && host_.isTextInputFocused();
}

// Refreshes one item and returns whether it may be used, without writing item.enabled. A hidden
// item is refused before its other checks run, so its key does not fire either.
bool ZarnAppMenuController::validateMenuItem(ZarnMenuNode& item) {
  auto it = itemBindings_.find(&item);
  if (it == itemBindings_.end()) return true;
  const ItemBinding& binding = it->second;
  item.title = binding.title();
  if (binding.isHidden) {
    item.hidden = binding.isHidden();
    if (item.hidden) return false;
  } else {
    item.hidden = false;
  }
  if (binding.skipWhenEditingText && isTextInputFocused()) return false;
  return binding.isEnabled ? binding.isEnabled() : true;
}

void ZarnAppMenuController::menuNeedsUpdate(ZarnMenu& menu) {
  if (auto it = menuTitleUpdaters_.find(&menu); it != menuTitleUpdaters_.end()) menu.title = it->second();
  if (auto it = dynamicSubmenuBuilders_.find(&menu); it != dynamicSubmenuBuilders_.end()) {
    // A copy, so the running builder does not depend on the map, which changes while entries are
    // removed and added below.
    auto builder = it->second;
    // Must run before clear(), which may free the nodes. Entries left behind would hold dead
    // addresses, and a new node allocated at one of them would inherit the old closures.
    unregisterBindings(menu);
    menu.items.clear();
    appendElements(builder(), menu);
    return;
  }
  // Menus without a builder keep their nodes. The rules match validateMenuItem, except that the
  // result is written to node->enabled.
  for (auto& node : menu.items) {
    if (auto it = itemBindings_.find(node.get()); it != itemBindings_.end()) {
      const ItemBinding& binding = it->second;
      node->title = binding.title();
      node->hidden = binding.isHidden ? binding.isHidden() : false;
      if (node->hidden)
        node->enabled = false;
      else if (binding.skipWhenEditingText && isTextInputFocused())
        node->enabled = false;
      else
        node->enabled = binding.isEnabled ? binding.isEnabled() : true;
      continue;
    }
    if (auto it = titleUpdaters_.find(node.get()); it != titleUpdaters_.end()) node->title = it->second();
    if (auto it = hiddenChecks_.find(node.get()); it != hiddenChecks_.end()) node->hidden = it->second();
  }
}

// Removes the entries of everything inside the menu, at all depths, but not those of the menu
// itself. Its title updater and builder must survive for the next opening.
void ZarnAppMenuController::unregisterBindings(const ZarnMenu& menu) {
  for (const auto& node : menu.items) {
    itemBindings_.erase(node.get());
    hiddenChecks_.erase(node.get());
    titleUpdaters_.erase(node.get());
    if (node->submenu) {
      unregisterBindings(*node->submenu);
      menuTitleUpdaters_.erase(node->submenu.get());
      dynamicSubmenuBuilders_.erase(node->submenu.get());
    }
  }
}

void ZarnAppMenuController::handleMenuAction(const ZarnMenuNode& item) {
  auto it = itemBindings_.find(&item);
  if (it == itemBindings_.end()) return;
  // A copy: the action may rebuild the menu that holds the binding.
  auto action = it->second.action;
  if (action) action();
}

// Does nothing when no URL can be made or the host has no way to open one.
void ZarnAppMenuController::openFeedback() const {
  auto version = ZarnAppVersion::current(ZarnBundle::main(), "1.0.0", "100");
  auto url = ZarnFeedbackService::webFeedbackURL(options_.appName, version, ZarnFeedbackKind::feature,
                                                 options_.language(), std::nullopt);
  if (url && host_.openURL) host_.openURL(*url);
}

// Rebuilding a submenu with unchanged contents leaves these counts as they were; growth would mean
// entries outlive their items.
ZarnAppMenuController::MapSizes ZarnAppMenuController::mapSizes() const {
  return {itemBindings_.size(), hiddenChecks_.size(), titleUpdaters_.size(), menuTitleUpdaters_.size(),
          dynamicSubmenuBuilders_.size()};
}

}  // namespace zarn
