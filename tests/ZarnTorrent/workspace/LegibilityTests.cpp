// Every text the program shows can be read: the whole window (menus, pages, sheets, dialogs,
// menus and popups) in both languages at the default size, from a fed view model. For each
// shown text, its colour against the pixels behind it (a grab with the texts hidden) has a
// contrast of at least 4.5:1 (3:1 for large text), it is drawn in one of the kit's two type
// faces, a control's or a sidebar row's text is not cut off, a combo box's arrow stands out
// at 3:1, and an empty field's placeholder (often its only label) is drawn.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "../Common/ViewModelTestSupport.h"
#include "ZarnKitUI/ZarnControlPalette.h"
#include "ZarnKitUI/ZarnFontTokens.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetPresentation.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"

namespace zarn {
namespace legibility {

using S = TorrentStatus;

QString galleryPath(const QString& name) {
  const char* dir = std::getenv("ZARN_GALLERY_DIR");
  QString path = dir && *dir ? QString::fromUtf8(dir) : QStringLiteral(ZARN_GALLERY_DEFAULT);
  QDir().mkpath(path);
  return path + "/" + name + ".png";
}

std::vector<TorrentSnapshot> queue() {
  auto down = test::torrent("a1", S::downloading, "Debian 12 netinst", TorrentCategory::linuxISO);
  down.hasMetadata = true;
  down.totalSizeBytes = 2'000'000'000;
  down.verifiedBytes = 370'000'000;
  down.connectedPeers = 1;
  down.downloadSpeedBytesPerSec = 1'250'000;
  down.editExtras().etaSeconds = 3725;
  TorrentFileState file;
  file.pathComponents = {"Debian", "netinst.iso"};
  file.length = 2'000'000'000;
  file.completedBytes = 370'000'000;
  down.files = {file};
  auto seed = test::torrent("a2", S::seeding, "Field Recordings", TorrentCategory::music);
  seed.hasMetadata = true;
  seed.totalSizeBytes = seed.verifiedBytes = 500'000'000;
  auto paused = test::torrent("a3", S::paused, "Lecture Notes & Slides", TorrentCategory::general);
  return {down, seed, paused};
}

double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

bool isText(const QQuickItem* item) {
  return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

double effectiveOpacity(const QQuickItem* item) {
  double opacity = 1;
  for (auto* at = item; at; at = at->parentItem()) opacity *= at->opacity();
  return opacity;
}

// Where a text item draws its glyphs: inside its padding (a check box's or switch's label is
// padded past the indicator it sits beside).
QRectF glyphBox(const QQuickItem* item) {
  auto padding = [item](const char* side) { return item->property(side).toDouble(); };
  return item->boundingRect().adjusted(padding("leftPadding"), padding("topPadding"), -padding("rightPadding"),
                                       -padding("bottomPadding"));
}

// The part of the item's rectangle (in scene pixels) that its clipping ancestors leave shown.
QRectF shownRect(const QQuickItem* item, const QRectF& local) {
  QRectF rect = item->mapRectToScene(local);
  for (auto* at = item; at; at = at->parentItem())
    if (at->clip()) rect &= at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
  return rect;
}

const QQuickItem* owningControl(const QQuickItem* item) {
  int depth = 0;
  for (auto* at = item->parentItem(); at && depth < 3; at = at->parentItem(), ++depth)
    if (at->inherits("QQuickControl")) return at;
  return nullptr;
}

// The standard controls a program styles (their texts come from the controls' palette), and
// the lists that open from them: their texts must read at 4.5:1 everywhere.
bool inStandardControl(const QQuickItem* item) {
  static const char* const controls[] = {"QQuickComboBox", "QQuickSpinBox",  "QQuickCheckBox", "QQuickSwitch",
                                         "QQuickTextField", "QQuickTextArea", "QQuickMenuItem", "QQuickMenuBarItem",
                                         "QQuickItemDelegate", "QQuickButton", "QQuickMenuBar"};
  int depth = 0;
  for (auto* at = item; at && depth < 4; at = at->parentItem(), ++depth)
    for (const char* name : controls)
      if (at->inherits(name)) return true;
  return false;
}

// Texts that come from outside the program (the fed torrents' names and paths, files a
// panel lists): they may be shortened to fit.
bool fromOutside(const QString& text) {
  for (const char* name : {"Debian", "Field Recordings", "Lecture Notes", "netinst", "/"})
    if (text.contains(QLatin1String(name))) return true;
  return false;
}

// The face a font is drawn in, as the font system resolves it.
QString faceOf(const QFont& font) { return QFontInfo(font).family(); }

// The popup item (menus, lists, sheets, dialogs) a text is drawn in; none for the window's own.
const QQuickItem* popupOf(const QQuickItem* item) {
  for (auto* at = item; at; at = at->parentItem())
    if (at->inherits("QQuickPopupItem")) return at;
  return nullptr;
}

struct ProgramWindow {
  test::FedViewModel vm;
  std::unique_ptr<TorrentShellController> shell;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  ProgramWindow() {
    vm.windowVisible = true;
    vm.start();
    shell = std::make_unique<TorrentShellController>(*vm.model);
    // The carousel of transfers holds still, as under the pointer: a slide that moves on
    // between the grab and the grab of what is behind it would be measured against itself.
    shell->setSliderHovered(true);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << "QML warning: " << w.toString().toStdString();
    });
    engine.setInitialProperties({{"shell", QVariant::fromValue(shell.get())},
                                 {"viewModel", QVariant::fromValue(vm.model.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/App/Main.qml")));
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return;
    applyZarnControlPalette(window);
    window->resize(1240, 780);
    EXPECT_TRUE(test::processEventsUntil([&] { return window->isExposed(); }));
    vm.engine->telemetry.torrents = queue();
    vm.model->refreshTelemetryNow();
    test::settle();
  }

  void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) const {
    if (!item->isVisible()) return;
    visit(item);
    for (auto* child : item->childItems()) walk(child, visit);
  }
  std::vector<QQuickItem*> shown(const char* className) const {
    std::vector<QQuickItem*> out;
    walk(window->contentItem(), [&](QQuickItem* item) {
      if (item->inherits(className)) out.push_back(item);
    });
    return out;
  }
  QQuickItem* named(const QString& name) const {
    QQuickItem* found = nullptr;
    walk(window->contentItem(), [&](QQuickItem* item) {
      if (!found && item->objectName() == name) found = item;
    });
    return found;
  }
  // As a click would: a menu bar entry opens its menu, a button reports its click.
  static void activate(QQuickItem* item) {
    QMetaObject::invokeMethod(item, item->inherits("QQuickMenuBarItem") ? "triggered" : "clicked");
    test::settle();
  }
  // Closes the menus open now.
  void closeMenus() const {
    for (auto* item : shown("QQuickPopupItem"))
      if (auto* popup = item->parent(); popup && popup->inherits("QQuickMenu")) popup->setProperty("visible", false);
    test::settle();
    EXPECT_TRUE(shown("QQuickPopupItem").empty()) << "a menu stayed open";
  }
  // Renders until two grabs in a row agree (animations and lazy loads settled).
  // What stays drawn: two grabs in a row can match halfway through a sheet's fade when
  // no animation tick came between them (a busy machine), so the picture must also hold
  // for a while; animations run on the clock, so one still running shows as a change.
  QImage grab() const {
    QImage last;
    QElapsedTimer since;
    since.start();
    test::processEventsUntil([&] {
      test::settle();
      auto image = window->grabWindow();
      if (image != last) {
        last = image;
        since.restart();
        return false;
      }
      return !image.isNull() && since.elapsed() >= 150;
    });
    return last;
  }

  // Checks what shows now; `state` names it in failures and in the gallery.
  void check(const QString& state) {
    const QImage drawn = grab();
    drawn.save(galleryPath("legibility-" + state));
    struct Shown {
      QQuickItem* item;
      QRectF rect;
    };
    std::vector<Shown> texts;
    walk(window->contentItem(), [&](QQuickItem* item) {
      if (!isText(item) || item->property("text").toString().trimmed().isEmpty()) return;
      if (effectiveOpacity(item) * item->property("color").value<QColor>().alphaF() < 0.01) return;
      const QRectF rect = shownRect(item, glyphBox(item)) & QRectF(0, 0, window->width(), window->height());
      if (rect.width() < 2 || rect.height() < 2) return;
      texts.push_back({item, rect});
    });
    ASSERT_FALSE(texts.empty()) << state.toStdString();
    // Texts under a popup drawn above them (or dimmed by a modal one) are not read there.
    std::vector<const QQuickItem*> popups;
    walk(window->contentItem(), [&](QQuickItem* item) {
      if (item->inherits("QQuickPopupItem")) popups.push_back(item);
    });
    auto covered = [&](const QQuickItem* item, const QRectF& rect) {
      const auto own = std::find(popups.begin(), popups.end(), popupOf(item));
      for (auto above = own == popups.end() ? popups.begin() : own + 1; above != popups.end(); ++above) {
        const bool modal = (*above)->parent() && (*above)->parent()->property("modal").toBool();
        if (modal || shownRect(*above, QRectF(0, 0, (*above)->width(), (*above)->height())).intersects(rect))
          return true;
      }
      return false;
    };
    std::erase_if(texts, [&](const auto& t) { return covered(t.item, t.rect); });
    // A combo box's arrow is all that tells it opens: it stands out from the box as a graphic does.
    struct Arrow {
      QQuickItem* item;
      QRectF rect;
      QString owner;
    };
    std::vector<Arrow> arrows;
    for (auto* combo : shown("QQuickComboBox")) {
      auto* indicator = combo->property("indicator").value<QQuickItem*>();
      if (!combo->isEnabled() || !indicator || !indicator->isVisible() || covered(combo, shownRect(combo, combo->boundingRect())))
        continue;
      arrows.push_back(
          {indicator, shownRect(indicator, indicator->boundingRect()), combo->property("displayText").toString()});
    }
    // The ground behind the texts and arrows: the same frame with every one of them hidden.
    std::vector<QQuickItem*> hidden;
    for (const auto& t : texts) hidden.push_back(t.item);
    for (const auto& a : arrows) hidden.push_back(a.item);
    std::vector<double> opacities;
    for (auto* item : hidden) {
      opacities.push_back(item->opacity());
      item->setOpacity(0);
    }
    const QImage ground = grab();
    for (std::size_t i = 0; i < hidden.size(); ++i) hidden[i]->setOpacity(opacities[i]);
    const double scale = double(ground.width()) / window->width();
    // The median pixel of the ground in a scene rectangle.
    auto behindOf = [&](const QRectF& rect) -> std::optional<QColor> {
      std::vector<int> reds, greens, blues;
      const QRect pixels = QRectF(rect.topLeft() * scale, rect.size() * scale).toAlignedRect() & ground.rect();
      for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
          const QColor c = ground.pixelColor(x, y);
          reds.push_back(c.red());
          greens.push_back(c.green());
          blues.push_back(c.blue());
        }
      if (reds.empty()) return std::nullopt;
      auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
      };
      return QColor(median(reds), median(greens), median(blues));
    };
    // An item's colour at its opacity, over what is behind it.
    auto shownColour = [](const QQuickItem* item, const QColor& behind) {
      const QColor colour = item->property("color").value<QColor>();
      const double alpha = colour.alphaF() * effectiveOpacity(item);
      return QColor::fromRgbF(float(colour.redF() * alpha + behind.redF() * (1 - alpha)),
                              float(colour.greenF() * alpha + behind.greenF() * (1 - alpha)),
                              float(colour.blueF() * alpha + behind.blueF() * (1 - alpha)));
    };
    for (const auto& [item, rect, owner] : arrows) {
      const auto behind = behindOf(rect);
      if (!behind) continue;
      const QColor colour = shownColour(item, *behind);
      EXPECT_GE(contrast(colour, *behind), 3.0) << state.toStdString() << ": the arrow of \"" << owner.toStdString()
                                                << "\" is " << colour.name().toStdString() << " on "
                                                << behind->name().toStdString();
    }
    const QStringList faces = {faceOf(QFont(ZarnFontTokensObject::family())),
                               faceOf(QFont(ZarnFontTokensObject::monospacedFamily()))};

    for (const auto& [item, rect] : texts) {
      const QString text = item->property("text").toString().left(60);
      const std::string where = state.toStdString() + ": \"" + text.toStdString() + "\"";
      const QFont font = item->property("font").value<QFont>();
      EXPECT_TRUE(faces.contains(faceOf(font))) << where << " is drawn in " << faceOf(font).toStdString();
      const auto behind = behindOf(rect);
      if (!behind) continue;
      const QColor colour = shownColour(item, *behind);
      // Controls that are off (greyed) are exempt, as the usual rule has it.
      if (item->isEnabled()) {
        const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
        const bool large = pixels >= 24 || (pixels >= 18.66 && font.bold());
        EXPECT_GE(contrast(colour, *behind), large ? 3.0 : 4.5)
            << where << " is " << colour.name().toStdString() << " on " << behind->name().toStdString();
      }
      // A control's own text shows whole.
      // (What is typed into a field scrolls in it; a read-only one, as a combo box's, shows whole.)
      const bool typedInto = item->inherits("QQuickTextInput") && !item->property("readOnly").toBool();
      if (const auto* control = owningControl(item); control && inStandardControl(item) && !typedInto) {
        const QRectF box = shownRect(control, QRectF(0, 0, control->width(), control->height()));
        const QRectF full = item->mapRectToScene(item->boundingRect());
        EXPECT_FALSE(item->property("truncated").toBool()) << where << " is cut off";
        const double contentWidth = item->property("contentWidth").toDouble();
        EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(full) && contentWidth <= item->width() + 1)
            << where << " is cut off by its control";
      }
    }

    // Any other label of the program shows whole too: only what comes from outside (a
    // torrent's name, a path) is shortened by design.
    for (const auto& [item, rect] : texts) {
      if (!item->inherits("QQuickText") || !item->property("truncated").toBool()) continue;
      const QString text = item->property("text").toString();
      if (fromOutside(text)) continue;
      ADD_FAILURE() << state.toStdString() << ": \"" << text.left(60).toStdString() << "\" is cut off";
    }

    // Buttons and menu entries read "&" as a mnemonic mark: a text with "&" shows it doubled.
    walk(window->contentItem(), [&](QQuickItem* item) {
      const bool mnemonic = item->inherits("QQuickButton") || item->inherits("QQuickMenuItem");
      auto* content = mnemonic ? item->property("contentItem").value<QQuickItem*>() : nullptr;
      if (!content || !content->inherits("QQuickIconLabel")) return;
      const QString text = item->property("text").toString();
      EXPECT_FALSE(QString(text).remove(QStringLiteral("&&")).contains(QLatin1Char('&')))
          << state.toStdString() << ": \"" << text.toStdString() << "\" shows an underline for \"&\"";
    });

    // An empty field's placeholder is drawn: for many it is the only label.
    for (auto* field : shown("QQuickTextField")) {
      const QString placeholder = field->property("placeholderText").toString();
      if (placeholder.isEmpty() || !field->property("text").toString().isEmpty()) continue;
      bool drawn = false;
      walk(field, [&](QQuickItem* item) {
        if (item != field && isText(item) && item->property("text").toString() == placeholder) drawn = true;
      });
      EXPECT_TRUE(drawn) << state.toStdString() << ": the field \"" << placeholder.toStdString()
                         << "\" shows no placeholder";
    }
  }

  // The file or folder panel `name` of the views shown now, opened on a folder with a few
  // entries, checked, then closed.
  void checkPanel(const QString& state, const char* name) {
    QObject* panel = nullptr;
    for (auto* root : engine.rootObjects())
      if (!panel) panel = root->findChild<QObject*>(QString::fromLatin1(name));
    if (!panel) {
      ADD_FAILURE() << state.toStdString() << ": no panel " << name;
      return;
    }
    panel->setProperty("currentFolder", QUrl::fromLocalFile(panelFolder()));
    QMetaObject::invokeMethod(panel, "open");
    test::settle();
    EXPECT_TRUE(test::processEventsUntil([&] { return panel->property("visible").toBool(); })) << name;
    check(state + "-" + name);
    QMetaObject::invokeMethod(panel, "close");
    test::settle();
  }
  // A folder the panels show: a subfolder and two files.
  static QString panelFolder() {
    static const QString folder = [] {
      const QString path = QDir::tempPath() + "/zarn-legibility-panel";
      QDir(path).mkpath(QStringLiteral("Season One"));
      for (const char* file : {"notes.txt", "Recorded Set.torrent"}) {
        QFile f(path + "/" + QLatin1String(file));
        if (f.open(QIODevice::WriteOnly)) f.write("x");
      }
      return path;
    }();
    return folder;
  }

  // Each open combo box's list, one at a time (under a sheet or dialog, only its own).
  void checkComboPopups(const QString& state) {
    const auto popups = shown("QQuickPopupItem");
    const QQuickItem* front = nullptr;
    for (auto* popup : popups)
      if (popup->parent() && popup->parent()->property("modal").toBool()) front = popup;
    int n = 0;
    for (auto* combo : shown("QQuickComboBox")) {
      if (front && popupOf(combo) != front) continue;
      auto* popup = combo->property("popup").value<QObject*>();
      if (!popup) continue;
      popup->setProperty("visible", true);
      test::settle();
      check(state + "-combo" + QString::number(n++));
      popup->setProperty("visible", false);
      test::settle();
    }
  }
};

TEST(Legibility, EveryTextOfEveryViewInBothLanguages) {
  ProgramWindow w;
  ASSERT_TRUE(w.window);
  for (const QString language : {"en", "tr"}) {
    SCOPED_TRACE(language.toStdString());
    w.vm.model->setLanguageCode(language);
    w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::all);
    test::settle();
    w.check(language + "-queue");
    w.checkComboPopups(language + "-queue");

    // The menus of the menu bar, and a card's commands menu.
    int menu = 0;
    for (auto* item : w.shown("QQuickMenuBarItem")) {
      ProgramWindow::activate(item);
      w.check(language + "-menu" + QString::number(menu++));
      w.closeMenus();
    }
    if (auto* more = w.named("strip-ellipsis")) {
      ProgramWindow::activate(more);
      w.check(language + "-card-menu");
      w.closeMenus();
    } else {
      ADD_FAILURE() << "no card commands button";
    }
    if (auto* languages = w.named("languageMenu")) {
      ProgramWindow::activate(languages);
      w.check(language + "-language-menu");
      w.closeMenus();
    } else {
      ADD_FAILURE() << "no language button";
    }
    // The panels of the window and the inspector: open, Move Storage Folder, Export.
    for (const char* panel : {"openPanel", "moveDialog", "exportDialog"}) w.checkPanel(language + "-queue", panel);

    for (auto [filter, name] : {std::pair{TorrentSidebarFilter::discover, "discover"},
                                {TorrentSidebarFilter::rss, "rss"},
                                {TorrentSidebarFilter::plugins, "plugins"},
                                {TorrentSidebarFilter::settings, "settings"},
                                {TorrentSidebarFilter::versionLogs, "logs"}}) {
      w.vm.model->transfers()->setSelectedFilter(filter);
      test::settle();
      w.check(language + "-" + name);
      w.checkComboPopups(language + "-" + name);
      if (filter == TorrentSidebarFilter::settings)
        for (const char* panel : {"folderPanel", "blocklistPanel"}) w.checkPanel(language + "-" + name, panel);
      if (filter == TorrentSidebarFilter::plugins) w.checkPanel(language + "-" + name, "pluginExportDialog");
    }
    w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::all);
    test::settle();

    // The sheets.
    w.vm.model->intake()->openAddSheet(QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'a') + "&dn=Probe", {});
    test::settle();
    w.check(language + "-add-sheet");
    w.checkComboPopups(language + "-add-sheet");
    for (const char* panel : {"torrentPicker", "folderPicker"}) w.checkPanel(language + "-add-sheet", panel);
    w.vm.model->feature<AddTorrentSheetPresentation>()->setPresented(false);
    auto* model = w.vm.model.get();
    const std::vector<std::pair<std::function<void(bool)>, const char*>> sheets = {
        {[model](bool shown) { model->feature<CreateTorrentSheetPresentation>()->setPresented(shown); },
         "create-sheet"},
        {[model](bool shown) { model->sheet(TorrentViewModel::InstallPluginSheet)->setPresented(shown); }, "install-sheet"},
        {[model](bool shown) { model->sheet(TorrentViewModel::AddSearchProviderSheet)->setPresented(shown); }, "provider-sheet"}};
    for (const auto& [show, name] : sheets) {
      show(true);
      test::settle();
      w.check(language + "-" + name);
      w.checkComboPopups(language + "-" + name);
      if (QLatin1String(name) == QLatin1String("create-sheet"))
        for (const char* panel : {"sourceFilePicker", "sourceFolderPicker", "savePicker"})
          w.checkPanel(language + "-" + name, panel);
      show(false);
      test::settle();
    }

    // The dialogs: the quit warning and the remove question.
    w.shell->askQuitConfirmation([](bool, bool) {});
    test::settle();
    w.check(language + "-quit-alert");
    w.shell->answerQuit(false, false);
    w.vm.model->transfers()->requestDeleteID(QStringLiteral("a3"));
    test::settle();
    w.check(language + "-remove-dialog");
    w.vm.model->transfers()->cancelPendingDelete();
    test::settle();
  }
}

// At the default size the sidebar's last rows are below the fold: a bar shows it scrolls, and
// scrolled to its end the system pages show; every row's title shows whole in either language.
// The File menu shows its entries' shortcuts.
TEST(Legibility, SidebarScrollsToItsLastRowsAndMenusShowShortcuts) {
  ProgramWindow w;
  ASSERT_TRUE(w.window);
  auto* bar = w.named(QStringLiteral("sidebarScrollBar"));
  auto* rows = w.named(QStringLiteral("sidebarRows"));
  ASSERT_TRUE(bar && rows);
  for (const QString language : {"tr", "en"}) {
    w.vm.model->setLanguageCode(language);
    test::settle();
    int titles = 0;
    w.walk(rows, [&](QQuickItem* item) {
      if (!isText(item) || item->property("text").toString().isEmpty()) return;
      ++titles;
      EXPECT_FALSE(item->property("truncated").toBool())
          << language.toStdString() << ": \"" << item->property("text").toString().toStdString() << "\" is cut off";
    });
    EXPECT_GT(titles, 10) << language.toStdString();
  }
  // A selected row's title (drawn bolder) takes no more lines than it does unselected.
  for (const QString language : {"en", "tr"}) {
    w.vm.model->setLanguageCode(language);
    for (int f = 0; f <= int(TorrentSidebarFilter::versionLogs); ++f) {
      auto* row = w.named(QStringLiteral("sidebarFilter") + QString::number(f));
      QQuickItem* title = nullptr;
      if (row) w.walk(row, [&](QQuickItem* item) {
          if (!title && item->inherits("QQuickText") && item->objectName() != "sidebarCount") title = item;
        });
      if (!title) continue;
      w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::all);
      test::settle();
      const int plain = title->property("lineCount").toInt();
      w.vm.model->transfers()->setSelectedFilter(static_cast<TorrentSidebarFilter>(f));
      test::settle();
      EXPECT_EQ(title->property("lineCount").toInt(), plain)
          << language.toStdString() << ": \"" << title->property("text").toString().toStdString()
          << "\" wraps when selected";
    }
  }
  w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::all);
  test::settle();
  EXPECT_LT(bar->property("size").toDouble(), 1.0);
  auto* logs = w.named(QStringLiteral("sidebarFilter") + QString::number(int(TorrentSidebarFilter::versionLogs)));
  ASSERT_TRUE(logs);
  auto bottomOf = [&] { return logs->mapToItem(rows, QPointF(0, logs->height())).y(); };
  EXPECT_GT(bottomOf(), rows->height());
  rows->setProperty("contentY", rows->property("contentHeight").toDouble() - rows->height());
  test::settle();
  EXPECT_LE(bottomOf(), rows->height() + 0.5);

  QStringList keys;
  for (auto* item : w.shown("QQuickMenuBarItem")) {
    ProgramWindow::activate(item);
    w.walk(w.window->contentItem(), [&](QQuickItem* text) {
      if (text->objectName() == "menuItemShortcut" && !text->property("text").toString().isEmpty())
        keys << text->property("text").toString();
    });
    w.closeMenus();
  }
  for (const char* key : {"Ctrl+N", "Ctrl+O", "Ctrl+Q", "Ctrl+2"}) EXPECT_TRUE(keys.contains(key)) << key;
}

}  // namespace legibility
}  // namespace zarn
