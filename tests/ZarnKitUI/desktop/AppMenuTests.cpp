// The kit's launcher and menu bar on a real X server: an app started by the launcher
// shows the menu model in a window under openbox; xdotool types key equivalents and
// opens menus with the pointer, with the keyboard focus in a text field or on a pad
// that is none.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <functional>
#include <memory>

#include "ZarnKitUI/Chrome/ZarnAppKitLauncher.h"
#include "tests/ZarnKitUI/desktop/DesktopTestSupport.h"

namespace zarn {
namespace {

using test::processEventsUntil;

// The app's delegate: runs the test once the launcher's event loop runs, then ends it.
class MenuHostDelegate : public QObject {
  Q_OBJECT

 public:
  std::function<void()> body;
  Q_INVOKABLE void applicationDidFinishLaunching() {
    body();
    QCoreApplication::exit(7);
  }
};

struct Counts {
  int undoOverride = 0;
  int skipping = 0;
  int hidden = 0;
  int tools = 0;
  bool canUndo = true;
  ZarnLanguage shown = ZarnLanguage::en;
};

ZarnAppMenuController::Options menuOptions(Counts& counts) {
  ZarnAppMenuController::Options o;
  o.appName = "MenuHost";
  o.language = [&counts] { return counts.shown; };
  o.fileMenuItems = {
      ZarnMenuElement::item([] { return std::string("Skip While Editing"); }, "k", zarnModifierCommand, nullptr,
                            nullptr, true, [&counts] { ++counts.skipping; }),
      ZarnMenuElement::item([] { return std::string("Hidden"); }, "j", zarnModifierCommand, nullptr,
                            [] { return true; }, false, [&counts] { ++counts.hidden; }),
      ZarnMenuElement::divider(nullptr),
      ZarnMenuElement::languageSubmenu([&counts] { return counts.shown; },
                                       [&counts](ZarnLanguage language) { counts.shown = language; }),
  };
  ZarnEditMenuOverrides edit;
  edit.undo = [&counts] { ++counts.undoOverride; };
  edit.canUndo = [&counts] { return counts.canUndo; };
  o.editOverrides = edit;
  o.customMenus = {ZarnCustomMenu("Tools", {ZarnMenuElement::item([] { return std::string("Tool"); }, "t",
                                                                   zarnModifierCommand, nullptr, nullptr, false,
                                                                   [&counts] { ++counts.tools; })})};
  o.closeWindowKeyEquivalent = "w";
  o.closeWindowModifiers = zarnModifierCommand;
  return o;
}

class MenuHost {
 public:
  MenuHost() {
    QQmlComponent component(&engine_, QUrl::fromLocalFile(ZARN_DESKTOP_QML_DIR "/AppMenuWindow.qml"),
                            QQmlComponent::PreferSynchronous);
    processEventsUntil([&] { return !component.isLoading(); });
    QVariantMap properties{{"appMenu", QVariant::fromValue(static_cast<QObject*>(ZarnAppKitLauncher::menu()))}};
    window_.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
    if (!window_) ADD_FAILURE() << component.errorString().toStdString();
  }
  [[nodiscard]] QQuickWindow* window() const { return window_.get(); }
  QQuickItem* item(const char* name) const { return test::findItem(window_.get(), name); }
  QString fieldText() const { return item("field")->property("text").toString(); }

  // Focus on the field (typing `text` into it) or on the pad, by clicking it.
  void focusField(const std::string& text) {
    auto* field = item("field");
    QMetaObject::invokeMethod(field, "clear");
    test::moveTo(test::globalCentre(field));
    test::xdo({"click", "1"});
    processEventsUntil([&] { return field->hasActiveFocus(); });
    if (!text.empty()) test::xdo({"type", "--delay", "30", text});
    EXPECT_TRUE(processEventsUntil([&] { return fieldText() == QString::fromStdString(text); }, 20'000));
  }
  void focusPad() {
    auto* pad = item("pad");
    test::moveTo(test::globalCentre(pad));
    test::xdo({"click", "1"});
    EXPECT_TRUE(processEventsUntil([&] { return pad->hasActiveFocus(); }, 20'000));
  }
  QObject* topMenu(int index) const {
    QVariant menu;
    QMetaObject::invokeMethod(window_.get(), "menuAt", Q_RETURN_ARG(QVariant, menu), Q_ARG(QVariant, index));
    return menu.value<QObject*>();
  }
  QObject* submenuAt(QObject* menu, int index) const {
    QVariant found;
    QMetaObject::invokeMethod(window_.get(), "submenuAt", Q_RETURN_ARG(QVariant, found),
                              Q_ARG(QVariant, QVariant::fromValue(menu)), Q_ARG(QVariant, index));
    return found.value<QObject*>();
  }
  // Opens a top-level menu by clicking its title in the bar.
  QObject* openWithPointer(int index) {
    QQuickItem* title = nullptr;
    QMetaObject::invokeMethod(item("menuBar"), "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, index));
    if (!title) return nullptr;
    test::moveTo(test::globalCentre(title));
    test::xdo({"click", "1"});
    QObject* menu = topMenu(index);
    EXPECT_TRUE(processEventsUntil([&] { return menu->property("opened").toBool(); }, 20'000));
    return menu;
  }
  static QQuickItem* entry(QObject* menu, int index) {
    QQuickItem* found = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, index));
    return found;
  }
  static QQuickItem* entryTitled(QObject* menu, const QString& title) {
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
      auto* e = entry(menu, i);
      if (e && e->property("text").toString() == title) return e;
    }
    return nullptr;
  }
  void click(QQuickItem* entry) {
    test::moveTo(test::globalCentre(entry));
    test::xdo({"click", "1"});
  }

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// Everything runs inside the launcher's event loop, which the delegate ends with 7.
TEST(AppMenuLauncher, KeyEquivalentsAndMenusRouteByTheFocusedFieldAndSubmenusStayBounded) {
  Counts counts;
  auto delegate = std::make_unique<MenuHostDelegate>();
  delegate->body = [&counts] {
    ASSERT_TRUE(ZarnAppKitLauncher::menu());
    ASSERT_EQ(ZarnAppKitLauncher::delegate()->metaObject(), &MenuHostDelegate::staticMetaObject);
    MenuHost host;
    ASSERT_TRUE(host.window());
    ASSERT_TRUE(test::showActive(host.window()));
    // Application menu, File, Edit, Tools, Window.
    QStringList titles;
    for (int i = 0; i < 5; ++i) titles << host.topMenu(i)->property("title").toString();
    EXPECT_EQ(titles, (QStringList{"MenuHost", "File", "Edit", "Tools", "Window"}));

    // Key equivalents typed with the focus in the field or on the pad.
    struct KeyCase {
      const char* what;
      bool inField;
      const char* key;
      QString fieldAfter;  // the field's text afterwards ("abc" typed first)
      Counts expected;     // the actions' counts afterwards, from zero
    };
    const KeyCase keyCases[] = {
        {"Ctrl+Z in the field undoes the typing", true, "ctrl+z", "", {}},
        {"Ctrl+Z elsewhere runs the override", false, "ctrl+z", "abc", {.undoOverride = 1}},
        {"an item that skips while editing does nothing in the field", true, "ctrl+k", "abc", {}},
        {"that item runs elsewhere", false, "ctrl+k", "abc", {.skipping = 1}},
        {"another item runs in the field", true, "ctrl+t", "abc", {.tools = 1}},
        {"a hidden item takes no key", false, "ctrl+j", "abc", {}},
    };
    for (const auto& c : keyCases) {
      SCOPED_TRACE(c.what);
      counts.undoOverride = counts.skipping = counts.hidden = counts.tools = 0;
      host.focusField("abc");
      if (!c.inField) host.focusPad();
      test::xdo({"key", c.key});
      // A Tools key after it: once that has run, the key of the case has been handled.
      test::xdo({"key", "ctrl+t"});
      ASSERT_TRUE(processEventsUntil([&] { return counts.tools == c.expected.tools + 1; }, 20'000));
      EXPECT_EQ(host.fieldText(), c.fieldAfter);
      EXPECT_EQ(counts.undoOverride, c.expected.undoOverride);
      EXPECT_EQ(counts.skipping, c.expected.skipping);
      EXPECT_EQ(counts.hidden, 0);
    }

    // The same commands chosen with the pointer from the menus.
    struct MenuCase {
      const char* what;
      bool inField;
      bool canUndo;
      int menu;
      QString entry;
      bool enabled;
      QString fieldAfter;
      int undoOverride;
      int skipping;
    };
    const MenuCase menuCases[] = {
        {"Undo in the field goes to the field", true, false, 2, "Undo", true, "", 0, 0},
        {"Undo elsewhere runs the override", false, true, 2, "Undo", true, "abc", 1, 0},
        {"Undo elsewhere is off when the app cannot undo", false, false, 2, "Undo", false, "abc", 0, 0},
        {"the skipping item is off while the field is edited", true, true, 1, "Skip While Editing", false, "abc", 0, 0},
        {"and on elsewhere", false, true, 1, "Skip While Editing", true, "abc", 0, 1},
    };
    for (const auto& c : menuCases) {
      SCOPED_TRACE(c.what);
      counts.undoOverride = counts.skipping = 0;
      counts.canUndo = c.canUndo;
      host.focusField("abc");
      if (!c.inField) host.focusPad();
      QObject* menu = host.openWithPointer(c.menu);
      ASSERT_TRUE(menu);
      auto* entry = MenuHost::entryTitled(menu, c.entry);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->isEnabled(), c.enabled);
      // Ctrl+Z's label at the trailing edge.
      if (c.entry == "Undo") {
        EXPECT_EQ(entry->findChild<QQuickItem*>("keyText")->property("text").toString(), "Ctrl+Z");
      }
      if (c.enabled) {
        host.click(entry);
      } else {
        test::xdo({"key", "Escape"});
      }
      EXPECT_TRUE(processEventsUntil([&] { return !menu->property("visible").toBool(); }, 20'000));
      EXPECT_TRUE(processEventsUntil(
          [&] { return host.fieldText() == c.fieldAfter && counts.undoOverride == c.undoOverride &&
                       counts.skipping == c.skipping; },
          20'000))
          << host.fieldText().toStdString() << " " << counts.undoOverride << " " << counts.skipping;
    }
    counts.canUndo = true;

    // The language submenu of the opened File menu, rebuilt at each of a hundred
    // openings: the controller's tables keep their sizes, the menu its rows.
    QObject* file = host.openWithPointer(1);
    ASSERT_TRUE(file);
    QObject* languages = nullptr;
    for (int i = 0; i < file->property("count").toInt() && !languages; ++i) languages = host.submenuAt(file, i);
    ASSERT_TRUE(languages);
    // Resting the pointer on the entry opens the submenu, once the menu has laid out its rows.
    auto* languageEntry = MenuHost::entryTitled(file, "Language");
    ASSERT_TRUE(languageEntry);
    ASSERT_TRUE(processEventsUntil([&] { return languageEntry->y() > 0; }, 20'000));
    test::moveTo(test::globalCentre(languageEntry));
    ASSERT_TRUE(processEventsUntil([&] { return languages->property("opened").toBool(); }, 20'000));
    const int rows = languages->property("count").toInt();
    EXPECT_EQ(rows, 2 + 37);
    EXPECT_EQ(MenuHost::entry(languages, 2)->property("text").toString().startsWith("\u2713"), false);
    const auto sizes = ZarnAppKitLauncher::menu()->controller().mapSizes();
    for (int i = 0; i < 100; ++i) {
      QMetaObject::invokeMethod(languages, "close");
      ASSERT_TRUE(processEventsUntil([&] { return !languages->property("visible").toBool(); }));
      QMetaObject::invokeMethod(languages, "open");
      ASSERT_TRUE(processEventsUntil([&] { return languages->property("opened").toBool(); }));
    }
    EXPECT_EQ(ZarnAppKitLauncher::menu()->controller().mapSizes(), sizes);
    EXPECT_EQ(languages->property("count").toInt(), rows);
    test::xdo({"key", "Escape"});
    test::xdo({"key", "Escape"});
    processEventsUntil([&] { return !file->property("visible").toBool(); });

    // Ctrl+W closes the window through the Window menu's command.
    test::xdo({"key", "ctrl+w"});
    EXPECT_TRUE(processEventsUntil([&] { return !host.window()->isVisible(); }, 20'000));
  };
  EXPECT_EQ(ZarnAppKitLauncher::run(menuOptions(counts), std::move(delegate)), 7);
}

}  // namespace
}  // namespace zarn

#include "AppMenuTests.moc"
