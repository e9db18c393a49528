/*
 * Draws flat emblems for system, network and developer tools: draw() picks the routine for an
 * identity and runs it on the caller's canvas. The routines work in the 100 × 100 emblem box and
 * derive their paints from the tone, so the same shapes serve white glass and flat light. Elements
 * are painted back to front. In white glass a cut-out erases what is already on the canvas, so it
 * must follow the shapes it pierces. An identity outside the switch leaves the canvas untouched
 * and yields false.
 */
#include <cmath>
#include <numbers>

#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

namespace zarn::ZarnEmblemArtworkSystemNet {
namespace {

using namespace ZarnFlatDraw;
using Ctx = ZarnEmblemCanvas;
using Tone = ZarnEmblemTone;

void drawZarnTorrent(Ctx& c, const Tone& t) {
  const auto disc = ellipse(24, 24, 52, 52);
  fill(c, disc, t.soft());
  stroke(c, disc, ZarnFlatPaint::color(t.primaryColor()), 4);
  stroke(c, polyline({{41, 35}, {41, 61}}), ZarnFlatPaint::color(t.primaryColor()), 4.4);
  // The tip at y 62 lies one unit beyond the shaft's end at 61, so the rounded strokes merge into
  // one arrow; the upward arrow does the same with 38 and 39.
  stroke(c, polyline({{34.5, 55}, {41, 62}, {47.5, 55}}), ZarnFlatPaint::color(t.primaryColor()), 4.4);
  stroke(c, polyline({{59, 65}, {59, 39}}), ZarnFlatPaint::color(t.accentColor()), 4.4);
  stroke(c, polyline({{52.5, 45}, {59, 38}, {65.5, 45}}), ZarnFlatPaint::color(t.accentColor()), 4.4);
}

void drawZarnRam(Ctx& c, const Tone& t) {
  // The steps are exact in a double, so x runs 26, 34, … 74 and the last pin is included. The pins
  // start at y 60, two units inside the body painted over them, so no gap shows at its lower edge
  // of 62.
  for (double x = 26; x <= 74; x += 8) stroke(c, polyline({{x, 60}, {x, 68}}), t.mid(), 3);
  fill(c, rect(18, 34, 64, 28, 5), t.primary());
  // Windows 12 wide at 25, 44 and 63 leave equal spaces of 7 between them and to the body's edges
  // at 18 and 82.
  for (double x : {25.0, 44.0, 63.0}) fill(c, rect(x, 40, 12, 12, 2), t.cutout(0.7));
}

void drawZarnPulse(Ctx& c, const Tone& t) {
  fill(c, circle(50, 50, 32), t.soft());
  stroke(c, polyline({{18, 52}, {34, 52}, {40, 38}, {48, 66}, {56, 30}, {62, 52}, {78, 52}}), t.primary(), 5);
  // Covers the line's end at x 78, so the dot must be painted after it.
  fill(c, circle(79, 52, 4), t.accent());
}

void drawZarnProcess(Ctx& c, const Tone& t) {
  struct Bar {
    double centerX, height;
    bool full;
  };
  static constexpr Bar bars[] = {{28, 14, false}, {35, 24, true}, {42, 18, false}, {49, 32, true},
                                 {56, 22, false}, {63, 28, true}, {70, 12, false}};
  const auto frame = rect(18, 22, 64, 56, 9);
  fill(c, frame, t.soft());
  stroke(c, frame, t.primary(), 3);
  // Bars stand on the common base line y 70 and grow upwards: the bar {49, 32} spans x 46.5 to
  // 51.5 and y 38 to 70. The radius is half the width of 5, which rounds the ends fully.
  for (const auto& bar : bars) fill(c, rect(bar.centerX - 2.5, 70 - bar.height, 5, bar.height, 2.5), bar.full ? t.primary() : t.mid());
}

void drawZarnBackup(Ctx& c, const Tone& t) {
  // The end is given as 420 rather than 60 so that the arc sweeps 270° clockwise over the top,
  // leaving the gap between 60° and 150° at the lower left.
  stroke(c, arc(50, 50, 25, 150, 420), t.primary(), 5);
  // The tip sits on the arc's start: 50 + 25·cos 150° ≈ 28.3 and 50 + 25·sin 150° = 62.5. Its
  // direction is 150 − 90 = 60, the tangent against the sweep, so it points into the gap. Moving
  // the arc means recomputing all three numbers.
  stroke(c, arrowHead(28.3, 62.5, 60, 9), t.primary(), 5);
  stroke(c, polyline({{50, 37}, {50, 50}, {59, 56}}), t.accent(), 4.5);
}

void drawZarnSync(Ctx& c, const Tone& t) {
  stroke(c, arc(50, 50, 24, 200, 330), t.primary(), 5);
  // Here the head sits on the arc's end, (50 + 24·cos 330°, 50 + 24·sin 330°) ≈ (70.8, 38), and
  // follows the sweep: 330 + 90 is the same direction as 60. The second arc and head are this pair
  // turned by 180° about the centre.
  stroke(c, arrowHead(70.8, 38, 60, 9), t.primary(), 5);
  stroke(c, arc(50, 50, 24, 20, 150), t.accent(), 5);
  stroke(c, arrowHead(29.2, 62, 240, 9), t.accent(), 5);
}

void drawZarnVault(Ctx& c, const Tone& t) {
  // The feet reach two units under the body, whose lower edge is at 76, so they go first.
  fill(c, rect(28, 74, 10, 7, 2.5), t.mid());
  fill(c, rect(62, 74, 10, 7, 2.5), t.mid());
  fill(c, rect(20, 20, 60, 56, 9), t.primary());
  fill(c, circle(50, 48, 13), t.cutout(0.8));
  // In white glass this is a second cut-out inside the first: the ring erases 0.8 × 1.15 = 0.92,
  // and the centre then takes 0.86 of what remains. In flat light it is an accent dot on the light
  // disc.
  fill(c, circle(50, 48, 4.5), t.onPrimaryAccent());
}

void drawZarnPasswords(Ctx& c, const Tone& t) {
  // The shaft starts at x 50, inside the ring's stroke, which covers 45 to 51 on that side, so the
  // two join without entering the hole.
  stroke(c, polyline({{50, 50}, {78, 50}}), t.primary(), 6);
  stroke(c, polyline({{70, 50}, {70, 61}}), t.primary(), 5);
  stroke(c, polyline({{61, 50}, {61, 58}}), t.primary(), 5);
  stroke(c, circle(35, 50, 13), t.primary(), 6);
  fill(c, circle(35, 50, 4), t.accent());
}

void drawZarnFirewall(Ctx& c, const Tone& t) {
  splitShield(c, t);
  // These joints cross the shield's central gap at x 48.7 to 51.3. White glass has nothing to
  // erase there, while flat light paints the detail colour across it.
  stroke(c, polyline({{33, 42}, {67, 42}}), t.cutout(0.7), 3);
  stroke(c, polyline({{37, 55}, {63, 55}}), t.cutout(0.7), 3);
  stroke(c, polyline({{42, 42}, {42, 55}}), t.cutout(0.7), 3);
  stroke(c, polyline({{58, 42}, {58, 55}}), t.cutout(0.7), 3);
}

void drawZarnNetwork(Ctx& c, const Tone& t) {
  // The links go first so that the nodes, centred on the same three corners, cover the joins.
  stroke(c, polyline({{50, 28}, {28, 68}, {72, 68}}, true), t.mid(), 4);
  fill(c, circle(28, 68, 9), t.primary());
  fill(c, circle(72, 68, 9), t.primary());
  fill(c, circle(50, 28, 9), t.accent());
}

void drawZarnSpeedTest(Ctx& c, const Tone& t) {
  stroke(c, arc(50, 60, 28, 180, 360), t.mid(), 7);
  // Same centre, radius and width as the track beneath, so it covers the track exactly for 110 of
  // its 180 degrees. With y downward, angles from 180 to 360 pass over the top.
  stroke(c, arc(50, 60, 28, 180, 290), t.accent(), 7);
  stroke(c, polyline({{50, 60}, {64, 42}}), t.primary(), 4.5);
  fill(c, circle(50, 60, 5.5), t.primary());
}

void drawZarnPing(Ctx& c, const Tone& t) {
  stroke(c, circle(50, 50, 29), t.mid(), 4);
  stroke(c, circle(50, 50, 18), t.primary(), 4);
  fill(c, circle(50, 50, 7), t.accent());
}

void drawZarnVpn(Ctx& c, const Tone& t) {
  fill(c, shieldOutline(), t.primary());
  stroke(c, circle(50, 46, 12), t.cutout(0.85), 3);
  // The ellipse shares the circle's centre (50, 46) and is 24 high, the circle's diameter, so the
  // meridian meets it at top and bottom; the line from 38 to 62 is the matching equator.
  stroke(c, ellipse(44.5, 34, 11, 24), t.cutout(0.85), 2.5);
  stroke(c, polyline({{38, 46}, {62, 46}}), t.cutout(0.85), 2.5);
}

void drawZarnProxy(Ctx& c, const Tone& t) {
  // The line runs 8 units into each box. The boxes' paint is translucent, so these ends still show
  // through it.
  stroke(c, polyline({{30, 50}, {70, 50}}), t.primary(), 4);
  fill(c, rect(18, 38, 20, 24, 5), t.mid());
  fill(c, rect(62, 38, 20, 24, 5), t.mid());
  fill(c, circle(50, 50, 11), t.primary());
  fill(c, circle(50, 50, 4.5), t.onPrimaryAccent());
}

void drawZarnTerminal(Ctx& c, const Tone& t) {
  fill(c, rect(18, 24, 64, 52, 9), t.primary());
  // In white glass 1 × 1.15 is capped at 1, a complete hole.
  stroke(c, polyline({{30, 40}, {40, 49}, {30, 58}}), t.cutout(1), 5);
  fill(c, rect(46, 56, 18, 5, 2.5), t.onPrimaryAccent());
}

void drawZarnGit(Ctx& c, const Tone& t) {
  stroke(c, polyline({{36, 28}, {36, 72}}), t.primary(), 5);
  ZarnEmblemPath branch;
  // Each control point is straight below or above its end of the curve, so the branch leaves (64,
  // 40) and meets the trunk at (36, 62) vertically. The dots painted later cover the branch's
  // start and the trunk's ends.
  branch.moveTo(64, 40).cubicTo(64, 56, 36, 50, 36, 62);
  stroke(c, branch, t.primary(), 5);
  fill(c, circle(36, 28, 7.5), t.primary());
  fill(c, circle(36, 72, 7.5), t.primary());
  fill(c, circle(64, 38, 7.5), t.accent());
}

void drawZarnDocker(Ctx& c, const Tone& t) {
  // Boxes are 18 wide on a step of 22. Each higher row starts 11 further right, half a step, so
  // 19, 30 and 41 centre the rows on x 50.
  for (double x : {19.0, 41.0, 63.0}) fill(c, rect(x, 58, 18, 16, 3), t.primary());
  for (double x : {30.0, 52.0}) fill(c, rect(x, 40, 18, 16, 3), t.mid());
  fill(c, rect(41, 22, 18, 16, 3), t.accent());
}

void drawZarnDatabase(Ctx& c, const Tone& t) {
  // Both ellipses and the rectangle share one path and one fill, so a translucent primary is not
  // laid twice where they overlap. Radius 0 makes the middle a plain rectangle with straight
  // sides.
  ZarnEmblemPath body;
  body.addEllipse({26, 20, 48, 16});
  body.addRoundedRect({26, 28, 48, 44}, 0);
  body.addEllipse({26, 64, 48, 16});
  fill(c, body, t.primary());
  stroke(c, ellipse(26, 20, 48, 16), t.cutout(0.8), 3);
  for (double y : {44.0, 58.0}) {
    ZarnEmblemPath band;
    // Both control points lie 10.5 below the ends, so the curve sags three quarters of that, about
    // 7.9, close to the 8 of the lid's lower half.
    band.moveTo(26, y).cubicTo(26, y + 10.5, 74, y + 10.5, 74, y);
    stroke(c, band, t.cutout(0.8), 3);
  }
}

void drawZarnApi(Ctx& c, const Tone& t) {
  stroke(c, polyline({{34, 32}, {22, 50}, {34, 68}}), t.mid(), 5);
  stroke(c, polyline({{66, 32}, {78, 50}, {66, 68}}), t.mid(), 5);
  stroke(c, polyline({{46, 30}, {46, 38}}), t.primary(), 3.5);
  stroke(c, polyline({{54, 30}, {54, 38}}), t.primary(), 3.5);
  stroke(c, polyline({{50, 58}, {50, 72}}), t.accent(), 4);
  // Painted last to cover the inner ends of the prongs and the cable, which each reach one unit
  // into the body.
  fill(c, rect(41, 37, 18, 22, 5), t.primary());
}

void drawZarnDisk(Ctx& c, const Tone& t) {
  fill(c, rect(18, 34, 64, 32, 9), t.primary());
  fill(c, rect(26, 47, 30, 5, 2.5), t.cutout(0.7));
  fill(c, circle(70, 50, 3.5), t.onPrimaryAccent());
}

void drawZarnCleaner(Ctx& c, const Tone& t) {
  stroke(c, polyline({{70, 18}, {52, 50}}), t.mid(), 5);
  fill(c, polyline({{38, 48}, {62, 52}, {64, 78}, {28, 74}}, true), t.primary());
  for (double x : {38.0, 46.0, 54.0}) stroke(c, polyline({{x + 1, 60}, {x, 73}}), t.cutout(0.7), 2.5);
  // A four-pointed star around (26, 32): tips 10 units out alternate with inner corners offset by
  // 2.5 on both axes.
  fill(c, polyline({{26, 22}, {28.5, 29.5}, {36, 32}, {28.5, 34.5}, {26, 42}, {23.5, 34.5}, {16, 32}, {23.5, 29.5}}, true),
       t.accent());
}

void drawZarnUninstaller(Ctx& c, const Tone& t) {
  // The handle's ends lie inside the lid, which is painted over them.
  stroke(c, polyline({{42, 25}, {42, 19}, {58, 19}, {58, 25}}), t.primary(), 3.5);
  fill(c, rect(24, 24, 52, 7, 3.5), t.primary());
  fill(c, polyline({{28, 34}, {72, 34}, {67, 78}, {33, 78}}, true), t.primary());
  for (double x : {42.0, 50.0, 58.0}) stroke(c, polyline({{x, 42}, {x, 70}}), t.cutout(0.7), 3);
}

void drawZarnLauncher(Ctx& c, const Tone& t) {
  // The rocket is built around its own origin with the nose along +x. Translating before rotating
  // turns it about the box centre, and the negative angle points it up and right: the nose at (24,
  // 0) lands near (67, 33). The outer save and restore keep this transform from the caller's later
  // drawing.
  c.save();
  c.translate(50, 50);
  c.rotate(-std::numbers::pi / 4);
  fill(c, polyline({{-20, -6}, {-34, 0}, {-20, 6}}, true), t.accent());
  fill(c, polyline({{-6, -9}, {-20, -19}, {-20, -9}}, true), t.mid());
  fill(c, polyline({{-6, 9}, {-20, 19}, {-20, 9}}, true), t.mid());
  // Painted over the flame and fins, whose inner edges lie under the hull; only the window is cut
  // afterwards.
  fill(c, rect(-24, -10, 48, 20, 10), t.primary());
  fill(c, circle(7, 0, 5), t.cutout(0.85));
  c.restore();
}

void drawZarnWindows(Ctx& c, const Tone& t) {
  fill(c, rect(18, 22, 42, 34, 6), t.mid());
  // Must come between the two windows. It extends 2.5 units beyond the front window at the left
  // and top, where that overlaps the back one, and ends flush at the right and bottom. In flat
  // light it draws nothing.
  halo(c, t, rect(35.5, 39.5, 46.5, 38.5, 7.5));
  fill(c, rect(38, 42, 44, 36, 6), t.primary());
  for (double x : {45.0, 51.0, 57.0}) fill(c, circle(x, 49, 2), t.cutout(0.9));
}

void drawZarnDock(Ctx& c, const Tone& t) {
  fill(c, rect(16, 60, 68, 16, 8), t.mid());
  fill(c, rect(24, 40, 14, 14, 4), t.primary());
  fill(c, rect(43, 40, 14, 14, 4), t.accent());
  fill(c, rect(62, 40, 14, 14, 4), t.primary());
  // Dots sit under the centres of the first two icons, 24 + 7 and 43 + 7; the third has none.
  for (double x : {31.0, 50.0}) fill(c, circle(x, 68, 2.5), t.primary());
}

void drawZarnMenuBar(Ctx& c, const Tone& t) {
  const auto screen = rect(18, 24, 64, 52, 8);
  fill(c, screen, t.soft());
  stroke(c, screen, t.primary(), 3);
  c.save();
  // Repainting the whole screen shape under a clip at y 31.5 gives a solid bar that keeps the
  // screen's rounded upper corners. The restore must precede the menu and its rows, which lie
  // below the clip.
  c.clipToRect({0, 0, 100, 31.5});
  fill(c, screen, t.primary());
  stroke(c, screen, t.primary(), 3);
  c.restore();
  for (double x : {26.0, 37.0, 48.0}) fill(c, rect(x, 26.5, 8, 3, 1.5), t.cutout(0.8));
  fill(c, rect(46, 35, 26, 26, 4), t.accent());
  for (double y : {41.0, 48.0, 55.0}) fill(c, rect(51, y, 16, 3, 1.5), t.cutout(0.8));
}

void drawZarnBattery(Ctx& c, const Tone& t) {
  stroke(c, rect(18, 34, 58, 32, 8), t.primary(), 4);
  fill(c, rect(78, 43, 6, 14, 3), t.primary());
  fill(c, rect(24, 40, 36, 20, 4), t.accent());
  // The bolt spans y 41 to 59 and x 37 to 49, inside the charge, so in white glass it cuts only
  // that and not the shell.
  fill(c, polyline({{46, 41}, {37, 52}, {43, 52}, {39, 59}, {49, 48}, {43, 48}}, true), t.cutout(0.85));
}

void drawZarnBluetooth(Ctx& c, const Tone& t) {
  fill(c, circle(50, 50, 30), t.soft());
  // The rune is one continuous line, so its crossings belong to a single stroke and are not
  // painted twice.
  stroke(c, polyline({{37, 37}, {63, 61}, {50, 73}, {50, 27}, {63, 39}, {37, 63}}), t.primary(), 5);
}

void drawZarnDisplay(Ctx& c, const Tone& t) {
  constexpr double toRadians = std::numbers::pi / 180;
  static constexpr double rays[] = {-90, -30, 30, 90, 150, 210};
  displayFrame(c, t);
  fill(c, circle(50, 44.5, 6.5), t.accent());
  // Six rays 60° apart start 10 units from the centre, clear of the disc's radius of 6.5. The
  // centre (50, 44.5) is that of the shared screen; at −90 the ray runs from (50, 34.5) up to (50,
  // 31).
  for (double angle : rays) {
    const double dx = std::cos(angle * toRadians), dy = std::sin(angle * toRadians);
    stroke(c, polyline({{50 + 10 * dx, 44.5 + 10 * dy}, {50 + 13.5 * dx, 44.5 + 13.5 * dy}}), t.accent(), 2.5);
  }
}

void drawZarnKeyboard(Ctx& c, const Tone& t) {
  fill(c, rect(16, 32, 68, 36, 8), t.primary());
  for (double y : {38.5, 48.0})
    for (int i = 0; i < 6; ++i) fill(c, rect(22.5 + i * 9.6, y, 7, 6, 2), t.cutout(0.7));
  fill(c, rect(32, 58, 36, 5, 2.5), t.onPrimaryAccent());
}

void drawZarnMouse(Ctx& c, const Tone& t) {
  // Radius 18 is half the width, the largest that addRoundedRect accepts here, so both ends are
  // half circles.
  fill(c, rect(32, 20, 36, 60, 18), t.primary());
  stroke(c, polyline({{50, 21}, {50, 27}}), t.cutout(0.8), 2.5);
  fill(c, rect(47, 28, 6, 12, 3), t.onPrimaryAccent());
}

void drawBrimlyHub(Ctx& c, const Tone& t) {
  // The same offset serves as x for the pins above and below and as y for those at the sides. Pins
  // reach two units under the body, which is painted after them.
  for (double at : {38.0, 50.0, 62.0}) {
    stroke(c, polyline({{at, 22}, {at, 32}}), t.mid(), 3.5);
    stroke(c, polyline({{at, 68}, {at, 78}}), t.mid(), 3.5);
    stroke(c, polyline({{22, at}, {32, at}}), t.mid(), 3.5);
    stroke(c, polyline({{68, at}, {78, at}}), t.mid(), 3.5);
  }
  fill(c, rect(30, 30, 40, 40, 7), t.primary());
  fill(c, rect(42, 42, 16, 16, 4), t.onPrimaryAccent());
}

void drawBrimlyCloud(Ctx& c, const Tone& t) {
  ZarnEmblemPath shape;
  shape.addEllipse({22, 42, 28, 28});
  shape.addEllipse({36, 26, 34, 34});
  shape.addRoundedRect({22, 48, 58, 24}, 12);
  // One fill for the joined shapes keeps a translucent primary even where they overlap.
  fill(c, shape, t.primary());
  stroke(c, polyline({{51, 64}, {51, 46}}), t.cutout(0.9), 4.5);
  stroke(c, arrowHead(51, 45, -90, 8), t.cutout(0.9), 4.5);
}

}  // namespace

// Runs the one routine that belongs to the app. The result tells the caller whether an emblem was
// drawn.
bool draw(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  using I = ZarnAppIdentity;
  void (*routine)(Ctx&, const Tone&) = nullptr;
  switch (app.value()) {
    case I::zarnTorrent: routine = drawZarnTorrent; break;
    case I::zarnRam: routine = drawZarnRam; break;
    case I::zarnPulse: routine = drawZarnPulse; break;
    case I::zarnProcess: routine = drawZarnProcess; break;
    case I::zarnBackup: routine = drawZarnBackup; break;
    case I::zarnSync: routine = drawZarnSync; break;
    case I::zarnVault: routine = drawZarnVault; break;
    case I::zarnPasswords: routine = drawZarnPasswords; break;
    case I::zarnFirewall: routine = drawZarnFirewall; break;
    case I::zarnNetwork: routine = drawZarnNetwork; break;
    case I::zarnSpeedTest: routine = drawZarnSpeedTest; break;
    case I::zarnPing: routine = drawZarnPing; break;
    case I::zarnVpn: routine = drawZarnVpn; break;
    case I::zarnProxy: routine = drawZarnProxy; break;
    case I::zarnTerminal: routine = drawZarnTerminal; break;
    case I::zarnGit: routine = drawZarnGit; break;
    case I::zarnDocker: routine = drawZarnDocker; break;
    case I::zarnDatabase: routine = drawZarnDatabase; break;
    case I::zarnApi: routine = drawZarnApi; break;
    case I::zarnDisk: routine = drawZarnDisk; break;
    case I::zarnCleaner: routine = drawZarnCleaner; break;
    case I::zarnUninstaller: routine = drawZarnUninstaller; break;
    case I::zarnLauncher: routine = drawZarnLauncher; break;
    case I::zarnWindows: routine = drawZarnWindows; break;
    case I::zarnDock: routine = drawZarnDock; break;
    case I::zarnMenuBar: routine = drawZarnMenuBar; break;
    case I::zarnBattery: routine = drawZarnBattery; break;
    case I::zarnBluetooth: routine = drawZarnBluetooth; break;
    case I::zarnDisplay: routine = drawZarnDisplay; break;
    case I::zarnKeyboard: routine = drawZarnKeyboard; break;
    case I::zarnMouse: routine = drawZarnMouse; break;
    case I::brimlyHub: routine = drawBrimlyHub; break;
    case I::brimlyCloud: routine = drawBrimlyCloud; break;
    // Returns before the call below, so the null routine pointer is not used.
    default: return false;
  }
  routine(ctx, tone);
  return true;
}

}  // namespace zarn::ZarnEmblemArtworkSystemNet
