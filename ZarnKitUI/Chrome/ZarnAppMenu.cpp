/*
 * Feeds the menu views from the controller's model and sends chosen items and matching key presses
 * back to it. Views know menus and items by number: opening a menu refreshes it, drops dead
 * numbers, validates its items and returns rows, and a later trigger finds the item by its number.
 * Key presses skip the numbers and search the model directly. Both ways end in the controller or
 * in a standard command on the windows or the edited text field. A count of open menus ties them
 * together: while it is above zero, the field remembered at the first opening stands in for the
 * focused one.
 */
#include "ZarnKitUI/Chrome/ZarnAppMenu.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>

#include <cctype>
#include <functional>

#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {
namespace {

using Action = ZarnStandardMenuAction;

// The Qt key and the modifiers a key equivalent stands for; Qt::Key_unknown when it
// names no key this view routes. An upper-case letter implies Shift, as on the
// platform the model comes from.
std::pair<int, Qt::KeyboardModifiers> qtKey(const std::string& key, ZarnKeyModifiers modifiers) {
  // Command becomes Qt's ControlModifier, which Qt maps to the Command key on macOS and to Ctrl
  // elsewhere.
  Qt::KeyboardModifiers mods;
  if (modifiers & zarnModifierCommand) mods |= Qt::ControlModifier;
  if (modifiers & zarnModifierOption) mods |= Qt::AltModifier;
  if (modifiers & zarnModifierShift) mods |= Qt::ShiftModifier;
  // An empty key or a character of several UTF-8 bytes ends here, so it is neither shown nor
  // matched.
  if (key.size() != 1) return {Qt::Key_unknown, mods};
  // The cast matters: isupper and islower are undefined for a negative char.
  const auto c = static_cast<unsigned char>(key[0]);
  switch (c) {
    case '\r': return {Qt::Key_Return, mods};
    case '\t': return {Qt::Key_Tab, mods};
    case 0x1b: return {Qt::Key_Escape, mods};
    case 0x08: return {Qt::Key_Backspace, mods};
    case 0x7f: return {Qt::Key_Delete, mods};
    default: break;
  }
  // "Z" with command gives Key_A + 25 = Key_Z with Control and Shift, the same pair as "z" with
  // command and shift.
  if (std::isupper(c)) return {Qt::Key_A + (c - 'A'), mods | Qt::ShiftModifier};
  if (std::islower(c)) return {Qt::Key_A + (c - 'a'), mods};
  if (c >= 0x20 && c < 0x7f) return {c, mods};  // Qt's codes of printable keys are their ASCII codes
  return {Qt::Key_unknown, mods};
}

// Qt Quick's text classes are private, so they are recognised by name; the TextField and TextArea
// controls derive from them and match too. A read-only field does not count, which leaves the
// editing commands off for it.
bool isTextField(const QQuickItem* item) {
  return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
         !item->property("readOnly").toBool();
}

}  // namespace

ZarnAppMenu::ZarnAppMenu(ZarnAppMenuController::Options options, QObject* parent) : QObject(parent) {
  ZarnMenuHost host;
  // These callbacks capture this, which holds because the controller that receives them is owned
  // by this object.
  host.isTextInputFocused = [this] { return isTextInputFocused(); };
  host.sendStandardAction = [this](ZarnStandardMenuAction action) { sendToField(action); };
  host.openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(toQString(url))); };
  controller_ = std::make_unique<ZarnAppMenuController>(std::move(options), std::move(host));
  // Filled once, as topMenus is a CONSTANT property: the views are not told of later changes to
  // the top level. Taking the id here also registers each menu, so that openMenu can find it.
  for (const auto& item : controller_->mainMenu()->items) {
    if (!item->submenu) continue;
    topMenus_.append(QVariantMap{{"menuId", idOf(item->submenu)}, {"title", toQString(item->submenu->title)}});
  }
}

ZarnAppMenu::~ZarnAppMenu() = default;

// One id for each live object; an address used again by a newer object gets a new one.
template <typename T>
double ZarnAppMenu::idIn(std::unordered_map<std::uint64_t, std::weak_ptr<T>>& table, const std::shared_ptr<T>& object) {
  // Ids are doubles because QML's numbers are, exact up to 2^53. They start at 1, which leaves 0
  // free to mean no submenu.
  auto known = ids_.find(object.get());
  // Nodes and menus share ids_, so an address may lead to an id of the other table. The lookup
  // then adds an empty entry, which fails the comparison and goes at the next prune.
  if (known != ids_.end() && table[known->second].lock() == object) return static_cast<double>(known->second);
  const auto id = nextId_++;
  table[id] = object;
  ids_[object.get()] = id;
  return static_cast<double>(id);
}

double ZarnAppMenu::idOf(const std::shared_ptr<ZarnMenuNode>& node) { return idIn(nodes_, node); }
double ZarnAppMenu::idOf(const std::shared_ptr<ZarnMenu>& menu) { return idIn(menus_, menu); }

// Entries of items a rebuilt submenu dropped go, so the tables stay as large as the menus.
void ZarnAppMenu::prune() {
  // The dead object's address is no longer known, so its entry in ids_ is searched by id. If a
  // newer object took the address, ids_ already holds the newer id, nothing matches and that entry
  // stays.
  auto sweep = [this](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (!it->second.expired()) {
        ++it;
        continue;
      }
      for (auto id = ids_.begin(); id != ids_.end(); ++id) {
        if (id->second != it->first) continue;
        ids_.erase(id);
        break;
      }
      it = table.erase(it);
    }
  };
  sweep(nodes_);
  sweep(menus_);
}

// Null for an id whose item is gone, so a click on a row that a rebuild replaced does nothing.
std::shared_ptr<ZarnMenuNode> ZarnAppMenu::findNode(double itemId) const {
  auto it = nodes_.find(static_cast<std::uint64_t>(itemId));
  return it == nodes_.end() ? nullptr : it->second.lock();
}

QVariant ZarnAppMenu::openMenu(double menuId) {
  auto found = menus_.find(static_cast<std::uint64_t>(menuId));
  auto menu = found == menus_.end() ? nullptr : found->second.lock();
  // Counted before the check for a missing menu, so each openMenu pairs with one menuClosed even
  // when the id is stale. A submenu takes the count from 1 to 2 and leaves the remembered field
  // alone.
  if (openMenus_++ == 0) fieldWhenOpened_ = focusedTextField();
  if (!menu) return QVariantMap{{"title", QString()}, {"rows", QVariantList()}};
  // The refresh may replace the items, so it comes before the prune that clears the old ones and
  // before the loop that reads the new ones.
  if (menu->delegateIsController) controller_->menuNeedsUpdate(*menu);
  prune();
  QVariantList rows;
  for (const auto& node : menu->items) {
    // Validation, as before a menu shows, sets the controller's items' states.
    if (node->targetIsController) {
      // The validation must stay on the left: it may change hidden, which is read after it.
      node->enabled = controller_->validateMenuItem(*node) && !node->hidden;
    } else if (!node->isSeparator && !node->submenu) {
      // The count is already above zero here, so the editing commands follow the field remembered
      // at opening, not the present focus.
      switch (node->standardAction) {
        case Action::undo:
        case Action::redo:
        case Action::cut:
        case Action::copy:
        case Action::paste:
        case Action::selectAll: node->enabled = isTextInputFocused(); break;
        default: node->enabled = true;
      }
    }
    if (node->hidden) continue;
    QVariantMap row{{"itemId", idOf(node)},
                    {"title", toQString(node->title)},
                    {"keyText", keyText(node->keyEquivalent, node->modifiers)},
                    {"enabled", node->enabled},
                    {"separator", node->isSeparator},
                    {"submenuId", node->submenu ? idOf(node->submenu) : 0.0}};
    rows.append(row);
  }
  return QVariantMap{{"title", toQString(menu->title)}, {"rows", rows}};
}

// A close without an opening is ignored, which keeps the count from going negative. Once the last
// menu closes, editing commands go to the live focus again.
void ZarnAppMenu::menuClosed() {
  if (openMenus_ > 0 && --openMenus_ == 0) fieldWhenOpened_.clear();
}

// The shared pointer keeps the item alive while its action runs, even if that action rebuilds the
// menu holding it.
void ZarnAppMenu::trigger(double itemId) {
  if (auto node = findNode(itemId)) perform(*node);
}

void ZarnAppMenu::perform(ZarnMenuNode& node) {
  if (node.targetIsController) {
    controller_->handleMenuAction(node);
    return;
  }
  performStandard(node.standardAction);
}

// True means the command took the key; handleKeyPress passes this on to the event filter. Window
// commands return true even when no window has focus, so their keys go no further.
bool ZarnAppMenu::performStandard(ZarnStandardMenuAction action) {
  QWindow* window = QGuiApplication::focusWindow();
  switch (action) {
    case Action::none: return false;
    case Action::undo:
    case Action::redo:
    case Action::cut:
    case Action::copy:
    case Action::paste:
    case Action::selectAll:
      // Without a field to take it the command is off, and its key passes on.
      if (!isTextInputFocused()) return false;
      sendToField(action);
      return true;
    case Action::hide:
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) w->showMinimized();
      return true;
    case Action::terminate: QCoreApplication::quit(); return true;
    case Action::minimize:
      if (window) window->showMinimized();
      return true;
    case Action::close:
      if (window) window->close();
      return true;
    case Action::bringAllToFront:
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) w->raise();
      if (window) window->requestActivate();
      return true;
  }
  return false;
}

// Null when the focused window is not a Qt Quick one, or when its focused item is not an editable
// text field.
QQuickItem* ZarnAppMenu::focusedTextField() {
  auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
  QQuickItem* item = window ? window->activeFocusItem() : nullptr;
  return isTextField(item) ? item : nullptr;
}

// The remembered field is a QPointer, so a field destroyed while a menu is open counts as no
// field.
bool ZarnAppMenu::isTextInputFocused() const {
  if (openMenus_ > 0) return fieldWhenOpened_ != nullptr;
  return focusedTextField() != nullptr;
}

void ZarnAppMenu::sendToField(ZarnStandardMenuAction action) {
  QQuickItem* field = openMenus_ > 0 ? fieldWhenOpened_.data() : focusedTextField();
  if (!field) return;
  const char* method = nullptr;
  switch (action) {
    case Action::undo: method = "undo"; break;
    case Action::redo: method = "redo"; break;
    case Action::cut: method = "cut"; break;
    case Action::copy: method = "copy"; break;
    case Action::paste: method = "paste"; break;
    case Action::selectAll: method = "selectAll"; break;
    default: return;
  }
  // Called by name, since the field's class is private to Qt; both text classes offer these six
  // methods.
  QMetaObject::invokeMethod(field, method);
}

QString ZarnAppMenu::keyText(const std::string& keyEquivalent, ZarnKeyModifiers modifiers) {
  const auto [key, mods] = qtKey(keyEquivalent, modifiers);
  if (key == Qt::Key_unknown) return {};
  return QKeySequence(QKeyCombination(mods, Qt::Key(key))).toString(QKeySequence::NativeText);
}

// A filter on the application object sees events before their receivers do. Qt drops the filter
// when this object is destroyed.
void ZarnAppMenu::installOnApplication() {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

// True stops the event, so a field does not also handle a paste that the menu has already sent to
// it.
bool ZarnAppMenu::eventFilter(QObject* watched, QEvent* event) {
  // Once per press: as the window receives it, before any of its items does.
  if (event->type() == QEvent::KeyPress && watched->isWindowType())
    return handleKeyPress(*static_cast<QKeyEvent*>(event));
  return QObject::eventFilter(watched, event);
}

bool ZarnAppMenu::handleKeyPress(const QKeyEvent& event) {
  // Other modifier bits are left out of the comparison. Keypad Enter arrives as Key_Enter with the
  // keypad bit set; with that bit masked and the key mapped below, it matches an item whose key is
  // "\r".
  const auto pressedMods = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  const int pressed = event.key() == Qt::Key_Enter ? int(Qt::Key_Return) : event.key();
  // The menus in order, depth first; the first visible item with the key decides.
  std::function<std::shared_ptr<ZarnMenuNode>(const ZarnMenu&)> find =
      [&](const ZarnMenu& menu) -> std::shared_ptr<ZarnMenuNode> {
    for (const auto& node : menu.items) {
      if (node->submenu) {
        if (auto inner = find(*node->submenu)) return inner;
        continue;
      }
      if (node->isSeparator || node->keyEquivalent.empty()) continue;
      const auto [key, mods] = qtKey(node->keyEquivalent, node->modifiers);
      if (key != pressed || mods != pressedMods) continue;
      if (node->targetIsController) {
        // Validation also refreshes the hidden state: a hidden item takes no key.
        node->enabled = controller_->validateMenuItem(*node);
        // The search goes on past a hidden item, so a later one with the same key can still match.
        // A disabled item ends it instead: the key then passes on to the window and no later item
        // is tried.
        if (node->hidden) continue;
      }
      return node;
    }
    return nullptr;
  };
  auto node = find(*controller_->mainMenu());
  if (!node) return false;
  if (node->targetIsController) {
    if (!node->enabled) return false;
    controller_->handleMenuAction(*node);
    return true;
  }
  // False for an editing command with no field to take it, so the window still receives the key.
  return performStandard(node->standardAction);
}

}  // namespace zarn
