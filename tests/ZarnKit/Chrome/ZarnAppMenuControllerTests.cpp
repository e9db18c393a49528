/*
 * Builds menu bars through ZarnAppMenuController and uses them as a platform host would:
 * menuNeedsUpdate for a menu about to open, validateMenuItem for an item's state, handleMenuAction
 * for a click. The fixture's host records forwarded actions and opened URLs, and its closures read
 * flags that the tests change after construction, so state must be fetched when needed. Menus
 * refresh on opening, and model submenus are rebuilt each time. The map sizes show whether the
 * entries of discarded items are removed along with them.
 */
#include "ZarnKit/Chrome/ZarnAppMenuController.h"

#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "tests/ZarnKit/LocaleEnvironment.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using Action = ZarnStandardMenuAction;
using L = ZarnLanguage;

// The temporary home holds the language preference; the locale names the system's languages.
class MenuFixture : public testing::Test {
 protected:
  void store(const std::string& value) { ZarnUserDefaults::standard().set(ZarnLanguage::defaultsKey, value); }

  test::TempHome home;
  test::LocaleEnvironment locale;
  // Read through the options' closure on each call, so a test can switch language under a live
  // controller. The host reads editing the same way. Both closures capture the fixture, which
  // outlives the controllers local to each test.
  L shown = L::en;
  bool editing = false;
  std::vector<Action> sent;
  std::vector<std::string> opened;

  ZarnMenuHost host() {
    return {.isTextInputFocused = [this] { return editing; },
            .sendStandardAction = [this](Action action) { sent.push_back(action); },
            .openURL = [this](const std::string& url) { opened.push_back(url); }};
  }
  ZarnAppMenuController::Options options() {
    ZarnAppMenuController::Options o;
    o.appName = "ZarnRAM";
    o.language = [this] { return shown; };
    return o;
  }
};

// Separators become "-", so one comparison covers titles, order and grouping.
std::vector<std::string> menuTitles(const ZarnMenu& menu) {
  std::vector<std::string> out;
  for (const auto& node : menu.items) out.push_back(node->isSeparator ? "-" : node->title);
  return out;
}

// The index follows the bar being built: 1 is Edit on a plain bar but File once fileMenuItems is
// set. A bad index throws from at(); the reference points into the controller's own tree.
ZarnMenu& menuTopLevel(const ZarnAppMenuController& controller, std::size_t index) {
  return *controller.mainMenu()->items.at(index)->submenu;
}

// Returns the first match and throws if there is none. Fetch again after a model submenu is
// updated, since its nodes are replaced.
ZarnMenuNode& menuItemTitled(ZarnMenu& menu, const std::string& title) {
  for (auto& node : menu.items)
    if (node->title == title) return *node;
  throw std::runtime_error("no item " + title);
}

ZarnMenuElement menuPlainItem(std::string title, std::function<void()> action, bool skipWhenEditing = false,
                          std::function<bool()> enabled = nullptr, std::function<bool()> hidden = nullptr,
                          std::string key = "") {
  return ZarnMenuElement::item([title] { return title; }, std::move(key), zarnModifierCommand, std::move(enabled),
                               std::move(hidden), skipWhenEditing, std::move(action));
}

TEST_F(MenuFixture, MenuBarLayoutWithAndWithoutOptionalMenus) {
  ZarnAppMenuController bare(options(), host());
  std::vector<std::string> bar;
  // The visible name is read from the submenu's title, not from the bar item that holds it.
  for (const auto& item : bare.mainMenu()->items) bar.push_back(item->submenu->title);
  EXPECT_EQ(bar, (std::vector<std::string>{"ZarnRAM", "Edit", "Window"}));
  EXPECT_EQ(menuTitles(menuTopLevel(bare, 0)),
            (std::vector<std::string>{"Send Feedback & Ideas…", "-", "Hide ZarnRAM", "-", "Quit ZarnRAM"}));
  EXPECT_EQ(menuTitles(menuTopLevel(bare, 1)),
            (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(menuTitles(*bare.windowsMenu()),
            (std::vector<std::string>{"Minimize", "Close Window", "-", "Bring All to Front"}));
  // Without options Close Window is present but has no shortcut; closeWindowKeyEquivalent and
  // closeWindowModifiers add one below.
  EXPECT_EQ(bare.windowsMenu()->items[1]->keyEquivalent, "");
  EXPECT_EQ(bare.windowsMenu()->items[1]->modifiers, zarnModifierNone);

  int settings = 0;
  auto o = options();
  o.settingsTitle = [] { return std::string("Preferences…"); };
  o.onOpenSettings = [&] { ++settings; };
  // Having file items is what brings in the File menu, placed before Edit. Custom menus go between
  // Edit and Window in the order given, and one with no items, such as View, still gets its place.
  o.fileMenuItems = {menuPlainItem("New Pool", [] {})};
  o.customMenus = {ZarnCustomMenu("Pools", {menuPlainItem("Refresh", [] {})}),
                   ZarnCustomMenu([this] { return shown == L::tr ? std::string("Görünüm") : std::string("View"); },
                                  {})};
  o.closeWindowKeyEquivalent = "w";
  o.closeWindowModifiers = zarnModifierCommand;
  ZarnAppMenuController full(o, host());
  bar.clear();
  for (const auto& item : full.mainMenu()->items) bar.push_back(item->submenu->title);
  EXPECT_EQ(bar, (std::vector<std::string>{"ZarnRAM", "File", "Edit", "Pools", "View", "Window"}));
  // Kept as a reference and read again after the language change, so updating must change this
  // menu in place.
  auto& app = menuTopLevel(full, 0);
  EXPECT_EQ(menuTitles(app).front(), "Preferences…");
  EXPECT_EQ(app.items[0]->keyEquivalent, ",");
  full.handleMenuAction(*app.items[0]);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(full.windowsMenu()->items[1]->modifiers, zarnModifierCommand);

  // A language change reaches each title when its menu next opens; the app menu keeps its name.
  shown = L::tr;
  for (std::size_t i = 0; i < full.mainMenu()->items.size(); ++i) full.menuNeedsUpdate(menuTopLevel(full, i));
  bar.clear();
  for (const auto& item : full.mainMenu()->items) bar.push_back(item->submenu->title);
  // "Pools" stays because it was given as a fixed string, while View's closure looks at shown each
  // time it is asked.
  EXPECT_EQ(bar, (std::vector<std::string>{"ZarnRAM", "Dosya", "Düzen", "Pools", "Görünüm", "Pencere"}));
  EXPECT_EQ(menuTitles(app), (std::vector<std::string>{"Preferences…", "-", "Geri Bildirim & Fikir Gönder…", "-",
                                                   "ZarnRAM Uygulamasını Gizle", "-", "ZarnRAM Uygulamasından Çık"}));
}

TEST_F(MenuFixture, EditMenuWithAndWithoutOverrides) {
  struct Case {
    std::string what;
    std::optional<ZarnEditMenuOverrides> overrides;
    std::vector<std::string> titles;
    // How many items the controller handles itself, as opposed to leaving them to a standard
    // action.
    std::size_t bound;
  };
  int duplicates = 0;
  ZarnEditMenuOverrides onlyDuplicate;
  onlyDuplicate.duplicate = [&] { ++duplicates; };
  const std::vector<std::string> seven{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"};
  // A set of overrides with no closures behaves just like no overrides at all. Duplicate has no
  // place in the standard seven titles; it appears between Paste and Select All only when its
  // closure is given.
  const Case cases[] = {
      {"absent", std::nullopt, seven, 0},
      {"all closures absent", ZarnEditMenuOverrides{}, seven, 0},
      {"only duplicate", onlyDuplicate, {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Duplicate", "Select All"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = options();
    o.editOverrides = c.overrides;
    ZarnAppMenuController controller(o, host());
    auto& edit = menuTopLevel(controller, 1);
    EXPECT_EQ(menuTitles(edit), c.titles);
    std::size_t bound = 0;
    for (auto& node : edit.items) {
      if (node->isSeparator) continue;
      // The flag adds 0 or 1. An item that is not bound to the controller must name a standard
      // action, or choosing it would have nothing to carry out.
      bound += node->targetIsController;
      if (!node->targetIsController) {
        EXPECT_NE(node->standardAction, Action::none) << node->title;
      }
    }
    EXPECT_EQ(bound, c.bound);
  }
  // Duplicate runs its closure even while a field is edited.
  auto o = options();
  o.editOverrides = onlyDuplicate;
  ZarnAppMenuController controller(o, host());
  // Unlike Undo and Paste, Duplicate is not handed to the edited field: the closure runs and the
  // host receives nothing.
  editing = true;
  auto& duplicate = menuItemTitled(menuTopLevel(controller, 1), "Duplicate");
  EXPECT_EQ(duplicate.keyEquivalent, "d");
  EXPECT_TRUE(controller.validateMenuItem(duplicate));
  controller.handleMenuAction(duplicate);
  EXPECT_EQ(duplicates, 1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(MenuFixture, UndoOverrideGivesWayToTheEditedField) {
  int undos = 0;
  bool canUndo = false;
  ZarnEditMenuOverrides overrides;
  overrides.undo = [&] { ++undos; };
  overrides.canUndo = [&] { return canUndo; };
  // Does nothing, but its presence binds Paste to the controller. The only trace Paste can leave
  // is then the action forwarded to the host.
  overrides.paste = [&] {};
  auto o = options();
  o.editOverrides = overrides;
  ZarnAppMenuController controller(o, host());
  auto& edit = menuTopLevel(controller, 1);
  auto& undo = menuItemTitled(edit, "Undo");
  ASSERT_TRUE(undo.targetIsController);
  EXPECT_EQ(undo.keyEquivalent, "z");
  EXPECT_EQ(undo.modifiers, zarnModifierCommand);
  // Redo has no override here and keeps its standard Command and Shift combination.
  EXPECT_EQ(menuItemTitled(edit, "Redo").modifiers, zarnModifierCommand | zarnModifierShift);

  EXPECT_FALSE(controller.validateMenuItem(undo));  // canUndo false, not editing
  canUndo = true;
  EXPECT_TRUE(controller.validateMenuItem(undo));
  controller.handleMenuAction(undo);
  EXPECT_EQ(undos, 1);

  editing = true;
  canUndo = false;
  EXPECT_TRUE(controller.validateMenuItem(undo));  // enabled for the field whatever canUndo says
  // The same click now goes to the host as Action::undo, so undos stays at 1 from the earlier
  // click.
  controller.handleMenuAction(undo);
  EXPECT_EQ(undos, 1);
  controller.handleMenuAction(menuItemTitled(edit, "Paste"));
  EXPECT_EQ(sent, (std::vector<Action>{Action::undo, Action::paste}));
}

TEST_F(MenuFixture, SkipWhileEditingHiddenAndEnabledStates) {
  bool enabled = true;
  bool hidden = false;
  bool dividerHidden = true;
  int runs = 0;
  auto o = options();
  // Three rules side by side: Export is disabled while a field is edited, the divider has only a
  // hidden rule, and Secret is always enabled but can be hidden.
  o.fileMenuItems = {menuPlainItem("Export", [&] { ++runs; }, true, [&] { return enabled; }, nullptr, "e"),
                     ZarnMenuElement::divider([&] { return dividerHidden; }),
                     menuPlainItem("Secret", [&] { ++runs; }, false, [] { return true; }, [&] { return hidden; })};
  ZarnAppMenuController controller(o, host());
  auto& file = menuTopLevel(controller, 1);
  auto& exportItem = *file.items[0];
  auto& divider = *file.items[1];
  auto& secret = *file.items[2];
  // Hidden rules are applied while the menu is built, before it has ever been opened.
  EXPECT_TRUE(divider.hidden);
  EXPECT_EQ(exportItem.keyEquivalent, "e");

  // Validation asks the closures afresh each time, so flipping a flag shows up without an update
  // in between.
  EXPECT_TRUE(controller.validateMenuItem(exportItem));
  editing = true;
  EXPECT_FALSE(controller.validateMenuItem(exportItem));
  // Updating stores the verdict in the node's enabled field. File's nodes stay in place through
  // this, which is why the references above remain usable.
  controller.menuNeedsUpdate(file);
  EXPECT_FALSE(exportItem.enabled);
  editing = false;
  enabled = false;
  EXPECT_FALSE(controller.validateMenuItem(exportItem));
  enabled = true;
  controller.menuNeedsUpdate(file);
  EXPECT_TRUE(exportItem.enabled);

  hidden = true;
  dividerHidden = false;
  // Being hidden overrides an enabled closure that returns true, and validating alone already
  // marks the node as hidden.
  EXPECT_FALSE(controller.validateMenuItem(secret));
  EXPECT_TRUE(secret.hidden);
  controller.menuNeedsUpdate(file);
  EXPECT_FALSE(secret.enabled);
  EXPECT_FALSE(divider.hidden);
  // A node the controller does not know validates as enabled and does nothing.
  ZarnMenuNode stranger;
  EXPECT_TRUE(controller.validateMenuItem(stranger));
  controller.handleMenuAction(stranger);
  // Still 0 because the test has only validated and updated Export and Secret; the one click went
  // to the unknown node.
  EXPECT_EQ(runs, 0);
}

TEST_F(MenuFixture, FeedbackItemOpensTheFeatureFormInTheShownLanguage) {
  test::ScopedEnv base("HALVORN_FEEDBACK_BASE_URL", "https://feedback.example");
  ZarnAppMenuController controller(options(), host());
  // Changed after the controller was built, so the Turkish path proves that the address is put
  // together at the click.
  shown = L::tr;
  controller.handleMenuAction(*menuTopLevel(controller, 0).items[0]);
  ASSERT_EQ(opened.size(), 1U);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the query open.
  EXPECT_EQ(opened[0].rfind("https://feedback.example/tr/geri-bildirim?type=feature", 0), 0U) << opened[0];
  EXPECT_NE(opened[0].find("app=zarnram"), std::string::npos) << opened[0];
}

TEST_F(MenuFixture, LanguageSubmenuChecksSortsAndKeepsTheMapsBounded) {
  locale.set("xx:sr", "");  // no system language matches: English
  // Upper case on purpose: the value must still be read as following the system, which puts the
  // check mark on the first row.
  store("SYSTEM");
  std::vector<L> selected;
  auto o = options();
  o.customMenus = {ZarnCustomMenu("Tools", {ZarnMenuElement::languageSubmenu(
                                              [this] { return shown; },
                                              [&](L language) {
                                                selected.push_back(language);
                                                // The app's own choice while following the system.
                                                ZarnLanguage::setCurrent(language);
                                                shown = language;
                                              })})};
  ZarnAppMenuController controller(o, host());
  // Index 2, because a bar without a File menu runs app, Edit, Tools.
  auto& tools = menuTopLevel(controller, 2);
  ASSERT_EQ(tools.items.size(), 1U);
  auto& submenuItem = *tools.items[0];
  EXPECT_EQ(submenuItem.title, "Language");
  auto& languages = *submenuItem.submenu;
  auto items = menuTitles(languages);
  // The system row and a separator come first, followed by 37 languages.
  ASSERT_EQ(items.size(), 2U + 37U);
  EXPECT_EQ(items[0], "\u2713 System Language (English)");
  EXPECT_EQ(items[1], "-");
  // English is the language shown, yet its own row has no check mark: while the system is
  // followed, only the system row is marked.
  for (std::size_t i = 2; i < items.size(); ++i) EXPECT_EQ(items[i].rfind("\u2713", 0), std::string::npos) << items[i];
  // Finds the first row containing the title, so a check mark in front does no harm. Both a
  // missing title and one that also occurs in the system row give 0, which the comparisons with 2
  // and 3 would catch.
  auto position = [&](const std::string& title) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].find(title) != std::string::npos) return i;
    return std::size_t(0);
  };
  // The order checked here fits the English names rather than the codes: Chinese stands between
  // Catalan and Croatian, and Persian comes after Norwegian although fa precedes nb.
  EXPECT_EQ(position(L(L::ar).displayName()), 2U);
  EXPECT_EQ(position(L(L::az).displayName()), 3U);
  EXPECT_EQ(items.back(), L(L::vi).displayName());
  EXPECT_LT(position(L(L::ca).displayName()), position(L(L::zhHans).displayName()));
  EXPECT_LT(position(L(L::zhHant).displayName()), position(L(L::hr).displayName()));
  EXPECT_LT(position(L(L::ptBR).displayName()), position(L(L::ptPT).displayName()));
  EXPECT_LT(position(L(L::ms).displayName()), position(L(L::nb).displayName()));
  EXPECT_LT(position(L(L::nb).displayName()), position(L(L::fa).displayName()));

  // Taken before any rebuild, as the baseline for every later comparison.
  const auto sizes = controller.mapSizes();
  // Choose German: the next opening checks it, and only it.
  controller.handleMenuAction(menuItemTitled(languages, L(L::de).displayName()));
  // The controller passed the choice to onSelect, whose setCurrent stored it.
  EXPECT_EQ(ZarnLanguage::storedPreferenceCode(), "de");
  controller.menuNeedsUpdate(languages);
  EXPECT_EQ(controller.mapSizes(), sizes);
  items = menuTitles(languages);
  EXPECT_EQ(items[0].rfind("\u2713", 0), std::string::npos);
  int checked = 0;
  // Counts the rows that begin with the mark; with the system row ruled out just above, the single
  // one must be German.
  for (const auto& title : items) checked += title.rfind("\u2713 ", 0) == 0;
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(items[position(L(L::de).displayName())], "\u2713 " + L(L::de).displayName());

  // The system item stores "system" even though onSelect stores its own choice.
  controller.handleMenuAction(*languages.items[0]);
  // The system row hands onSelect the language it resolves to, English here, so the callback's
  // setCurrent asks for "en" while the stored preference must end up as "system".
  EXPECT_EQ(selected, (std::vector<L>{L::de, L::en}));
  EXPECT_EQ(ZarnLanguage::storedPreferenceCode(), "system");
  ZarnLanguage::setCurrent(L::fr);  // the guard is back down: stored again
  EXPECT_EQ(ZarnLanguage::storedPreferenceCode(), "fr");

  // A hundred openings leave no entries of discarded items behind.
  for (int i = 0; i < 100; ++i) {
    controller.menuNeedsUpdate(languages);
    // Updating the parent as well must leave the language submenu usable, since the loop opens the
    // same one again.
    controller.menuNeedsUpdate(tools);
  }
  EXPECT_EQ(controller.mapSizes(), sizes);
}

TEST_F(MenuFixture, NestedModelSubmenusAreUnregisteredWithTheirParent) {
  int builds = 0;
  // Counts how often the inner submenu's contents are produced. The closure keeps a reference to
  // builds, so the count must outlive the controller.
  auto inner = [&] {
    ++builds;
    return ZarnMenuElements{menuPlainItem("Leaf", [] {}), ZarnMenuElement::divider([] { return false; })};
  };
  auto o = options();
  o.fileMenuItems = {ZarnMenuElement::submenu([] { return std::string("Outer"); },
                                              [&] {
                                                return ZarnMenuElements{
                                                    ZarnMenuElement::submenu([] { return std::string("Inner"); }, inner),
                                                    menuPlainItem("Sibling", [] {})};
                                              })};
  ZarnAppMenuController controller(o, host());
  // Index 1 is File here, and its first item is the submenu whose contents come from the outer
  // closure.
  auto& outer = *menuTopLevel(controller, 1).items[0]->submenu;
  const auto sizes = controller.mapSizes();
  for (int i = 0; i < 50; ++i) controller.menuNeedsUpdate(outer);
  // Each update throws away Inner, its Leaf and divider, and Sibling. If only the direct children
  // were unregistered, the nested entries would pile up over the 50 rounds.
  EXPECT_EQ(controller.mapSizes(), sizes);
  // One build when the controller is made plus 50 updates: rebuilding Outer also builds Inner's
  // contents, without Inner being opened.
  EXPECT_EQ(builds, 51);
}

}  // namespace
}  // namespace zarn
