/*
 * Opens the frameless window of TitlebarWindow.qml under the window manager and checks its title
 * bar: the published measurements and the layout that follows them, the drawn buttons,
 * double-clicks and drags on the header, and the item that gets the focus on opening. A test calls
 * open() first; it fills window_ and metrics_, which the helpers read. Pointer and key input comes
 * from xdotool and window states change through the window manager, so results are polled with a
 * time limit. Where nothing should change, the tests wait a fixed time instead.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>

#include "ZarnKit/Chrome/ZarnTitlebarDoubleClickSource.h"
#include "tests/ZarnKitUI/desktop/DesktopTestSupport.h"

namespace zarn {
namespace {

using test::processEventsUntil;

// window_ is declared after engine_ and so is destroyed before it. metrics_ is a plain pointer
// read from the window; after window_.reset() it must not be used until open() has set it again.
class TitlebarTest : public testing::Test {
 protected:
  // A failed assertion only returns from this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well. fieldFirst is passed as an initial property, so it is
  // set before the window is complete and its opening focus is decided.
  void open(bool fieldFirst = false) {
    QQmlComponent component(&engine_, QUrl::fromLocalFile(ZARN_DESKTOP_QML_DIR "/TitlebarWindow.qml"),
                            QQmlComponent::PreferSynchronous);
    ASSERT_TRUE(processEventsUntil([&] { return !component.isLoading(); }));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    window_.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"fieldFirst", fieldFirst}})));
    ASSERT_TRUE(window_) << component.errorString().toStdString();
    ASSERT_TRUE(test::showActive(window_.get()));
    metrics_ = qvariant_cast<QObject*>(window_->property("titlebarMetrics"));
    ASSERT_TRUE(metrics_);
  }
  // The source is set through a static call and would otherwise stay in force for later tests.
  void TearDown() override { ZarnTitlebarDoubleClick::setSource({}); }
  qreal metric(const char* name) const { return metrics_->property(name).toReal(); }
  QQuickItem* item(const char* name) const { return test::findItem(window_.get(), name); }
  // Mapped to the screen at each call, so take it after the window has been shown or moved.
  QPoint headerSpot() const {
    // An empty stretch of the header, right of its content.
    return window_->mapToGlobal(QPoint(400, 20));
  }

  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QObject* metrics_ = nullptr;
};

TEST_F(TitlebarTest, HeaderInsetFollowsResizeAndFullScreen) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(window_->flags() & Qt::FramelessWindowHint);
  // The kit's buttons end 70 points in, centred 26 down: (84, 26, 33, 47).
  ASSERT_TRUE(processEventsUntil([&] { return metric("leadingClearance") == 84; }, 20'000))
      << metric("leadingClearance");
  // The four values hang together: 84 is 70 plus 14, the bottom at 33 is 7 below the centre at 26,
  // and 47 is 14 below that bottom.
  EXPECT_EQ(metric("trafficLightCenterY"), 26);
  EXPECT_EQ(metric("trafficLightBottomY"), 33);
  EXPECT_EQ(metric("sidebarTopClearance"), 47);
  auto* header = item("header");
  auto* content = item("headerContent");
  ASSERT_TRUE(header && content);
  EXPECT_EQ(content->x(), 84);
  EXPECT_GE(header->height(), 52);
  // The sidebar adds 6 of its own to the clearance.
  EXPECT_EQ(item("sidebar")->property("topPadding").toReal(), 47 + 6);

  // The buttons are drawn where the measurement says.
  test::settle();
  // The image is in device pixels, so window coordinates are scaled before a pixel is read: at a
  // ratio of 2, the point (42, 26) is pixel (84, 52).
  QImage shot = window_->grabWindow();
  ASSERT_FALSE(shot.isNull());
  struct Spot {
    int x;
    QColor colour;
  };
  for (const Spot& spot : {Spot{21, QColor("#ff5f57")}, Spot{42, QColor("#febc2e")}, Spot{63, QColor("#28c840")}}) {
    const QColor got = shot.pixelColor(int(spot.x * shot.devicePixelRatio()), int(26 * shot.devicePixelRatio()));
    // The differences of the three channels are summed, so being off by 10 in each still passes.
    EXPECT_LE(std::abs(got.red() - spot.colour.red()) + std::abs(got.green() - spot.colour.green()) +
                  std::abs(got.blue() - spot.colour.blue()),
              30)
        << spot.x << ": " << got.name().toStdString();
  }
  // Left of the buttons and below them: the window's ground.
  EXPECT_EQ(shot.pixelColor(4, int(80 * shot.devicePixelRatio())).name(), "#202020");

  // A resize re-measures; the same values publish nothing.
  const int published = metrics_->property("publications").toInt();
  ASSERT_TRUE(test::xdo({"windowsize", "--sync", std::to_string(window_->winId()), "800", "500"}));
  ASSERT_TRUE(processEventsUntil([&] { return window_->width() == 800 && header->width() == 800; }, 20'000));
  // A needless publication would change none of the values below, so it gets time to happen before
  // the count is compared.
  test::settle();
  EXPECT_EQ(metric("leadingClearance"), 84);
  EXPECT_EQ(content->x(), 84);
  EXPECT_EQ(metrics_->property("publications").toInt(), published);

  // Full screen: the full-screen margin, no button bottom.
  window_->showFullScreen();
  ASSERT_TRUE(processEventsUntil([&] { return metrics_->property("isFullScreen").toBool(); }, 20'000));
  // The metrics are read without polling, so they must already be updated when isFullScreen turns
  // true. The content's position may follow a little later.
  EXPECT_EQ(metric("leadingClearance"), 16);
  EXPECT_EQ(metric("trafficLightCenterY"), 26);
  EXPECT_EQ(metric("trafficLightBottomY"), 0);
  EXPECT_EQ(metric("sidebarTopClearance"), 16);
  EXPECT_TRUE(processEventsUntil([&] { return content->x() == 16; }, 5'000));
  EXPECT_FALSE(item("closeButton")->isVisible());

  window_->showNormal();
  ASSERT_TRUE(processEventsUntil([&] { return !metrics_->property("isFullScreen").toBool(); }, 20'000));
  EXPECT_TRUE(processEventsUntil([&] { return metric("leadingClearance") == 84 && content->x() == 84; }, 20'000));
  EXPECT_EQ(metric("trafficLightBottomY"), 33);
}

TEST_F(TitlebarTest, DoubleClickOnTheHeaderFollowsTheDesktopSetting) {
  // The setting is the raw text, whose single quotes belong to the value; nullopt means there is
  // no setting. Both that and an unlisted action are expected to maximize.
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    Qt::WindowState expected;
  };
  const std::vector<Case> cases{
      {"minimize", "'minimize'", Qt::WindowMinimized},
      {"none", "'none'", Qt::WindowNoState},
      {"absent", std::nullopt, Qt::WindowMaximized},
      {"other", "'toggle-shade'", Qt::WindowMaximized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(open());
    // The lambda holds its own copy of the setting, so the source does not depend on the loop
    // variable.
    ZarnTitlebarDoubleClick::setSource([setting = c.setting] { return setting; });
    ASSERT_TRUE(test::moveTo(headerSpot()));
    ASSERT_TRUE(test::xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    // WindowNoState is 0, so the mask test of the other branch could never succeed for it. The
    // state is compared after a fixed wait instead.
    if (c.expected == Qt::WindowNoState) {
      test::settle(500);
      EXPECT_EQ(window_->windowStates(), Qt::WindowNoState);
    } else {
      EXPECT_TRUE(processEventsUntil([&] { return window_->windowStates() & c.expected; }, 20'000))
          << int(window_->windowStates());
    }
    // Removes this window before the next open(), which would otherwise build and show a new one
    // while the old one still exists.
    window_.reset();
  }
}

TEST_F(TitlebarTest, DraggingTheHeaderMovesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open());
  const QPoint before = window_->framePosition();
  const QPoint start = headerSpot();
  ASSERT_TRUE(test::moveTo(start));
  ASSERT_TRUE(test::press());
  // A short step first lets the drag begin before the long one. Should its 10 pixels be lost, the
  // window moves 50 instead of 60, which the tolerance of 12 allows.
  ASSERT_TRUE(test::moveTo(start + QPoint(10, 0)));
  ASSERT_TRUE(test::moveTo(start + QPoint(60, 30)));
  ASSERT_TRUE(test::release());
  EXPECT_TRUE(processEventsUntil([&] { return window_->framePosition() != before; }, 20'000));
  const QPoint moved = window_->framePosition() - before;
  EXPECT_NEAR(moved.x(), 60, 12);
  EXPECT_NEAR(moved.y(), 30, 12);
  // A click on a window button acts at once.
  ASSERT_TRUE(test::moveTo(test::globalCentre(item("minimizeButton"))));
  // The button's centre was mapped after the drag, so the click lands on the moved window.
  ASSERT_TRUE(test::xdo({"click", "1"}));
  EXPECT_TRUE(processEventsUntil([&] { return window_->windowStates() & Qt::WindowMinimized; }, 20'000));
}

TEST_F(TitlebarTest, OpeningFocusGoesToTheSinkUnlessATextFieldHasIt) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  auto* sink = qvariant_cast<QQuickItem*>(metrics_->property("focusSink"));
  ASSERT_TRUE(sink);
  EXPECT_TRUE(processEventsUntil([&] { return window_->activeFocusItem() == sink; }, 20'000));
  EXPECT_FALSE(item("firstButton")->hasActiveFocus());
  // The sink takes up no width, so it can hold the focus without showing in the layout.
  EXPECT_EQ(sink->width(), 0);
  // Tab hands the focus to the content's first control.
  ASSERT_TRUE(test::xdo({"key", "--window", std::to_string(window_->winId()), "Tab"}));
  EXPECT_TRUE(processEventsUntil([&] { return item("firstButton")->hasActiveFocus(); }, 20'000));

  // Closed and opened again: cleared once more.
  window_->close();
  ASSERT_TRUE(processEventsUntil([&] { return !window_->isVisible(); }, 20'000));
  test::settle();
  ASSERT_TRUE(test::showActive(window_.get()));
  // Puts the focus on the button before closing; otherwise the sink could simply have kept it, and
  // the check after reopening would prove nothing.
  item("firstButton")->forceActiveFocus();
  window_->close();
  test::settle();
  ASSERT_TRUE(test::showActive(window_.get()));
  EXPECT_TRUE(processEventsUntil([&] { return window_->activeFocusItem() == sink; }, 20'000));
  window_.reset();

  // A text field focused on opening keeps the focus.
  ASSERT_NO_FATAL_FAILURE(open(true));
  // The field has the focus from the start, so polling would succeed at once. The wait gives the
  // clearing of the focus time to act, if it were to.
  test::settle(500);
  EXPECT_TRUE(item("field")->hasActiveFocus());
}

}  // namespace
}  // namespace zarn
