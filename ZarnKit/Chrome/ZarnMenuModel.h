#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// Key-equivalent modifiers of a menu item. The suite's command key is Ctrl here,
// its option key Alt.
enum ZarnKeyModifier : unsigned {
  zarnModifierNone = 0,
  zarnModifierCommand = 1U << 0,
  zarnModifierOption = 1U << 1,
  zarnModifierShift = 1U << 2,
};
using ZarnKeyModifiers = unsigned;

class ZarnMenuElement;
using ZarnMenuElements = std::vector<ZarnMenuElement>;

// A declarative menu entry. Every closure runs on the main thread; titles and
// states are read when the menu is built and again each time it is refreshed.
class ZarnMenuElement {
 public:
  struct Item {
    std::function<std::string()> title;
    // Empty: no key equivalent, and `modifiers` is ignored.
    std::string keyEquivalent;
    ZarnKeyModifiers modifiers = zarnModifierNone;
    // Absent: always enabled.
    std::function<bool()> isEnabled;
    // Absent: never hidden. A hidden item is also disabled.
    std::function<bool()> isHidden;
    // Disabled while a text field is being edited, so its key does not fire during typing.
    bool skipWhenEditingText = false;
    std::function<void()> action;
  };
  struct Divider {
    std::function<bool()> isHidden;
  };
  struct Submenu {
    std::function<std::string()> title;
    // Evaluated afresh each time the submenu is about to open.
    std::function<ZarnMenuElements()> items;
  };

  static ZarnMenuElement item(std::function<std::string()> title, std::string keyEquivalent,
                              ZarnKeyModifiers modifiers, std::function<bool()> isEnabled,
                              std::function<bool()> isHidden, bool skipWhenEditingText, std::function<void()> action);
  static ZarnMenuElement divider(std::function<bool()> isHidden);
  static ZarnMenuElement submenu(std::function<std::string()> title, std::function<ZarnMenuElements()> items);

  // "Language": "System Language (<native name>)", a divider, then every language
  // by English name; a check mark on the followed choice. Choosing the system item
  // follows the system and hands `onSelect` the system's language without storing it.
  static ZarnMenuElement languageSubmenu(std::function<ZarnLanguage()> current,
                                         std::function<void(ZarnLanguage)> onSelect);

  [[nodiscard]] const Item* asItem() const { return std::get_if<Item>(&value_); }
  [[nodiscard]] const Divider* asDivider() const { return std::get_if<Divider>(&value_); }
  [[nodiscard]] const Submenu* asSubmenu() const { return std::get_if<Submenu>(&value_); }

 private:
  explicit ZarnMenuElement(std::variant<Item, Divider, Submenu> value) : value_(std::move(value)) {}
  std::variant<Item, Divider, Submenu> value_;
};

// An extra top-level menu.
struct ZarnCustomMenu {
  ZarnCustomMenu(std::function<std::string()> title, ZarnMenuElements elements)
      : title(std::move(title)), elements(std::move(elements)) {}
  // A fixed title, the same in every language.
  ZarnCustomMenu(const std::string& title, ZarnMenuElements elements)
      : title([title] { return title; }), elements(std::move(elements)) {}

  std::function<std::string()> title;
  ZarnMenuElements elements;
};

// Replacements for the Edit menu's commands; an absent closure keeps the standard
// command. While a text field is edited the field's own command runs instead
// (Duplicate excepted).
struct ZarnEditMenuOverrides {
  std::function<void()> undo;
  std::function<bool()> canUndo;
  std::function<void()> redo;
  std::function<bool()> canRedo;
  std::function<void()> cut;
  std::function<void()> copy;
  std::function<void()> paste;
  // Adds a Duplicate item; without it there is none.
  std::function<void()> duplicate;
  std::function<void()> selectAll;
};

}  // namespace zarn
