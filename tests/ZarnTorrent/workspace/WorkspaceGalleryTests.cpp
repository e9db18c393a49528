// The main window's workspace drawn under a virtual X server from a fed view model:
// screenshots into the gallery, checked pixel by pixel.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtMath>
#include <QtQml/QQmlExtensionPlugin>

#include <QGuiApplication>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "../Common/ViewModelTestSupport.h"
#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Design/ZarnProductPalette.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrent/Features/Shell/QtColor.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"
#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"
#include "ZarnKitUI/ZarnSymbol.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

using test::torrent;
using S = TorrentStatus;

QString galleryDir() {
  const char* dir = std::getenv("ZARN_GALLERY_DIR");
  QString path = dir && *dir ? QString::fromUtf8(dir) : QStringLiteral(ZARN_GALLERY_DEFAULT);
  QDir().mkpath(path);
  return path;
}

TorrentFileState file(std::int64_t id, std::string name, std::int64_t length, std::int64_t completed) {
  TorrentFileState f;
  f.id = id;
  f.pathComponents = {"Pack", std::move(name)};
  f.length = length;
  f.completedBytes = completed;
  return f;
}

std::vector<TorrentSnapshot> sampleQueue(const std::string& hostileName) {
  auto tiny = torrent("a1", S::downloading, "Debian 12 netinst", TorrentCategory::linuxISO);
  tiny.hasMetadata = true;
  tiny.totalSizeBytes = 2'000'000'000;
  tiny.verifiedBytes = 10'000;  // a begun transfer far below one point of the bar
  tiny.healthScore = 72;
  tiny.connectedPeers = 12;
  tiny.connectedSeeds = 3;
  tiny.downloadSpeedBytesPerSec = 1'250'000;
  tiny.editExtras().etaSeconds = 3725;
  tiny.isPrivate = true;
  tiny.isSequential = true;
  tiny.editExtras().downloadLimitBytesPerSec = 2'000'000;
  tiny.editExtras().uploadLimitBytesPerSec = 500'000;
  tiny.addedAt = Date{std::chrono::seconds(4)};
  for (int i = 0; i < 8; ++i) tiny.files.push_back(file(i, "part-" + std::to_string(i) + ".bin", 1'000'000, i * 100'000));
  auto meta = torrent("a2", S::fetchingMetadata, hostileName);
  meta.healthScore = 40;
  meta.addedAt = Date{std::chrono::seconds(3)};
  auto seed = torrent("a3", S::seeding, "Field Recordings", TorrentCategory::music);
  seed.hasMetadata = true;
  seed.totalSizeBytes = seed.verifiedBytes = 500'000'000;
  seed.totalUploadedBytes = 750'000'000;
  seed.uploadSpeedBytesPerSec = 80'000;
  seed.healthScore = 100;
  seed.addedAt = Date{std::chrono::seconds(2)};
  auto failed = torrent("a4", S::error, "Broken Tracker", TorrentCategory::games);
  failed.healthScore = 10;
  failed.addedAt = Date{std::chrono::seconds(1)};
  return {tiny, meta, seed, failed};
}

struct Window {
  test::FedViewModel vm;
  std::unique_ptr<TorrentShellController> shell;
  std::unique_ptr<QQuickView> view;

  Window() {
    vm.windowVisible = true;
    vm.start();
    shell = std::make_unique<TorrentShellController>(*vm.model);
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(view->engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << "QML warning: " << w.toString().toStdString();
    });
    view->setInitialProperties({{"viewModel", QVariant::fromValue(vm.model.get())},
                                {"shell", QVariant::fromValue(shell.get())}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1240, 780);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/App/MainTorrentWorkspaceView.qml")));
    view->show();
    EXPECT_TRUE(test::processEventsUntil([&] { return view->isExposed(); }));
  }

  void publish(std::vector<TorrentSnapshot> torrents) {
    vm.engine->telemetry.torrents = std::move(torrents);
    vm.model->refreshTelemetryNow();
    test::settle();
  }

  QQuickItem* root() const { return view->rootObject(); }
  // Visible items by name, through the visual tree (a view's delegates have no QObject parent).
  static void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (auto* child : item->childItems()) walk(child, visit);
  }
  QList<QQuickItem*> all(const QString& name, QQuickItem* under = nullptr) const {
    QList<QQuickItem*> out;
    walk(under ? under : root(), [&](QQuickItem* item) {
      if (item->objectName() == name && item->isVisible()) out.append(item);
    });
    return out;
  }
  QList<ZarnSymbol*> symbols() const {
    QList<ZarnSymbol*> out;
    walk(root(), [&](QQuickItem* item) {
      if (auto* symbol = qobject_cast<ZarnSymbol*>(item); symbol && symbol->isVisible()) out.append(symbol);
    });
    return out;
  }
  // Renders until two grabs in a row agree (animations and lazy loads settled).
  QImage grab(const QString& name) {
    QImage last;
    test::processEventsUntil([&] {
      test::settle();
      auto image = view->grabWindow();
      const bool same = image == last;
      last = image;
      return same && !image.isNull();
    });
    EXPECT_TRUE(last.save(galleryDir() + "/" + name + ".png")) << name.toStdString();
    return last;
  }
  QPointF origin(QQuickItem* item) const { return item->mapToScene(QPointF(0, 0)); }
};

int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor pixel(const QImage& image, QPointF at) { return image.pixelColor(qRound(at.x()), qRound(at.y())); }

TEST(WorkspaceGallery, QueueBarsBadgesHealthAndSelection) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  int requests = 0;
  QObject::connect(&probe, &QTcpServer::newConnection, [&] { ++requests; });
  const auto hostile = "<img src=\"http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/x\">";

  Window w;
  w.publish(sampleQueue(hostile));
  const auto image = w.grab("workspace-queue");

  // Outside text is plain: the name shows as typed and nothing is fetched.
  bool shown = false;
  for (auto* name : w.all("torrentName")) {
    if (name->property("text").toString().toStdString() == hostile) shown = true;
  }
  EXPECT_TRUE(shown);
  test::processEventsUntil([&] { return requests > 0; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(requests, 0);

  const auto cards = w.all("torrentRowCard");
  ASSERT_EQ(cards.size(), 4);
  QColor edges[2];
  for (auto* card : cards) {
    const auto id = card->property("torrentID").toString();
    auto* bar = w.all("progressBar", card).value(0);
    ASSERT_TRUE(bar);
    auto* fill = bar->findChild<QQuickItem*>("progressFill");
    ASSERT_TRUE(fill);
    const bool fillShown = fill->isVisible();
    const double W = bar->width();
    const double p = id == "a1" ? 10'000.0 / 2'000'000'000 : id == "a3" ? 1.0 : 0.0;
    const double expected = std::min(std::max(p > 0 ? 5.0 : 0.0, W * p), W);
    EXPECT_NEAR(fill->width(), expected, 0.01) << id.toStdString();
    EXPECT_EQ(fillShown, expected > 0) << id.toStdString();
    // The fill's colour stands in the bar; an empty bar has none.
    const auto at = w.origin(bar) + QPointF(2, 4);
    const auto track = pixel(image, w.origin(bar) + QPointF(W - 3, 4));
    if (expected > 0) {
      EXPECT_GT(distance(pixel(image, at), track), 40) << id.toStdString();
    }

    // Badge: the status colour at 0.16 behind the symbol, unlike the card.
    auto* badge = w.all("statusIconBadge", card).value(0);
    ASSERT_TRUE(badge);
    const auto badgeColour = pixel(image, w.origin(badge) + QPointF(3, 17));
    const auto cardColour = pixel(image, w.origin(card) + QPointF(card->width() / 2, 3));
    EXPECT_GT(distance(badgeColour, cardColour), 4) << id.toStdString();

    // Health dot in its band's colour.
    auto* dot = w.all("healthDot", card).value(0);
    ASSERT_TRUE(dot);
    const auto dotColour = pixel(image, w.origin(dot) + QPointF(3, 3));
    const auto band = id == "a1" || id == "a3" ? WorkspaceTint::success
                      : id == "a2"             ? WorkspaceTint::warning
                                               : WorkspaceTint::danger;
    EXPECT_LT(distance(dotColour, workspaceQColor(band)), 12) << id.toStdString() << " " << dotColour.name().toStdString();

    // The first listed card shows as selected: the accent border.
    const bool selected = card->property("isSelected").toBool();
    EXPECT_EQ(selected, id == "a1");
    edges[selected ? 0 : 1] = pixel(image, w.origin(card) + QPointF(card->width() / 2, 0.5));
  }
  // The selected card's border is the accent at 0.65, the others' the subtle border.
  const auto accent = w.root()->property("accent").value<QColor>();
  EXPECT_LT(distance(edges[0], accent) + 40, distance(edges[1], accent))
      << edges[0].name().toStdString() << " " << edges[1].name().toStdString();

  // Every symbol the window shows draws from the table, none from the fallback.
  int drawn = 0;
  for (auto* symbol : w.symbols()) {
    if (symbol->name().isEmpty()) continue;
    ++drawn;
    EXPECT_TRUE(symbol->valid()) << symbol->name().toStdString();
  }
  EXPECT_GT(drawn, 30);
}

TEST(WorkspaceGallery, EmptyHeroTurkishAndBanners) {
  Window w;
  w.vm.engine->telemetry.vpnBoundInterface = "wg0";
  w.vm.engine->telemetry.vpnInterfaceOnline = false;
  w.publish({});
  w.vm.model->setLanguage(ZarnLanguage::tr);
  w.grab("workspace-empty-tr");
  ASSERT_EQ(w.all("emptyQueueHero").size(), 1);
  ASSERT_EQ(w.all("vpnKillSwitchBanner").size(), 1);
  EXPECT_TRUE(w.all("killSwitchMessage")[0]->property("text").toString().contains("'wg0' çevrimdışı"));
  for (auto* symbol : w.symbols()) {
    if (!symbol->name().isEmpty()) {
      EXPECT_TRUE(symbol->valid()) << symbol->name().toStdString();
    }
  }
}

TEST(WorkspaceGallery, ToastSitsFiftyFourAboveTheBottomAndDropHighlightShows) {
  Window w;
  w.publish(sampleQueue("Plain"));
  w.vm.model->showToast("Added to queue: Plain", false);
  // Grabs can match before its move in has begun; it is waited for at rest.
  EXPECT_TRUE(test::processEventsUntil([&] {
    const auto shown = w.all("toast");
    return shown.size() == 1 && shown[0]->opacity() == 1 &&
           std::abs(shown[0]->property("restingY").toDouble() - shown[0]->y()) < 0.5;
  }));
  const auto image = w.grab("workspace-toast");
  auto toasts = w.all("toast");
  ASSERT_EQ(toasts.size(), 1);
  auto* toast = toasts[0];
  const auto bottom = w.origin(toast).y() + toast->height();
  EXPECT_NEAR(w.view->height() - bottom, 54, 0.6);
  EXPECT_NEAR(w.origin(toast).x() + toast->width() / 2, w.view->width() / 2.0, 1);
  // The toast's dark capsule lies over the queue at its centre.
  const auto centre = pixel(image, w.origin(toast) + QPointF(toast->width() / 2, toast->height() - 3));
  EXPECT_LT(centre.lightness(), 60);
  // It takes no clicks.
  EXPECT_FALSE(w.all("toastLayer").value(0)->isEnabled());

  auto* drop = w.root()->property("dropState").value<WorkspaceDropState*>();
  ASSERT_TRUE(drop);
  drop->setDropTargeted(true);
  const auto highlighted = w.grab("workspace-drop");
  auto highlights = w.all("dropHighlight");
  ASSERT_EQ(highlights.size(), 1);
  auto* h = highlights[0];
  EXPECT_NEAR(w.origin(h).x(), 12, 0.5);
  EXPECT_NEAR(w.origin(h).y(), 12, 0.5);
  // Along the top edge: dashes of the accent with gaps between them.
  const auto accent = w.root()->property("accent").value<QColor>();
  int on = 0, off = 0;
  for (int x = 40; x < 240; ++x) {
    const auto c = highlighted.pixelColor(x, 13);
    (distance(c, accent) < 60 ? on : off)++;
  }
  EXPECT_GT(on, 60);
  EXPECT_GT(off, 40);
  // The hint's lines lie over the transfer list, not across the sidebar or the inspector.
  const auto hints = w.all("dropHint");
  ASSERT_EQ(hints.size(), 1);
  auto* hint = hints[0];
  auto* list = w.all("queueColumn").value(0);
  ASSERT_TRUE(list);
  const double lineWidth = hint->property("contentWidth").toDouble();
  const double left = w.origin(hint).x() + (hint->width() - lineWidth) / 2;
  EXPECT_GE(left, w.origin(list).x());
  EXPECT_LE(left + lineWidth, w.origin(list).x() + list->width());
  drop->setDropTargeted(false);
  test::settle();
  EXPECT_TRUE(w.all("dropHighlight").isEmpty());
}

TEST(WorkspaceGallery, ExpandedFilesAndTheRemoveDialog) {
  Window w;
  // Far wider than the dialog: the name must still be shown whole.
  const std::string longName =
      "Ubuntu-24.04.1-desktop-amd64-with-extra-language-packs-and-firmware-for-older-laptops-and-the-complete-"
      "offline-documentation.iso";
  w.publish(sampleQueue(longName));
  auto* presenter = w.root()->property("presenter").value<WorkspacePresenter*>();
  ASSERT_TRUE(presenter);
  presenter->rowState("a1")->setShowRemainingFiles(true);
  const auto image = w.grab("rowcard-files");
  const auto lists = w.all("remainingFilesBreakdown");
  ASSERT_EQ(lists.size(), 1);
  // Eight files remain: six rows, then the link for the other two. Begun files show a stub.
  EXPECT_EQ(w.all("fileBar", lists[0]).size(), 6);
  EXPECT_EQ(w.all("overflowLink", lists[0]).size(), 1);
  const auto fills = w.all("fileBarFill", lists[0]);
  EXPECT_EQ(fills.size(), 5);  // the first file has not begun
  for (auto* fill : fills) EXPECT_GE(fill->width(), 4);
  (void)image;
  w.vm.model->transfers()->requestDeleteID("a2");
  w.grab("workspace-remove-dialog");
  const auto dialogs = w.root()->findChildren<QObject*>("workspaceRemoveDialog");
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(dialogs[0]->property("visible").toBool());
  // The name verbatim: wrapped over lines within the dialog, never shortened.
  const auto messages = dialogs[0]->findChildren<QQuickItem*>("removeDialogMessage");
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0]->property("text").toString().toStdString(), longName);
  EXPECT_FALSE(messages[0]->property("truncated").toBool());
  EXPECT_LE(messages[0]->width(), 460);
  EXPECT_GE(messages[0]->property("lineCount").toInt(), 2);
}

QQuickItem* cardOf(const Window& w, const QString& id) {
  for (auto* c : w.all("torrentRowCard")) {
    if (c->property("torrentID").toString() == id) return c;
  }
  return nullptr;
}

// Menus, menu items and separators under `owner`, however deep.
int menuObjects(QObject* owner) {
  int count = 0;
  for (auto* o : owner->findChildren<QObject*>()) {
    count += o->inherits("QQuickMenu") || o->inherits("QQuickMenuItem") || o->inherits("QQuickMenuSeparator");
  }
  return count;
}

// A menu's entries as shown, a separator as "".
QStringList shownTexts(QObject* menu) {
  QStringList out;
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    // As it reads: a doubled "&" shows as one.
    out << (item ? item->property("text").toString().replace(QStringLiteral("&&"), QStringLiteral("&")) : QString("?"));
  }
  return out;
}

// The entries a presenter's menu model holds, a divider as "".
QStringList modelTexts(KeyedListModel* model) {
  QStringList out;
  for (int i = 0; i < model->count(); ++i) {
    out << (model->valueAt(i, "kind").toString() == "divider" ? QString() : model->valueAt(i, "text").toString());
  }
  return out;
}

// Input straight to the window (the test runs a QGuiApplication, which QTest's input
// helpers take for a QApplication in this build).
void clickAt(QQuickView& view, QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QPointF global = view.mapToGlobal(at);
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, global, button, type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
  }
  test::settle();
}

void pressKey(QQuickView& view, Qt::Key key) {
  for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
  }
  test::settle();
}

// A card makes its optional parts (flags, pills, the files toggle and list) only while its
// torrent has them: each appears when the torrent gains it after the card was made, follows
// the row's text while shown, and goes when the torrent loses it.
TEST(WorkspaceGallery, ACardsOptionalPartsComeAndGoWithItsTorrent) {
  Window w;
  auto t = torrent("c1", S::seeding, "Plain Seed");
  t.hasMetadata = true;
  t.totalSizeBytes = t.verifiedBytes = 3'000'000;
  for (int i = 0; i < 3; ++i) t.files.push_back(file(i, "part-" + std::to_string(i) + ".bin", 1'000'000, 1'000'000));
  const auto plain = t;
  w.publish({t});
  auto* rows = w.vm.model->transfers()->rows();
  const auto role = [&](const char* name) { return rows->valueAt(rows->indexOf("c1"), name).toString(); };
  const auto shown = [&](const char* name) { return w.all(name, cardOf(w, "c1")).value(0); };

  // The parts a step must show, each with the row's role its text follows ("" for none).
  using Parts = std::vector<std::pair<const char*, const char*>>;
  const std::pair<const char*, const char*> everyPart[] = {
      {"lockFlag", ""}, {"sequentialPill", ""}, {"limitBadge", "limitBadge"}, {"remainingPill", "remainingPill"},
      {"remainingFilesToggle", ""}, {"remainingFilesBreakdown", ""}};
  struct Step {
    const char* name;
    std::function<void()> change;
    Parts parts;
    std::function<void()> check = [] {};
  };
  const Step steps[] = {
      {"a plain seed", [] {}, {}},
      {"a download limit", [&] { t.editExtras().downloadLimitBytesPerSec = 2'000'000; },
       {{"limitBadge", "limitBadge"}}},
      {"private and sequential", [&] { t.isPrivate = t.isSequential = true; },
       {{"limitBadge", "limitBadge"}, {"lockFlag", ""}, {"sequentialPill", ""}}},
      {"a download with files left, the limit changed",
       [&] {
         t.status = S::downloading;
         t.verifiedBytes = 1'500'000;
         t.files[1].completedBytes = 500'000;
         t.files[2].completedBytes = 0;
         t.editExtras().downloadLimitBytesPerSec = 0;
         t.editExtras().uploadLimitBytesPerSec = 300'000;
       },
       {{"limitBadge", "limitBadge"}, {"lockFlag", ""}, {"sequentialPill", ""}, {"remainingPill", "remainingPill"},
        {"remainingFilesToggle", ""}}},
      {"its files unfolded",
       [&] {
         auto* toggle = shown("remainingFilesToggle");
         ASSERT_TRUE(toggle);
         clickAt(*w.view, toggle);
       },
       {{"limitBadge", "limitBadge"}, {"lockFlag", ""}, {"sequentialPill", ""}, {"remainingPill", "remainingPill"},
        {"remainingFilesToggle", ""}, {"remainingFilesBreakdown", ""}},
       // A bar for each of the two files left.
       [&] { EXPECT_EQ(w.all("fileBar", shown("remainingFilesBreakdown")).size(), 2); }},
      {"a plain seed again", [&] { t = plain; }, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    w.publish({t});
    ASSERT_TRUE(cardOf(w, "c1"));
    for (const auto& [name, textRole] : everyPart) {
      const auto wanted = std::find_if(step.parts.begin(), step.parts.end(),
                                       [&](const auto& part) { return std::string_view(part.first) == name; });
      auto* item = shown(name);
      EXPECT_EQ(item != nullptr, wanted != step.parts.end()) << name;
      if (item && *textRole) {
        EXPECT_EQ(item->property("text").toString(), role(textRole)) << name;
      }
    }
    step.check();
  }
}

// An open context menu and the strip keep their items through the view model's ticks:
// texts and enable states change in place, a new entry slides in where it belongs.
TEST(WorkspaceGallery, OpenMenuAndStripKeepTheirItemsThroughTicks) {
  Window w;
  auto queue = sampleQueue("Plain");
  w.publish(queue);
  auto* card = cardOf(w, "a1");
  ASSERT_TRUE(card);
  auto* opener = card->findChild<QObject*>("cardContextMenu");
  ASSERT_TRUE(opener);
  ASSERT_TRUE(QMetaObject::invokeMethod(opener, "popup"));
  auto* menu = opener->property("menu").value<QObject*>();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(test::processEventsUntil([&] { return menu->property("opened").toBool(); }));
  const auto items = [&] {
    QList<QObject*> out;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QQuickItem* item = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
      out.append(item);
    }
    return out;
  };
  const auto textAt = [&](int i) { return items().value(i) ? items()[i]->property("text").toString() : QString(); };
  const auto before = items();
  ASSERT_EQ(before.size(), 16);  // pause, reveal, a divider and the entries without "Force Start Now"
  EXPECT_EQ(textAt(0), QString("Pause"));
  const auto stripButtons = w.all("strip-pause.fill", card);
  ASSERT_EQ(stripButtons.size(), 1);

  // Progress, speeds and peers: the same items, still open.
  auto& a1 = queue[0];
  for (int tick = 1; tick <= 3; ++tick) {
    a1.verifiedBytes += 50'000'000;
    a1.downloadSpeedBytesPerSec += 100'000;
    a1.connectedPeers += 1;
    a1.queuePosition = tick;
    w.publish(queue);
    EXPECT_EQ(items(), before);
    EXPECT_TRUE(menu->property("opened").toBool());
  }
  const auto queueItem = before[5];  // "Queue Priority (#N)"
  EXPECT_EQ(queueItem->property("text").toString(), QString("Queue Priority (#3)"));

  // Paused: the first entry reads "Resume" on the same item and "Force Start Now" joins after the divider.
  a1.status = TorrentStatus::paused;
  w.publish(queue);
  const auto after = items();
  ASSERT_EQ(after.size(), 17);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(textAt(0), QString("Resume"));
  EXPECT_EQ(textAt(3), QString("Force Start Now"));
  EXPECT_EQ(after.mid(4), before.mid(3));
  EXPECT_TRUE(menu->property("opened").toBool());
  // The strip's first button is the same object, now the resume glyph.
  const auto resumeButtons = w.all("strip-play.fill", card);
  ASSERT_EQ(resumeButtons.size(), 1);
  EXPECT_EQ(resumeButtons[0], stripButtons[0]);
  QMetaObject::invokeMethod(menu, "close");
}

// Each strip button is its glyph in a fixed frame (the ellipsis a point larger, bold), for
// a running and a paused torrent: a glyph without its size would leave an empty button.
TEST(WorkspaceGallery, StripButtonsFrameTheirGlyphs) {
  Window w;
  auto queue = sampleQueue("Plain");
  const struct {
    TorrentStatus status;
    const char* toggle;
  } states[] = {{TorrentStatus::downloading, "pause.fill"}, {TorrentStatus::paused, "play.fill"}};
  for (const auto& state : states) {
    queue[0].status = state.status;
    w.publish(queue);
    auto* card = cardOf(w, "a1");
    ASSERT_TRUE(card) << state.toggle;
    const struct {
      std::string symbol;
      QSizeF frame;
      qreal glyph;
    } buttons[] = {{state.toggle, {26, 24}, 11}, {"folder", {26, 24}, 11}, {"ellipsis", {27, 25}, 12}};
    for (const auto& b : buttons) {
      SCOPED_TRACE(b.symbol);
      const auto found = w.all(QString::fromStdString("strip-" + b.symbol), card);
      ASSERT_EQ(found.size(), 1);
      auto* button = found[0];
      EXPECT_EQ(button->size(), b.frame);
      const auto glyphs = w.all("buttonSymbol", button);
      ASSERT_EQ(glyphs.size(), 1);
      auto* glyph = qobject_cast<ZarnSymbol*>(glyphs[0]);
      ASSERT_TRUE(glyph);
      EXPECT_EQ(glyph->name(), QString::fromStdString(b.symbol));
      EXPECT_TRUE(glyph->valid());
      EXPECT_TRUE(glyph->isVisible());
      EXPECT_EQ(glyph->mapRectToItem(button, QRectF(0, 0, glyph->width(), glyph->height())),
                QRectF(7.5, 6.5, b.glyph, b.glyph));
    }
  }
}

// A queue's cards hold no command menu until one is opened, by a right click or the
// ellipsis button; the menu then shows the presenter's entries, takes the mouse and the
// keyboard (submenus included), sends its command to the engine and is dropped on close.
TEST(WorkspaceGallery, CommandMenusAreMadeOnlyWhenOpened) {
  struct Case {
    const char* name;
    ZarnLanguage language;
    const char* opener;  // the card's menu of this path
    bool rightClick;     // else the ellipsis button
    // Chooses an entry in the open menu.
    std::function<void(QQuickView&, QObject* menu)> choose;
    std::string call;  // what reaches the engine, up to the info hash
  };
  const auto keys = [](std::vector<Qt::Key> sequence) {
    return [sequence](QQuickView& view, QObject*) {
      for (const auto key : sequence) pressKey(view, key);
    };
  };
  const auto clickText = [](QString text) {
    return [text](QQuickView& view, QObject* menu) {
      const int at = static_cast<int>(shownTexts(menu).indexOf(text));
      ASSERT_GE(at, 0) << text.toStdString();
      QQuickItem* item = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, at));
      clickAt(view, item);
    };
  };
  const Case cases[] = {
      // A right click opens the menu under the pointer, which may already hover an entry:
      // the keyboard starts from the ellipsis's menu.
      {"right click, Pause by the mouse", ZarnLanguage::en, "cardContextMenu", true, clickText("Pause"),
       "pauseTorrent:"},
      // Eight steps down, over the divider, to the sequential toggle.
      {"ellipsis, the sequential toggle by the keyboard", ZarnLanguage::en, "cardCommandsMenu", false,
       keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
             Qt::Key_Down, Qt::Key_Return}), "setSequentialMode:"},
      // Reannounce, storage, then the queue submenu: opened and its first move chosen.
      {"ellipsis in Turkish, a queue move through the submenu", ZarnLanguage::tr, "cardCommandsMenu", false,
       keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Return}), "moveTorrentInQueue:"},
      {"right click in Turkish, Kuyruktan Kaldır by the mouse", ZarnLanguage::tr, "cardContextMenu", true,
       clickText("Kuyruktan Kaldır"), "removeTorrent:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.vm.model->setLanguage(c.language);
    auto queue = sampleQueue("Plain");
    w.publish(queue);
    ASSERT_TRUE(test::processEventsUntil([&] { return w.all("torrentRowCard").size() == 4; }));
    for (auto* card : w.all("torrentRowCard")) {
      EXPECT_EQ(menuObjects(card), 0) << card->property("torrentID").toString().toStdString();
      auto* presenter = card->property("presenter").value<TorrentRowCardPresenter*>();
      ASSERT_TRUE(presenter);
      EXPECT_EQ(presenter->menu()->count() + presenter->contextMenu()->count(), 0);
    }

    auto* card = cardOf(w, "a1");
    ASSERT_TRUE(card);
    auto* presenter = card->property("presenter").value<TorrentRowCardPresenter*>();
    auto* opener = card->findChild<QObject*>(c.opener);
    ASSERT_TRUE(opener);
    if (c.rightClick) {
      clickAt(*w.view, card, Qt::RightButton);
    } else {
      const auto buttons = w.all("strip-ellipsis", card);
      ASSERT_EQ(buttons.size(), 1);
      clickAt(*w.view, buttons[0]);
    }
    ASSERT_TRUE(test::processEventsUntil([&] {
      auto* menu = opener->property("menu").value<QObject*>();
      return menu && menu->property("opened").toBool();
    }));
    auto* menu = opener->property("menu").value<QObject*>();
    EXPECT_TRUE(presenter->menusShown());
    auto* model = c.rightClick ? presenter->contextMenu() : presenter->menu();
    EXPECT_GT(model->count(), 10);
    EXPECT_EQ(shownTexts(menu), modelTexts(model));
    // Only this card's menu was made.
    for (auto* other : w.all("torrentRowCard")) {
      if (other != card) {
        EXPECT_EQ(menuObjects(other), 0);
      }
    }
    w.grab(QString("rowcard-menu-") + (c.rightClick ? "context" : "commands") +
           (c.language == ZarnLanguage::tr ? "-tr" : ""));

    c.choose(*w.view, menu);
    const std::string expected = c.call + queue[0].infoHashHex;
    EXPECT_TRUE(test::processEventsUntil([&] {
      const auto& calls = w.vm.engine->calls;
      return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return call.rfind(expected, 0) == 0; });
    })) << expected;
    // Closed by the choice, the menu goes and the presenter stops building its rows.
    EXPECT_TRUE(test::processEventsUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return menuObjects(card) == 0 && !presenter->menusShown() && opener->property("menu").value<QObject*>() == nullptr;
    }));
  }
}

// The carousel makes only the slides in play: the shown one, and after a move the one
// leaving; a long queue of remaining downloads makes no more.
TEST(WorkspaceGallery, CarouselMakesOnlyTheSlidesInPlay) {
  Window w;
  std::vector<TorrentSnapshot> queue;
  for (int i = 0; i < 40; ++i) {
    auto t = test::torrent("r" + std::to_string(i), S::downloading, "Remaining " + std::to_string(i));
    t.hasMetadata = true;
    t.totalSizeBytes = 1'000'000;
    t.verifiedBytes = 1000 * i;
    t.addedAt = Date{std::chrono::seconds(100 - i)};
    queue.push_back(t);
  }
  // No move of its own while the steps run; set before the queue shows, or a loaded
  // machine lets the first advance come before it.
  w.shell->setSliderHovered(true);
  w.publish(queue);
  auto* area = w.root()->findChild<QQuickItem*>("slideArea");
  ASSERT_TRUE(area);
  const auto slides = [&] {
    QStringList ids;
    for (auto* child : area->childItems()) {
      if (child->property("torrentID").isValid()) ids << child->property("torrentID").toString();
    }
    ids.sort();
    return ids;
  };
  const auto shown = [&] { return w.shell->sliderItemID(); };
  EXPECT_TRUE(test::processEventsUntil([&] { return slides() == QStringList{shown()}; })) << slides().join(",").toStdString();
  struct Step {
    const char* name;
    std::function<void()> move;
  };
  const Step steps[] = {
      {"next", [&] { w.shell->sliderStep(1); }},
      {"next again", [&] { w.shell->sliderStep(1); }},
      {"back", [&] { w.shell->sliderStep(-1); }},
      {"a chosen one", [&] { w.shell->sliderSelect(30); }},
      {"a tick",
       [&] {
         queue[3].verifiedBytes += 5000;
         w.publish(queue);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = shown();
    const auto slidesBefore = slides();
    step.move();
    test::settle();
    // A move shows the new slide beside the leaving one; anything else keeps the slides.
    auto expected = before != shown() ? QStringList{shown(), before} : slidesBefore;
    expected.sort();
    EXPECT_TRUE(test::processEventsUntil([&] { return slides() == expected; }))
        << slides().join(",").toStdString() << " against " << expected.join(",").toStdString();
    EXPECT_LE(slides().size(), 2);
  }
  w.grab("workspace-carousel");
}

// The remaining downloads' rows are kept between ticks for the downloads that did not
// change: a changed one shows its new figures, an unchanged one announces nothing, a
// language change rewrites every text, and one that finishes leaves the list.
TEST(WorkspaceTicks, RemainingRowsChangeOnlyWhereTheDownloadDid) {
  test::FedViewModel vm;
  vm.start();
  TorrentShellController shell(*vm.model);
  std::vector<TorrentSnapshot> queue;
  for (int i = 0; i < 3; ++i) {
    auto t = test::torrent("d" + std::to_string(i), S::downloading, "Download " + std::to_string(i));
    t.hasMetadata = true;
    t.totalSizeBytes = 1'000'000;
    t.verifiedBytes = 100'000 * (i + 1);
    t.addedAt = Date{std::chrono::seconds(10 + i)};
    queue.push_back(t);
  }
  const auto publish = [&] {
    vm.engine->telemetry.torrents = queue;
    bool done = false;
    vm.model->refreshTelemetryNow([&] { done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
  };
  publish();
  auto* rows = shell.remainingItems();
  ASSERT_EQ(rows->count(), 3);
  const auto value = [&](const char* id, const char* role) { return rows->valueAt(rows->indexOf(id), role).toString(); };
  EXPECT_EQ(value("d1", "percentText"), "20.0%");
  QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> changedRows;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"one download gains bytes",
       [&] { queue[1].verifiedBytes = 450'000; },
       {"d1"},
       [&] {
         EXPECT_EQ(value("d1", "percentText"), "45.0%");
         EXPECT_EQ(value("d0", "percentText"), "10.0%");
       }},
      {"a figure the rows do not show", [&] { queue[2].totalUploadedBytes = 5'000; }, {}, [] {}},
      {"paused", [&] { queue[0].status = S::paused; }, {"d0"},
       [&] { EXPECT_EQ(value("d0", "statusLabel"), "Paused"); }},
      {"Turkish", [&] { vm.model->setLanguage(ZarnLanguage::tr); }, {"d0", "d1", "d2"},
       [&] {
         EXPECT_EQ(value("d0", "statusLabel"), "Duraklatıldı");
         EXPECT_TRUE(value("d2", "remainingText").startsWith("Kalan: "));
       }},
      {"one finishes", [&] { queue[2].status = S::seeding; queue[2].verifiedBytes = 1'000'000; }, {},
       [&] {
         EXPECT_EQ(rows->count(), 2);
         EXPECT_EQ(rows->indexOf("d2"), -1);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    changes.clear();
    step.change();
    publish();
    std::vector<std::string> changed;
    for (const auto& signal : changes) changed.push_back(rows->rows()[signal.at(0).toModelIndex().row()].id);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    EXPECT_EQ(changed, step.changedRows);
    step.check();
  }
}

// Cards leaving the list take their menus with them quietly (any QML warning fails the
// window): removed from the queue, filtered away, or the whole queue gone.
TEST(WorkspaceGallery, CardsLeavingTheListTakeTheirMenusQuietly) {
  struct Case {
    const char* name;
    std::function<void(Window&, std::vector<TorrentSnapshot>&)> leave;
    int cardsLeft;
  };
  const Case cases[] = {
      {"two removed", [](Window& w, auto& queue) {
         queue.resize(2);
         w.publish(queue);
       }, 2},
      {"the queue emptied", [](Window& w, auto&) { w.publish({}); }, 0},
      {"filtered to the seeds",
       [](Window& w, auto&) { w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::seeding); }, 1},
      {"removed with its menu open",
       [](Window& w, auto& queue) {
         auto* card = cardOf(w, "a1");
         ASSERT_TRUE(card);
         auto* opener = card->findChild<QObject*>("cardContextMenu");
         ASSERT_TRUE(opener);
         QMetaObject::invokeMethod(opener, "popup");
         ASSERT_TRUE(test::processEventsUntil([&] { return menuObjects(card) > 0; }));
         queue.erase(queue.begin());
         w.publish(queue);
       }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    auto queue = sampleQueue("Plain");
    w.publish(queue);
    ASSERT_TRUE(test::processEventsUntil([&] { return w.all("torrentRowCard").size() == 4; }));
    c.leave(w, queue);
    EXPECT_TRUE(test::processEventsUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return w.all("torrentRowCard").size() == static_cast<qsizetype>(c.cardsLeft);
    }));
    w.grab("workspace-cards-left");
  }
}

// A window with nothing changing draws nothing: no animation, busy indicator, timer or
// binding keeps asking for frames. (With two or more remaining downloads the carousel
// legitimately advances every few seconds, so the queues here hold at most one; a failed
// transfer counts as one.)
// A view of the program's module on its own, drawn like the window.
std::unique_ptr<QQuickView> showView(const QString& path, const QVariantMap& properties, QSize size) {
  auto view = std::make_unique<QQuickView>();
  view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QObject::connect(view->engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
    for (const auto& w : warnings) ADD_FAILURE() << "QML warning: " << w.toString().toStdString();
  });
  view->setInitialProperties(properties);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resize(size);
  view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/") + path));
  view->show();
  EXPECT_TRUE(test::processEventsUntil([&] { return view->isExposed(); }));
  return view;
}

// Whether some pixel of `item`'s box in `image` is within `tolerance` of `colour`.
bool drawsColour(const QImage& image, QQuickItem* item, QColor colour, int tolerance = 40) {
  const QRectF box(item->mapToScene(QPointF(0, 0)), item->size());
  for (int y = qFloor(box.top()); y < qCeil(box.bottom()); ++y)
    for (int x = qFloor(box.left()); x < qCeil(box.right()); ++x)
      if (image.valid(x, y) && distance(image.pixelColor(x, y), colour) <= tolerance) return true;
  return false;
}

// The program names itself, and its marks take their emblem from that name: the
// toolbar's, the tray panel's and a sheet's all show the torrent emblem.
TEST(WorkspaceGallery, MarksShowTheProgramsEmblemAndTheTrayPanelTintsItsGlyphs) {
  const QString testName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QStringLiteral("ZarnTorrent"));
  struct Restore {
    QString name;
    ~Restore() { QCoreApplication::setApplicationName(name); }
  } restore{testName};

  Window w;
  w.publish(sampleQueue("Plain"));
  auto tray = showView(QStringLiteral("Features/Shell/MenuBarTorrentView.qml"),
                       {{"shell", QVariant::fromValue(w.shell.get())}}, QSize(330, 520));
  auto sheet = showView(QStringLiteral("Features/CreateTorrent/CreateTorrentSheetView.qml"),
                        {{"viewModel", QVariant::fromValue(w.vm.model.get())}}, QSize(580, 640));
  test::settle();
  struct Place {
    const char* name;
    QQuickItem* root;
  };
  for (const auto& place : {Place{"toolbar", w.root()}, Place{"tray", tray->rootObject()},
                            Place{"sheet", sheet->rootObject()}}) {
    const auto emblems = w.all("appEmblem", place.root);
    ASSERT_FALSE(emblems.isEmpty()) << place.name;
    for (auto* emblem : emblems) EXPECT_EQ(emblem->property("app").toString(), "zarntorrent") << place.name;
    EXPECT_TRUE(w.all("suiteMark", place.root).isEmpty()) << place.name;
    for (auto* image : w.all("emblemImage", place.root)) {
      EXPECT_TRUE(test::processEventsUntil([&] { return image->property("status").toInt() == 1; })) << place.name;
    }
  }
  EXPECT_TRUE(tray->grabWindow().save(galleryDir() + "/tray-panel-marks.png"));

  // Turtle mode off: the hare in the accent colour; on: the tortoise in the warning colour.
  const QColor accent = toQColor(ZarnProductPalette(ZarnProductPalette::deepEmerald).accentColor());
  const QColor warning = toQColor(ZarnGlassTokens::warning());
  const auto turtles = w.all("turtleButton", tray->rootObject());
  ASSERT_EQ(turtles.size(), 1);
  const auto glyphOf = [&](QQuickItem* button) {
    const auto symbols = w.all("buttonSymbol", button);
    return symbols.isEmpty() ? nullptr : qobject_cast<ZarnSymbol*>(symbols[0]);
  };
  struct Case {
    bool on;
    const char* symbol;
    QColor colour;
    QColor other;
  };
  for (const auto& c : {Case{false, "hare.fill", accent, warning}, Case{true, "tortoise.fill", warning, accent}}) {
    auto settings = w.vm.model->settings();
    settings.altSpeedEnabled = c.on;
    w.vm.model->publishSettings(settings);
    test::settle();
    auto* glyph = glyphOf(turtles[0]);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->name(), c.symbol);
    EXPECT_TRUE(glyph->valid());
    EXPECT_EQ(glyph->color(), c.colour) << c.symbol;
    QImage image;
    test::processEventsUntil([&] {
      test::settle();
      image = tray->grabWindow();
      return drawsColour(image, glyph, c.colour, 24);
    }, std::chrono::seconds(20));
    image.save(galleryDir() + "/tray-panel-turtle-" + QString(c.on ? "on" : "off") + ".png");
    EXPECT_TRUE(drawsColour(image, glyph, c.colour, 24)) << c.symbol;
    EXPECT_FALSE(drawsColour(image, glyph, c.other, 24)) << c.symbol;
  }

  // "Open Studio" carries its window glyph.
  const auto open = w.all("openButton", tray->rootObject());
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open[0]->property("text").toString(), "Open Studio");
  const auto glyphs = [&] {
    QList<ZarnSymbol*> out;
    Window::walk(open[0], [&](QQuickItem* item) {
      if (auto* symbol = qobject_cast<ZarnSymbol*>(item); symbol && symbol->isVisible()) out.append(symbol);
    });
    return out;
  }();
  ASSERT_EQ(glyphs.size(), 1);
  EXPECT_EQ(glyphs[0]->name(), "macwindow");
  EXPECT_TRUE(glyphs[0]->valid());
}

// The Version & Logs page lists the program's own log, the one the engine writes, and
// copies it.
TEST(WorkspaceGallery, VersionAndLogsPageListsAndCopiesTheProgramsLog) {
  const std::string line = "probe line for the Version & Logs page";
  ZarnAppLogger::shared("ZarnTorrent")->info(line, "tests");
  Window w;
  w.publish(sampleQueue("Plain"));
  w.vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::versionLogs);
  test::settle();
  const auto pages = w.all("versionLogsPage");
  ASSERT_EQ(pages.size(), 1);
  QList<QQuickItem*> views;
  Window::walk(pages[0], [&](QQuickItem* item) {
    if (item->property("uiState").isValid() && item->property("entryRows").isValid()) views.append(item);
  });
  ASSERT_EQ(views.size(), 1);
  const auto listed = [&] {
    for (const auto& entry : views[0]->property("entryRows").toList())
      if (entry.toMap().value("message").toString().toStdString() == line) return true;
    return false;
  };
  EXPECT_TRUE(test::processEventsUntil(listed)) << "the page does not list the program's log";
  w.grab("workspace-version-logs");
  const auto copy = w.all("copyButton", views[0]);
  ASSERT_EQ(copy.size(), 1);
  QGuiApplication::clipboard()->clear();
  clickAt(*w.view, copy[0]);
  EXPECT_TRUE(test::processEventsUntil(
      [&] { return QGuiApplication::clipboard()->text().contains(QString::fromStdString(line)); }))
      << QGuiApplication::clipboard()->text().toStdString();
}

TEST(WorkspaceGallery, IdleWindowDrawsNoFrames) {
  auto downloading = test::torrent("d1", S::downloading, "Debian 12 netinst", TorrentCategory::linuxISO);
  downloading.hasMetadata = true;
  downloading.totalSizeBytes = 2'000'000'000;
  downloading.verifiedBytes = 600'000'000;
  downloading.downloadSpeedBytesPerSec = 1'250'000;
  downloading.editExtras().etaSeconds = 1120;
  auto seeding = sampleQueue("Plain")[2];
  auto failed = sampleQueue("Plain")[3];
  struct Case {
    const char* name;
    std::vector<TorrentSnapshot> queue;
    ZarnLanguage language;
    bool toast;
  };
  const Case cases[] = {
      {"empty queue", {}, ZarnLanguage::en, false},
      {"one download and a seed", {downloading, seeding}, ZarnLanguage::en, false},
      {"an error and a seed, Turkish, after a toast", {failed, seeding}, ZarnLanguage::tr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.vm.model->setLanguage(c.language);
    w.publish(c.queue);
    if (c.toast) {
      w.vm.model->showToast("Added to queue: Plain", false);
      test::settle();
      w.vm.advance(std::chrono::seconds(10));  // the toast's lifetime ends
    }
    w.grab("workspace-idle");
    qint64 swaps = 0;
    QElapsedTimer sinceSwap;
    sinceSwap.start();
    QObject::connect(w.view.get(), &QQuickWindow::frameSwapped, w.view.get(), [&] {
      ++swaps;
      sinceSwap.restart();
    });
    // Settled: a whole second without a frame (generously bounded for a loaded machine).
    ASSERT_TRUE(test::processEventsUntil([&] { return sinceSwap.elapsed() > 1000; }, std::chrono::seconds(60)))
        << swaps << " frames, still drawing";
    const auto settled = swaps;
    QElapsedTimer quiet;
    quiet.start();
    test::processEventsUntil([&] { return quiet.elapsed() > 3000; }, std::chrono::seconds(60));
    EXPECT_EQ(swaps - settled, 0);
  }
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Mesa unloads its driver before the leak check runs (see the kit's suites).
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  zarn::test::TempHome home;
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
