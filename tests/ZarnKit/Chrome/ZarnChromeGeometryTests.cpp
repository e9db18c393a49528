/*
 * Checks the geometry helpers behind the window chrome: where a floating panel opens, when a press
 * becomes a panel drag or a tear-off, how much room the title bar buttons need, and how far a
 * progress bar is filled. The two trackers hold state, so their tests feed press, drag and release
 * in order and check what each step returns. The rest are plain calculations, tried with ordinary,
 * boundary and broken numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZarnKit/Chrome/ZarnFloatingPanelPlacement.h"
#include "ZarnKit/Chrome/ZarnPanelDragTracker.h"
#include "ZarnKit/Chrome/ZarnProgressFill.h"
#include "ZarnKit/Chrome/ZarnUnifiedTitlebarMetrics.h"

namespace zarn {
namespace {

namespace Placement = ZarnFloatingPanelPlacement;
constexpr double kGeometryNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGeometryInf = std::numeric_limits<double>::infinity();

TEST(ZarnFloatingPanelPlacementTest, CentredAboveTheMiddleWithTheBottomKeptClear) {
  const ZarnRect available{0, 25, 1440, 875};
  // Vertical positions grow downwards. The true centre would be 25 + (875 - 300) / 2 = 312.5, and
  // the panel sits 40 points above it. At a height of 1000 that rule gives -77.5 with the bottom
  // edge at 922.5, past the limit of 900 - 24 = 876, so the limit wins: 876 - 1000 = -124.
  EXPECT_EQ(Placement::centredOrigin(available, 400, 300), (Placement::Origin{520, 272.5}));
  // Too tall for the raised centre: the bottom edge stays 24 points up; the top is not clamped.
  EXPECT_EQ(Placement::centredOrigin(available, 400, 1000), (Placement::Origin{520, -124}));
  // Wider than the screen: the sides are not clamped either.
  EXPECT_EQ(Placement::centredOrigin(available, 1600, 300).x, -80);
}

TEST(ZarnFloatingPanelPlacementTest, ScreenUnderThePointerElsePrimaryElseFirst) {
  const std::vector<Placement::Screen> screens{{{0, 0, 1440, 900}, {0, 25, 1440, 875}},
                                               {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}}};
  // The second argument is the index of the primary screen and counts only when the pointer is on
  // no screen, as at (-50, -50). A missing index, or one past the end such as 7, falls back to the
  // first screen.
  EXPECT_EQ(Placement::screenUnderPointer(screens, 0, 2000, 500)->frame.x, 1440);
  EXPECT_EQ(Placement::screenUnderPointer(screens, 0, 100, 100)->frame.x, 0);
  EXPECT_EQ(Placement::screenUnderPointer(screens, 1, -50, -50)->frame.x, 1440);
  EXPECT_EQ(Placement::screenUnderPointer(screens, std::nullopt, -50, -50)->frame.x, 0);
  EXPECT_EQ(Placement::screenUnderPointer(screens, 7, -50, -50)->frame.x, 0);
  EXPECT_FALSE(Placement::screenUnderPointer({}, 0, 0, 0));
}

TEST(ZarnPanelDragTrackerTest, ThresholdOfFourPointsOnTheScreenPointer) {
  struct Case {
    double dx;
    double dy;
    bool starts;
  };
  // Distance is measured in a straight line and exactly 4 is enough. (2.7, 2.8) is about 3.89 long
  // and stays a click; (2.9, 2.9) is about 4.10 and starts a drag, though neither axis reaches 4.
  for (const Case& c : {Case{3.9, 0, false}, Case{0, -3.9, false}, Case{2.7, 2.8, false}, Case{4, 0, true},
                        Case{0, -4, true}, Case{2.9, 2.9, true}}) {
    ZarnPanelDragTracker tracker;
    tracker.press(false, {100, 100}, {500, 300});
    auto moved = tracker.drag({100 + c.dx, 100 + c.dy});
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    EXPECT_EQ(moved.began, c.starts);
    EXPECT_EQ(moved.moved, c.starts);
    EXPECT_EQ(moved.passOn, !c.starts);
    if (c.starts) {
      // The window moves by the full pointer travel since the press, so the points spent reaching
      // the threshold are not lost.
      EXPECT_EQ(*moved.moveTo, (ZarnPoint{500 + c.dx, 300 + c.dy}));
    }
    auto released = tracker.release();
    // After a drag the release is swallowed, so the control under it gets no click.
    EXPECT_EQ(released.ended, c.starts);
    EXPECT_EQ(released.passOn, !c.starts);
  }
}

TEST(ZarnPanelDragTrackerTest, MovesFollowTheStartAndControlsNeverDrag) {
  ZarnPanelDragTracker tracker;
  tracker.press(false, {10, 10}, {200, 200});
  EXPECT_TRUE(tracker.drag({20, 10}).began);
  auto later = tracker.drag({12, 5});  // back inside the threshold: still dragging
  EXPECT_FALSE(later.began);
  // Moves are worked out from the press, not from the previous event: (12, 5) is (+2, -5) from
  // (10, 10).
  EXPECT_EQ(*later.moveTo, (ZarnPoint{202, 195}));

  ZarnPanelDragTracker onControl;
  onControl.press(true, {10, 10}, {200, 200});
  for (double x = 11; x < 400; x += 50) EXPECT_TRUE(onControl.drag({x, 10}).passOn);
  EXPECT_TRUE(onControl.release().passOn);
}

TEST(ZarnPanelDragTrackerTest, ResetCancelsOnlyAStartedDrag) {
  ZarnPanelDragTracker tracker;
  EXPECT_FALSE(tracker.reset(true).cancelled);
  tracker.press(false, {0, 0}, {0, 0});
  EXPECT_FALSE(tracker.reset(true).cancelled);  // pending only
  tracker.press(false, {0, 0}, {0, 0});
  tracker.drag({10, 0});
  // With false the drag still ends, only without being reported as cancelled.
  EXPECT_FALSE(tracker.reset(false).cancelled);
  EXPECT_FALSE(tracker.isDragging());
  tracker.press(false, {0, 0}, {0, 0});
  tracker.drag({10, 0});
  EXPECT_TRUE(tracker.reset(true).cancelled);
  // A new press drops a drag silently.
  tracker.press(false, {0, 0}, {0, 0});
  tracker.drag({10, 0});
  tracker.press(false, {0, 0}, {0, 0});
  EXPECT_FALSE(tracker.isDragging());
  EXPECT_FALSE(tracker.release().ended);
}

TEST(ZarnTearOffTrackerTest, OutAndBackThenDropOutside) {
  // Window at (100, 100), 400 × 300: outside beyond 4 points of slack.
  ZarnTearOffTracker tracker;
  tracker.press({300, 200});
  // stateChanged has three outcomes: empty for no change, true for leaving the window, false for
  // coming back. EXPECT_FALSE therefore checks for empty, while comparing with false checks for a
  // reported return. The right edge is 100 + 400 = 500, so 503 is within the slack and 505 is out.
  EXPECT_FALSE(tracker.drag({503, 200}, 100, 100, 400, 300).stateChanged);  // within the slack
  EXPECT_EQ(tracker.drag({505, 200}, 100, 100, 400, 300).stateChanged, true);
  EXPECT_FALSE(tracker.drag({600, 200}, 100, 100, 400, 300).stateChanged);
  EXPECT_EQ(tracker.drag({450, 200}, 100, 100, 400, 300).stateChanged, false);
  EXPECT_FALSE(tracker.release({450, 200}).dropped);

  tracker.press({300, 200});
  EXPECT_EQ(tracker.drag({300, 95}, 100, 100, 400, 300).stateChanged, true);
  auto dropped = tracker.release({300, 40});
  // Releasing outside also ends the outside state, so the caller gets a change to false along with
  // the drop point.
  EXPECT_EQ(dropped.stateChanged, false);
  EXPECT_EQ(*dropped.dropped, (ZarnPoint{300, 40}));
  EXPECT_FALSE(tracker.isTracking());
}

TEST(ZarnTearOffTrackerTest, EightPointThresholdOnEveryEvent) {
  // A tiny window: the pointer leaves it at once, yet nothing counts within 8 points.
  ZarnTearOffTracker tracker;
  tracker.press({10, 10});
  // With slack the window reaches to 8 + 4 + 4 = 16, so 17.9 is already outside, but only 7.9 from
  // the press. At 18 the distance is exactly 8 and the event counts.
  EXPECT_FALSE(tracker.drag({17.9, 10}, 8, 8, 4, 4).stateChanged);
  EXPECT_EQ(tracker.drag({18, 10}, 8, 8, 4, 4).stateChanged, true);
  // Back near the start: ignored, so still outside.
  EXPECT_FALSE(tracker.drag({12, 10}, 8, 8, 4, 4).stateChanged);
  EXPECT_TRUE(tracker.isOutside());
  // Without a press nothing is tracked.
  ZarnTearOffTracker idle;
  EXPECT_FALSE(idle.drag({500, 500}, 0, 0, 10, 10).stateChanged);
  EXPECT_FALSE(idle.release({500, 500}).dropped);
}

TEST(ZarnUnifiedTitlebarMetricsTest, CalculateAndFallbacks) {
  using M = ZarnUnifiedTitlebarMetrics;
  // The clearances are 69.5 + 14 = 83.5, rounded up to 84, and 33 + 14 = 47. Measurements of zero
  // are replaced by fallbacks. With the flag set the button sizes drop out, and both clearances
  // equal the fifth argument.
  EXPECT_EQ(M::calculate(69.5, 26, 33, false, 16, 14, 14), (M{84, 26, 33, 47, false}));
  EXPECT_EQ(M::calculate(0, 0, 0, false, 16, 14, 14), (M{93, 26, 23, 37, false}));
  EXPECT_EQ(M::calculate(69.5, 26, 33, true, 16, 14, 14), (M{16, 26, 0, 16, true}));
  EXPECT_EQ(M::calculate(-5, -1, -1, true, 20, 14, 14), (M{20, 26, 0, 20, true}));
  // Centre and bottom are not rounded; the clearances are.
  EXPECT_EQ(M::calculate(70.2, 25.5, 33.4, false, 16, 14, 14), (M{85, 25.5, 33.4, 48, false}));
  // The default differs from the fallback in the bottom.
  EXPECT_EQ(M::defaults(), (M{93, 26, 33, 37, false}));
}

TEST(ZarnUnifiedTitlebarMetricsTest, MeasureReadsTheVisibleButtons) {
  using M = ZarnUnifiedTitlebarMetrics;
  // y down from the top: a button 14 high centred 26 down spans 19…33.
  const std::vector<std::optional<ZarnRect>> buttons{ZarnRect{13, 19, 14, 14}, std::nullopt, ZarnRect{53, 19, 14, 14},
                                                     ZarnRect{70, 0, 0, 14}};
  // The empty slot and the button of zero width are skipped; counted, the latter would move the
  // right edge from 67 to 70. The clearance is 67 + 14 = 81.
  EXPECT_EQ(M::measure(buttons, false, 16, 14), (M{81, 26, 33, 47, false}));
  EXPECT_EQ(M::measure({std::nullopt, ZarnRect{10, 10, 0, 0}}, false, 16, 14), (M{93, 26, 23, 37, false}));
  EXPECT_EQ(M::measure(buttons, true, 16, 14), (M{16, 26, 0, 16, true}));
}

TEST(ZarnUnifiedTitlebarMetricsTest, DoubleClickSetting) {
  using A = ZarnTitlebarDoubleClickAction;
  // Only minimize and none are told apart: an absent, empty or unknown value such as 'lower' means
  // zoom.
  const std::pair<std::optional<std::string>, A> cases[] = {
      {std::nullopt, A::zoom},        {"'toggle-maximize'", A::zoom}, {"Maximize", A::zoom},
      {"'minimize'", A::minimize},    {"Minimize", A::minimize},      {"'none'", A::none},
      {"None", A::none},              {"'lower'", A::zoom},           {"", A::zoom},
  };
  for (const auto& [setting, action] : cases) EXPECT_EQ(titlebarDoubleClickAction(setting), action) << setting.value_or("<absent>");
}

TEST(ZarnProgressFillTest, RatiosFromOutsideDataNeverOverflow) {
  // A positive fill is raised to the minimum, but the width has the last word: 0.5 of 3 is 1.5,
  // the minimum asks for 6, and the result is 3. A ratio of zero gets no minimum, so an empty bar
  // stays empty.
  struct Case {
    double ratio;
    double minimum;
    double width;
    double fill;
  };
  // The compact bar (4 points on 200), the banner (6 points) and hostile values.
  for (const Case& c : {Case{0, 4, 200, 0}, Case{-0.5, 4, 200, 0}, Case{0.001, 4, 200, 4}, Case{0.5, 4, 200, 100},
                        Case{1.7, 4, 200, 200}, Case{kGeometryNaN, 4, 200, 0}, Case{kGeometryInf, 4, 200, 200},
                        Case{-kGeometryInf, 4, 200, 0}, Case{1e308, 6, 300, 300}, Case{0.004, 6, 300, 6},
                        Case{0.5, 6, 3, 3}, Case{0.5, 4, kGeometryNaN, 0}}) {
    // The call takes the width before the minimum, the reverse of the field order in Case.
    EXPECT_EQ(progressFillWidth(c.ratio, c.width, c.minimum), c.fill) << c.ratio << " on " << c.width;
  }
  EXPECT_EQ(roundedPercent(0.004), 0);
  EXPECT_EQ(roundedPercent(0.125), 13);  // 12.5 away from zero
  EXPECT_EQ(roundedPercent(0.994), 99);
  EXPECT_EQ(roundedPercent(1e300), 100);
  EXPECT_EQ(roundedPercent(-kGeometryInf), 0);
  // NaN has no percentage, so the result is empty rather than 0.
  EXPECT_FALSE(roundedPercent(kGeometryNaN));
}

}  // namespace
}  // namespace zarn
