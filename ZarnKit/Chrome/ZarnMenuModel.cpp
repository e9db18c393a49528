/*
 * Factories that wrap closures into menu elements, plus a ready-made language submenu. Titles,
 * states and submenu contents are stored as functions and not evaluated here, so whoever builds
 * the menu decides when they run.
 */
#include "ZarnKit/Chrome/ZarnMenuModel.h"

#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
namespace {

constexpr std::string_view kCheckMark = "\u2713 ";

}  // namespace

ZarnMenuElement ZarnMenuElement::item(std::function<std::string()> title, std::string keyEquivalent,
                                      ZarnKeyModifiers modifiers, std::function<bool()> isEnabled,
                                      std::function<bool()> isHidden, bool skipWhenEditingText,
                                      std::function<void()> action) {
  // The values are positional and must follow the order of Item's fields; isEnabled and isHidden
  // share a type, so swapping them would still compile.
  return ZarnMenuElement(Item{std::move(title), std::move(keyEquivalent), modifiers, std::move(isEnabled),
                              std::move(isHidden), skipWhenEditingText, std::move(action)});
}

ZarnMenuElement ZarnMenuElement::divider(std::function<bool()> isHidden) {
  return ZarnMenuElement(Divider{std::move(isHidden)});
}

ZarnMenuElement ZarnMenuElement::submenu(std::function<std::string()> title,
                                         std::function<ZarnMenuElements()> items) {
  return ZarnMenuElement(Submenu{std::move(title), std::move(items)});
}

ZarnMenuElement ZarnMenuElement::languageSubmenu(std::function<ZarnLanguage()> current,
                                                 std::function<void(ZarnLanguage)> onSelect) {
  auto title = [current] { return zarnText("Language", "Dil", current()); };
  // Runs on each build of the submenu, so the check mark reflects the choice at that time. The
  // finished titles are captured as strings and stay fixed until the next build.
  auto items = [current, onSelect] {
    const ZarnLanguage shown = current();
    const ZarnLanguage system = ZarnLanguage::systemResolved();
    const bool followsSystem = ZarnLanguage::isFollowingSystem();
    ZarnMenuElements elements;
    std::string systemTitle = std::string(followsSystem ? kCheckMark : "") +
                              zarnText("System Language", "Sistem Dili", shown) + " (" +
                              std::string(system.nativeName()) + ")";
    elements.push_back(item([systemTitle] { return systemTitle; }, "", zarnModifierCommand, nullptr, nullptr, false,
                            [onSelect] {
                              // The app's own setCurrent inside onSelect must not replace "system".
                              ZarnLanguage::applyFollowSystem([&] {
                                // Resolved again on selection, since `system` above dates from
                                // when the submenu was built.
                                if (onSelect) onSelect(ZarnLanguage::systemResolved());
                              });
                            }));
    elements.push_back(divider(nullptr));
    for (ZarnLanguage language : ZarnLanguage::sortedCases()) {
      // While the system language is followed, no language here is ticked, even the one shown.
      // That leaves exactly one mark, on the system entry.
      std::string text = std::string(!followsSystem && language == shown ? kCheckMark : "") + language.displayName();
      elements.push_back(item([text] { return text; }, "", zarnModifierCommand, nullptr, nullptr, false,
                              [language, onSelect] {
                                ZarnLanguage::setCurrent(language);
                                if (onSelect) onSelect(language);
                              }));
    }
    return elements;
  };
  return submenu(std::move(title), std::move(items));
}

}  // namespace zarn
