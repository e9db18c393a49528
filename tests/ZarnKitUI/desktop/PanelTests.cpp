/*
 * Drives the panels of Panels.qml with real pointer and key input and checks where they stand and
 * what they report back. Each test loads the QML afresh and reaches the controller and the drag
 * panel through properties of the root object. The QML side keeps event lists, which the tests
 * clear before a step and compare after it, and a dismissal count that runs on through a test.
 * Input sent by xdotool arrives asynchronously, so expected states are polled with a time limit,
 * while a fixed wait covers steps where nothing further should happen.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QScreen>
#include <QVariantList>

#include "tests/ZarnKitUI/desktop/DesktopTestSupport.h"

namespace zarn {
namespace {

using test::processEventsUntil;

// gtest builds a new fixture for each test, so counts, lists and window positions start from newly
// loaded QML. The engine owns root_, which is valid as long as engine_ lives.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    engine_.load(QUrl::fromLocalFile(ZARN_DESKTOP_QML_DIR "/Panels.qml"));
    // A file that fails to load leaves no root object. The fatal assertion stops here, before
    // first() on an empty list, and gtest then skips the test body.
    ASSERT_FALSE(engine_.rootObjects().isEmpty());
    root_ = engine_.rootObjects().first();
  }
  QQuickWindow* dragPanel() { return qvariant_cast<QQuickWindow*>(root_->property("dragPanel")); }
  // Entries are compared as text, so a boolean in the QML list reads as "true" or "false". A
  // property that is not there gives an empty list too.
  QStringList list(const char* name) {
    QStringList out;
    for (const auto& v : root_->property(name).toList()) out << v.toString();
    return out;
  }

  QQmlApplicationEngine engine_;
  QObject* root_ = nullptr;
};

TEST_F(PanelTest, ControllerPlacesShowsAndHidesOnEscape) {
  auto* controller = qvariant_cast<QObject*>(root_->property("controller"));
  ASSERT_TRUE(controller);
  // Hiding before any show still reports the dismissal.
  QMetaObject::invokeMethod(controller, "hide");
  // The method runs directly in this thread, so its effect can be read without polling.
  EXPECT_EQ(root_->property("dismissals").toInt(), 1);

  // Centred on the screen under the pointer, raised 40 points.
  ASSERT_TRUE(test::moveTo({700, 450}));
  QMetaObject::invokeMethod(root_, "showCentred");
  auto* panel = qvariant_cast<QQuickWindow*>(controller->property("panel"));
  ASSERT_TRUE(panel);
  ASSERT_TRUE(processEventsUntil([&] { return panel->isExposed() && panel->isActive(); }, 30'000));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // Half of a 400 by 300 panel is taken off the centre, then 40 for the raise. On an available
  // area of 1280 by 1024 at the origin this gives (440, 322). The second value keeps 24 points
  // free below the panel and wins only when the available height is under 268.
  const QPoint expected(int(available.x() + available.width() / 2.0 - 200),
                        int(std::min(available.y() + available.height() / 2.0 - 150 - 40,
                                     available.y() + available.height() - 24 - 300.0)));
  EXPECT_TRUE(processEventsUntil([&] { return panel->framePosition() == expected; }, 10'000))
      << panel->framePosition().x() << "," << panel->framePosition().y();
  EXPECT_TRUE(test::findItem(panel, "floatingContent"));
  EXPECT_TRUE(controller->property("isVisible").toBool());

  // Escape hides it and reports the dismissal.
  ASSERT_TRUE(test::xdo({"key", "--window", std::to_string(panel->winId()), "Escape"}));
  EXPECT_TRUE(processEventsUntil([&] { return !panel->isVisible(); }, 20'000));
  // One dismissal from the early hide and one from Escape.
  EXPECT_EQ(root_->property("dismissals").toInt(), 2);

  // An anchor wins over centring; the same window comes back with new content.
  QMetaObject::invokeMethod(root_, "showAt", Q_ARG(qreal, 120), Q_ARG(qreal, 140));
  // Hiding must keep the window rather than destroy it, as the pointer taken before Escape is used
  // again below.
  EXPECT_EQ(qvariant_cast<QQuickWindow*>(controller->property("panel")), panel);
  EXPECT_TRUE(processEventsUntil([&] { return panel->isExposed() && panel->framePosition() == QPoint(120, 140); },
                                 20'000))
      << panel->framePosition().x() << "," << panel->framePosition().y();
  QMetaObject::invokeMethod(controller, "hide");
  EXPECT_EQ(root_->property("dismissals").toInt(), 3);
}

TEST_F(PanelTest, ShortDragsClickLongDragsMoveThePanel) {
  QQuickWindow* panel = dragPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(test::showActive(panel));
  auto* target = test::findItem(panel, "clickTarget");
  ASSERT_TRUE(target);
  // Waits for the starting position, since a late placement by the window manager would look like
  // a move by the drag.
  ASSERT_TRUE(processEventsUntil([&] { return panel->framePosition() == QPoint(300, 300); }, 20'000));

  // A horizontal drag and its outcome: 3 pixels still count as a click, 6 start a move and
  // suppress the click.
  struct Case {
    int distance;
    bool clicks;
    bool moves;
  };
  for (const Case c : {Case{3, true, false}, Case{6, false, true}}) {
    SCOPED_TRACE(c.distance);
    // The click count carries over between the cases, so it is compared with its value before the
    // press.
    const int clicksBefore = target->property("clicks").toInt();
    const QPoint before = panel->framePosition();
    const QPoint start = test::globalCentre(target);
    root_->setProperty("dragEvents", QVariantList{});
    ASSERT_TRUE(test::moveTo(start));
    ASSERT_TRUE(test::press());
    ASSERT_TRUE(test::moveTo(start + QPoint(c.distance, 0)));
    if (c.moves) {
      // The panel has to follow while the button is still down, here from x 300 to 306.
      EXPECT_TRUE(processEventsUntil([&] { return panel->framePosition() == before + QPoint(c.distance, 0); }, 20'000));
    }
    ASSERT_TRUE(test::release());
    // An unwanted click or event would have no state to wait for, so it is given time to show up.
    test::settle();
    EXPECT_EQ(target->property("clicks").toInt(), clicksBefore + (c.clicks ? 1 : 0));
    EXPECT_EQ(list("dragEvents"), c.moves ? QStringList({"began", "moved", "ended"}) : QStringList());
    if (!c.moves) {
      EXPECT_EQ(panel->framePosition(), before);
    }
  }

  // Escape while idle: only the escape.
  root_->setProperty("dragEvents", QVariantList{});
  ASSERT_TRUE(test::xdo({"key", "--window", std::to_string(panel->winId()), "Escape"}));
  EXPECT_TRUE(processEventsUntil([&] { return list("dragEvents") == QStringList{"escape"}; }, 20'000))
      << list("dragEvents").join(",").toStdString();
  // Escape during a drag: the drag is cancelled first.
  root_->setProperty("dragEvents", QVariantList{});
  // The loop's last case moved the panel, so the grab point is mapped again.
  const QPoint start = test::globalCentre(target);
  ASSERT_TRUE(test::moveTo(start));
  ASSERT_TRUE(test::press());
  ASSERT_TRUE(test::moveTo(start + QPoint(0, 10)));
  // Escape must not be sent before the drag has begun, or it would be handled as in the idle case
  // and report only the escape.
  ASSERT_TRUE(processEventsUntil([&] { return panel->property("dragging").toBool(); }, 20'000));
  ASSERT_TRUE(test::xdo({"key", "--window", std::to_string(panel->winId()), "Escape"}));
  EXPECT_TRUE(processEventsUntil(
      [&] { return list("dragEvents") == QStringList({"began", "moved", "cancelled", "escape"}); }, 20'000))
      << list("dragEvents").join(",").toStdString();
  // The button state lives in the X server, which the following tests share, so it must not stay
  // pressed.
  ASSERT_TRUE(test::release());
  panel->hide();
}

TEST_F(PanelTest, TearOffReportsLeavingComingBackAndTheDrop) {
  QQuickWindow* panel = dragPanel();
  ASSERT_TRUE(test::showActive(panel));
  auto* region = test::findItem(panel, "tearOff");
  ASSERT_TRUE(region);
  ASSERT_TRUE(processEventsUntil([&] { return panel->framePosition() == QPoint(300, 300); }, 20'000));
  const QPoint start = test::globalCentre(region);
  const QRect frame = panel->frameGeometry();
  auto events = [&] { return list("tearOffEvents"); };

  // Out past the 4-point slack and back in: true, then false; released inside, no drop.
  ASSERT_TRUE(test::moveTo(start));
  ASSERT_TRUE(test::press());
  ASSERT_TRUE(test::moveTo({start.x(), frame.top() - 3}));  // within the slack: still inside
  // moveTo has already waited for the pointer and let events run, so an empty list means the move
  // was handled without a report.
  EXPECT_EQ(events(), QStringList());
  ASSERT_TRUE(test::moveTo({start.x(), frame.top() - 40}));
  EXPECT_TRUE(processEventsUntil([&] { return events() == QStringList{"true"}; }, 20'000));
  ASSERT_TRUE(test::moveTo(start + QPoint(10, 0)));
  EXPECT_TRUE(processEventsUntil([&] { return events() == QStringList({"true", "false"}); }, 20'000));
  ASSERT_TRUE(test::release());
  EXPECT_EQ(events(), QStringList({"true", "false"}));

  // Released outside: false, then the drop point on the screen.
  root_->setProperty("tearOffEvents", QVariantList{});
  // Well past the slack to the right: for a frame at x 300 and 200 wide, right() is 499 and the
  // point lies at 559.
  const QPoint outside(frame.right() + 60, start.y());
  ASSERT_TRUE(test::moveTo(start));
  ASSERT_TRUE(test::press());
  ASSERT_TRUE(test::moveTo(outside));
  EXPECT_TRUE(processEventsUntil([&] { return events() == QStringList{"true"}; }, 20'000));
  ASSERT_TRUE(test::release());
  EXPECT_TRUE(processEventsUntil([&] { return events() == QStringList({"true", "false", "dropped"}); }, 20'000))
      << events().join(",").toStdString();
  // The drop point is in screen coordinates, like the pointer position it is compared with.
  EXPECT_EQ(root_->property("dropPoint").toPointF().toPoint(), outside);
  panel->hide();
}

}  // namespace
}  // namespace zarn
