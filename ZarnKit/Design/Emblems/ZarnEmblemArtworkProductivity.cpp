/*
 * Paints the productivity emblems, with draw as the single entry: it maps an app identity to one
 * file-local routine and runs it, or leaves the canvas untouched when no case matches. The
 * routines work in emblem-box units, take colours from the tone and keep no state. They paint back
 * to front, so cut-outs follow the shape they open. Where a part overlaps another, halo is called
 * with a larger outline just before the part itself, so the back shape, the halo and the front
 * shape have to stay in that order.
 */
#include <cmath>
#include <numbers>

#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

namespace zarn::ZarnEmblemArtworkProductivity {
namespace {

using namespace ZarnFlatDraw;
using Ctx = ZarnEmblemCanvas;
using Tone = ZarnEmblemTone;

void drawZarnAgentBrowser(Ctx& c, const Tone& t) {
  fill(c, rect(20, 24, 60, 52, 9), t.primary());
  // The dots sit at height 32, in the strip above the page area that starts at 40.
  for (double x : {28.0, 35.0, 42.0}) fill(c, circle(x, 32, 2.4), t.cutout(0.9));
  fill(c, rect(26, 40, 48, 30, 5), t.cutout(0.5));
  // Painted after the page cut-out; the other way round, the cut-out would remove the pointer too.
  fill(c, polyline({{46, 45}, {46, 65}, {51, 60}, {55, 68}, {59, 66}, {55, 58.5}, {62, 58}}, true), t.accent());
}

void drawZarnFocus(Ctx& c, const Tone& t) {
  // The ring's inner edge is at 27 - 2.25 = 24.75, which leaves 8.75 units clear around the middle
  // disc.
  stroke(c, circle(50, 50, 27), t.primary(), 4.5);
  fill(c, circle(50, 50, 16), t.mid());
  fill(c, circle(50, 50, 6.5), t.accent());
}

void drawZarnTask(Ctx& c, const Tone& t) {
  fill(c, rect(24, 20, 52, 60, 9), t.primary());
  stroke(c, polyline({{31, 34}, {34.5, 37.5}, {40.5, 30.5}}), t.onPrimaryAccent(), 3.2);
  for (double y : {49.0, 63.0}) fill(c, circle(35.5, y, 3.6), t.cutout(0.7));
  // Each bar is 4 high and starts 2 above its row's centre, so 47 and 61 line up with the dots at
  // 49 and 63, and 32 with the tick centred on 34.
  for (double y : {32.0, 47.0, 61.0}) fill(c, rect(46, y, 22, 4, 2), t.cutout(0.6));
}

void drawZarnNotes(Ctx& c, const Tone& t) {
  fill(c, rect(24, 22, 52, 58, 8), t.primary());
  for (double x : {35.0, 45.0, 55.0, 65.0}) fill(c, circle(x, 30, 2.6), t.cutout(0.95));
  fill(c, rect(32, 42, 36, 4, 2), t.cutout(0.6));
  fill(c, rect(32, 52, 36, 4, 2), t.cutout(0.6));
  fill(c, rect(32, 62, 22, 4, 2), t.cutout(0.6));
}

void drawZarnMail(Ctx& c, const Tone& t) {
  fill(c, rect(18, 28, 64, 44, 8), t.primary());
  // The line is left open, so only the two slanting edges of the flap are cut.
  stroke(c, polyline({{23, 34}, {50, 55}, {77, 34}}), t.cutout(0.9), 4);
}

void drawZarnCalendar(Ctx& c, const Tone& t) {
  fill(c, rect(22, 24, 56, 54, 9), t.primary());
  fill(c, rect(22, 37, 56, 3, 0), t.cutout(0.6));
  for (double x : {33.0, 62.0}) {
    // The halo is 1.5 units larger than the ring on every side. The rings' centres, 35.5 and 64.5,
    // are symmetric about 50.
    halo(c, t, rect(x - 2, 16, 9, 16, 4.5));
    fill(c, rect(x - 0.5, 17.5, 6, 13, 3), t.accent());
  }
  // Steps of 14 and 10 place the last cell at (59, 66), ending at 69 across. That leaves 9 units
  // on the right, the same as on the left. Only the first cell takes the accent.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      fill(c, rect(31 + col * 14, 46 + row * 10, 10, 6.5, 2), row == 0 && col == 0 ? t.onPrimaryAccent() : t.cutout(0.7));
}

void drawZarnContacts(Ctx& c, const Tone& t) {
  fill(c, rect(20, 24, 60, 52, 9), t.primary());
  fill(c, circle(39, 43, 7.5), t.cutout(0.9));
  // A radius of half the height rounds the ends completely.
  fill(c, rect(27, 55, 24, 12, 6), t.cutout(0.9));
  fill(c, rect(57, 40, 15, 4, 2), t.cutout(0.6));
  fill(c, rect(57, 50, 11, 4, 2), t.cutout(0.6));
}

void drawZarnClipboard(Ctx& c, const Tone& t) {
  fill(c, rect(26, 24, 48, 56, 8), t.primary());
  // Larger than the clip by 2.5 units at the sides and 2 above and below, to set it off from the
  // board's top edge at 24.
  halo(c, t, rect(37.5, 17.5, 25, 13, 6.5));
  fill(c, rect(40, 19.5, 20, 9, 4.5), t.accent());
  // The last row is shortened to 20. The exact comparison holds because y is taken straight from
  // the listed literals.
  for (double y : {40.0, 50.0, 60.0}) fill(c, rect(34, y, y == 60.0 ? 20 : 32, 4, 2), t.cutout(0.6));
}

void drawZarnArchive(Ctx& c, const Tone& t) {
  fill(c, rect(24, 40, 52, 38, 6), t.mid());
  // The lid ends at 38 and the box starts at 40, so a 2 unit gap separates them.
  fill(c, rect(20, 24, 60, 14, 5), t.primary());
  fill(c, rect(42, 48, 16, 5, 2.5), t.primary());
}

void drawZarnEditor(Ctx& c, const Tone& t) {
  stroke(c, polyline({{36, 34}, {22, 50}, {36, 66}}), t.primary(), 5.5);
  // Mirrors the first bracket about x = 50: 36 becomes 64 and 22 becomes 78.
  stroke(c, polyline({{64, 34}, {78, 50}, {64, 66}}), t.primary(), 5.5);
  stroke(c, polyline({{56, 30}, {44, 70}}), t.accent(), 5);
}

void drawZarnDiff(Ctx& c, const Tone& t) {
  fill(c, rect(20, 22, 34, 46, 6), t.mid());
  stroke(c, polyline({{28, 38}, {40, 38}}), t.cutout(0.8), 4);
  // The halo reaches 2.5 units beyond the front sheet on every side. The minus sign ends at 40,
  // short of the halo's left edge at 43.5.
  halo(c, t, rect(43.5, 29.5, 39, 51, 7.5));
  fill(c, rect(46, 32, 34, 46, 6), t.primary());
  // The plus is centred on (63, 55), the middle of the front sheet.
  stroke(c, polyline({{63, 47}, {63, 63}}), t.onPrimaryAccent(), 4);
  stroke(c, polyline({{55, 55}, {71, 55}}), t.onPrimaryAccent(), 4);
}

// The outline is written once for the left brace. A negative flip mirrors x about 50, so the tip
// at 26 moves to 74 while the heights stay; only the sign of flip matters.
ZarnEmblemPath brace(double flip) {
  auto x = [flip](double v) { return flip < 0 ? 100 - v : v; };
  ZarnEmblemPath p;
  p.moveTo(x(40), 24).cubicTo(x(33), 24, x(33), 29, x(33), 36).lineTo(x(33), 43).cubicTo(x(33), 47, x(30.5), 50, x(26), 50)
      .cubicTo(x(30.5), 50, x(33), 53, x(33), 57).lineTo(x(33), 64).cubicTo(x(33), 71, x(33), 76, x(40), 76);
  return p;
}

void drawZarnJson(Ctx& c, const Tone& t) {
  stroke(c, brace(1), t.primary(), 5);
  stroke(c, brace(-1), t.primary(), 5);
  for (double x : {43.0, 50.0, 57.0}) fill(c, circle(x, 50, 3), t.accent());
}

void drawZarnRegex(Ctx& c, const Tone& t) {
  constexpr double toRadians = std::numbers::pi / 180;
  // Each stroke passes through (60, 40) and reaches 12 units both ways, so three angles 60 degrees
  // apart give six arms. The angle 90 runs from (60, 28) to (60, 52).
  for (double angle : {90.0, 30.0, 150.0}) {
    const double dx = 12 * std::cos(angle * toRadians), dy = 12 * std::sin(angle * toRadians);
    stroke(c, polyline({{60 - dx, 40 - dy}, {60 + dx, 40 + dy}}), t.primary(), 5);
  }
  fill(c, circle(35, 66, 6.5), t.accent());
}

void drawZarnMindMap(Ctx& c, const Tone& t) {
  constexpr double toRadians = std::numbers::pi / 180;
  for (int i = 0; i < 6; ++i) {
    // Subtracting 90 puts the first spoke straight up, ending at (50, 24), and the others follow
    // every 60 degrees. The node loop repeats this formula and must keep the same angle and
    // radius.
    const double a = (i * 60 - 90) * toRadians;
    stroke(c, polyline({{50, 50}, {50 + 26 * std::cos(a), 50 + 26 * std::sin(a)}}), t.mid(), 3);
  }
  for (int i = 0; i < 6; ++i) {
    const double a = (i * 60 - 90) * toRadians;
    fill(c, circle(50 + 26 * std::cos(a), 50 + 26 * std::sin(a), 6), i % 2 ? t.accent() : t.primary());
  }
  // Painted last to cover the point where the spokes meet.
  fill(c, circle(50, 50, 10), t.primary());
}

void drawZarnKanban(Ctx& c, const Tone& t) {
  const auto board = rect(18, 24, 64, 52, 9);
  fill(c, board, t.soft());
  stroke(c, board, t.primary(), 3);
  // The columns share the top edge 32 and differ in height. Steps of 17.5 leave 4.5 units between
  // them and 8 to the board at both ends.
  fill(c, rect(26, 32, 13, 28, 3), t.primary());
  fill(c, rect(43.5, 32, 13, 18, 3), t.mid());
  fill(c, rect(61, 32, 13, 36, 3), t.accent());
}

void drawZarnTimer(Ctx& c, const Tone& t) {
  // The dial is centred on 55 rather than 50, which leaves room for the crown between 19 and 26.
  stroke(c, circle(50, 55, 24), t.primary(), 5);
  fill(c, rect(44, 19, 12, 7, 2.5), t.primary());
  stroke(c, polyline({{68, 34}, {72, 30}}), t.primary(), 4);
  stroke(c, polyline({{50, 55}, {50, 40}}), t.accent(), 4.5);
  fill(c, circle(50, 55, 3.5), t.primary());
}

void drawZarnPomodoro(Ctx& c, const Tone& t) {
  fill(c, ellipse(23, 30, 54, 48), t.primary());
  fill(c, ellipse(33, 40, 9, 14), t.cutout(0.5));
  const auto leaf = polyline({{50, 33}, {38, 24}, {50, 27}, {62, 24}}, true);
  // A wider copy of the leaf written out by hand, so a change to the leaf's points needs a
  // matching change here.
  halo(c, t, polyline({{50, 36}, {34, 22}, {50, 24}, {66, 22}}, true));
  fill(c, leaf, t.accent());
  stroke(c, polyline({{50, 28}, {50, 19}}), t.accent(), 3.5);
}

void drawZarnHabits(Ctx& c, const Tone& t) {
  // Rows, then columns: true cells take the primary tone and the others the mid tone.
  constexpr bool done[3][3] = {{true, true, false}, {true, false, true}, {true, true, true}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      // A step of 19 for cells of 15 leaves gaps of 4, and the grid spans 22 to 75.
      const auto cell = rect(22 + col * 19, 22 + row * 19, 15, 15, 4.5);
      // The last cell is tested first, so it takes the accent whatever the table holds.
      fill(c, cell, row == 2 && col == 2 ? t.accent() : done[row][col] ? t.primary() : t.mid());
    }
}

void drawZarnJournal(Ctx& c, const Tone& t) {
  fill(c, rect(26, 20, 48, 60, 7), t.primary());
  fill(c, rect(33, 20, 3.5, 60, 0), t.cutout(0.6));
  // The notch at (62.5, 34) lies midway between the ribbon's edges at 58 and 67.
  fill(c, polyline({{58, 20}, {67, 20}, {67, 38}, {62.5, 34}, {58, 38}}, true), t.onPrimaryAccent());
  fill(c, rect(42, 48, 24, 4, 2), t.cutout(0.55));
  fill(c, rect(42, 57, 18, 4, 2), t.cutout(0.55));
}

void drawZarnReader(Ctx& c, const Tone& t) {
  fill(c, polyline({{50, 30}, {22, 24}, {22, 70}, {50, 76}}, true), t.primary());
  fill(c, polyline({{50, 30}, {78, 24}, {78, 70}, {50, 76}}, true), t.mid());
  // Follows both pages because they share this edge and the cut has to open each of them.
  stroke(c, polyline({{50, 30}, {50, 76}}), t.cutout(0.9), 2.5);
  // The 3 unit drop over 15 roughly matches the slope of the page's top edge, 6 over 28.
  for (double y : {37.0, 47.0, 57.0}) stroke(c, polyline({{28, y}, {43, y + 3}}), t.cutout(0.5), 3);
}

void drawZarnFeeds(Ctx& c, const Tone& t) {
  fill(c, circle(31, 69, 6), t.accent());
  // Both arcs turn a quarter circle around (27, 73), so their spacing stays an even 16 units.
  stroke(c, arc(27, 73, 21, -90, 0), t.primary(), 6);
  stroke(c, arc(27, 73, 37, -90, 0), t.primary(), 6);
}

void drawZarnTranslate(Ctx& c, const Tone& t) {
  fill(c, rect(18, 22, 40, 32, 8), t.mid());
  fill(c, polyline({{26, 52}, {24, 62}, {36, 52}}, true), t.mid());
  // The margin of 2.5 exists only at the left and top, where the back bubble lies; the right and
  // bottom edges match the front bubble's.
  halo(c, t, rect(39.5, 39.5, 42.5, 34.5, 10));
  fill(c, rect(42, 42, 40, 32, 8), t.primary());
  // The tail starts at 72, inside the bubble that ends at 74, so the two merge without a seam.
  fill(c, polyline({{66, 72}, {74, 82}, {74, 72}}, true), t.primary());
  stroke(c, polyline({{54, 66}, {62, 49}, {70, 66}}), t.cutout(0.9), 3.5);
  stroke(c, polyline({{57, 60}, {67, 60}}), t.cutout(0.9), 3);
}

void drawZarnDictionary(Ctx& c, const Tone& t) {
  fill(c, rect(24, 20, 48, 60, 7), t.primary());
  fill(c, rect(30, 68, 42, 6, 3), t.cutout(0.7));
  fill(c, rect(36, 32, 24, 4, 2), t.cutout(0.6));
  fill(c, rect(36, 42, 18, 4, 2), t.cutout(0.6));
  // The book ends at 72 and the tab runs from 68 to 79, so the halo separates the overlapping part
  // and 7 units stick out.
  halo(c, t, rect(66, 26.5, 15, 13, 4));
  fill(c, rect(68, 28.5, 11, 9, 3), t.accent());
  halo(c, t, rect(66, 42.5, 15, 13, 4));
  fill(c, rect(68, 44.5, 11, 9, 3), t.primaryAlpha(0.7));
}

void drawZarnPdf(Ctx& c, const Tone& t) {
  // The sheet has to come first, since the label's halo and fill are laid over it.
  foldedSheet(c, t);
  halo(c, t, rect(19.5, 49.5, 45, 23, 7));
  fill(c, rect(22, 52, 40, 18, 5), t.accent());
  for (double x : {32.0, 42.0, 52.0}) fill(c, circle(x, 61, 2.6), t.cutout(0.9));
}

void drawZarnPrint(Ctx& c, const Tone& t) {
  fill(c, rect(30, 22, 40, 18, 3), t.mid());
  fill(c, rect(18, 38, 64, 28, 8), t.primary());
  fill(c, circle(72, 46, 2.6), t.onPrimaryAccent());
  // The sheet below has the same primary tone as the printer, so this 2.5 unit margin is what
  // keeps its outline visible.
  halo(c, t, rect(27.5, 53.5, 45, 29, 4.5));
  fill(c, rect(30, 56, 40, 24, 3), t.primary());
  fill(c, rect(36, 63, 28, 3.5, 1.75), t.cutout(0.6));
  fill(c, rect(36, 71, 20, 3.5, 1.75), t.cutout(0.6));
}

void drawZarnClock(Ctx& c, const Tone& t) {
  constexpr double toRadians = std::numbers::pi / 180;
  fill(c, circle(50, 50, 28), t.primary());
  for (int i = 0; i < 4; ++i) {
    // Four marks a quarter turn apart, running from radius 20 to 24 inside the dial's radius of
    // 28.
    const double a = i * 90 * toRadians;
    stroke(c, polyline({{50 + 20 * std::cos(a), 50 + 20 * std::sin(a)}, {50 + 24 * std::cos(a), 50 + 24 * std::sin(a)}}),
           t.cutout(0.6), 3);
  }
  stroke(c, polyline({{50, 50}, {50, 32}}), t.cutout(1), 4.5);
  stroke(c, polyline({{50, 50}, {62, 57}}), t.cutout(1), 4.5);
  // Painted after the hands, whose cut-outs meet at the centre and would otherwise remove it.
  fill(c, circle(50, 50, 3.5), t.onPrimaryAccent());
}

// Two circles and a rounded base form one path. grow pushes every edge out by the same amount, so
// cloud(2.5) surrounds cloud(0) evenly. The radius 9 + grow remains half the base's height, which
// keeps its ends fully round.
ZarnEmblemPath cloud(double grow) {
  ZarnEmblemPath p;
  p.addEllipse({44 - 13 - grow, 58 - 13 - grow, 26 + 2 * grow, 26 + 2 * grow});
  p.addEllipse({60 - 15 - grow, 54 - 15 - grow, 30 + 2 * grow, 30 + 2 * grow});
  p.addRoundedRect({28 - grow, 56 - grow, 50 + 2 * grow, 18 + 2 * grow}, 9 + grow);
  return p;
}

void drawZarnWeather(Ctx& c, const Tone& t) {
  fill(c, circle(38, 38, 13), t.accent());
  // Has to come between the sun and the cloud so that it affects the sun but not the cloud.
  halo(c, t, cloud(2.5));
  fill(c, cloud(0), t.primary());
}

void drawZarnMaps(Ctx& c, const Tone& t) {
  // Neighbouring panels share their edges at x = 38 and x = 62, so moving a fold means changing
  // two panels.
  fill(c, polyline({{20, 28}, {38, 22}, {38, 72}, {20, 78}}, true), t.mid());
  fill(c, polyline({{38, 22}, {62, 28}, {62, 78}, {38, 72}}, true), t.primary());
  fill(c, polyline({{62, 28}, {80, 22}, {80, 72}, {62, 78}}, true), t.mid());
  ZarnEmblemPath pin;
  pin.addEllipse({41, 34, 18, 18});
  // The point starts at 47, inside the round head that reaches down to 52, so both read as one
  // pin. The hole below uses the head's centre, (50, 43).
  pin.moveTo(42.5, 47).lineTo(50, 60).lineTo(57.5, 47).close();
  fill(c, pin, t.accent());
  fill(c, circle(50, 43, 3.5), t.cutout(0.9));
}

void drawZarnAssistant(Ctx& c, const Tone& t) {
  fill(c, rect(20, 24, 60, 42, 12), t.primary());
  fill(c, polyline({{30, 62}, {28, 78}, {44, 64}}, true), t.primary());
  // Four tips 12 units from (50, 45) alternate with inner corners offset by 3 in both directions.
  fill(c, polyline({{50, 33}, {53, 42}, {62, 45}, {53, 48}, {50, 57}, {47, 48}, {38, 45}, {47, 42}}, true),
       t.onPrimaryAccent());
}

void drawZarnModels(Ctx& c, const Tone& t) {
  // The order matters to the loops below: 0 and 1 are the left layer, 2 to 4 the middle and 5 and
  // 6 the right.
  const ZarnPoint nodes[] = {{28, 36}, {28, 64}, {50, 28}, {50, 50}, {50, 72}, {72, 36}, {72, 64}};
  for (int a = 0; a < 2; ++a)
    for (int b = 2; b < 5; ++b) stroke(c, polyline({nodes[a], nodes[b]}), t.stroke(), 2.5);
  for (int a = 2; a < 5; ++a)
    for (int b = 5; b < 7; ++b) stroke(c, polyline({nodes[a], nodes[b]}), t.stroke(), 2.5);
  // Nodes follow the links so that they cover the line ends. Index 3 is the node at (50, 50).
  for (int i = 0; i < 7; ++i) fill(c, circle(nodes[i].x, nodes[i].y, 6), i == 3 ? t.accent() : t.primary());
}

void drawZarnCredits(Ctx& c, const Tone& t) {
  // The stack is built from the bottom up, and each halo separates the next disc from the one
  // beneath it.
  fill(c, ellipse(24, 56, 52, 20), t.mid());
  halo(c, t, ellipse(22, 41.5, 56, 24));
  fill(c, ellipse(24, 43, 52, 20), t.primaryAlpha(0.7));
  halo(c, t, ellipse(22, 27.5, 56, 24));
  fill(c, ellipse(24, 29, 52, 20), t.primary());
  fill(c, ellipse(38, 35, 24, 8), t.onPrimaryAccent());
}

}  // namespace

bool draw(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  using I = ZarnAppIdentity;
  // Each case sets this pointer and the default returns early, so it is never null at the call. A
  // new routine needs its own case here to be reached.
  void (*routine)(Ctx&, const Tone&) = nullptr;
  switch (app.value()) {
    case I::zarnAgentBrowser: routine = drawZarnAgentBrowser; break;
    case I::zarnFocus: routine = drawZarnFocus; break;
    case I::zarnTask: routine = drawZarnTask; break;
    case I::zarnNotes: routine = drawZarnNotes; break;
    case I::zarnMail: routine = drawZarnMail; break;
    case I::zarnCalendar: routine = drawZarnCalendar; break;
    case I::zarnContacts: routine = drawZarnContacts; break;
    case I::zarnClipboard: routine = drawZarnClipboard; break;
    case I::zarnArchive: routine = drawZarnArchive; break;
    case I::zarnEditor: routine = drawZarnEditor; break;
    case I::zarnDiff: routine = drawZarnDiff; break;
    case I::zarnJson: routine = drawZarnJson; break;
    case I::zarnRegex: routine = drawZarnRegex; break;
    case I::zarnMindMap: routine = drawZarnMindMap; break;
    case I::zarnKanban: routine = drawZarnKanban; break;
    case I::zarnTimer: routine = drawZarnTimer; break;
    case I::zarnPomodoro: routine = drawZarnPomodoro; break;
    case I::zarnHabits: routine = drawZarnHabits; break;
    case I::zarnJournal: routine = drawZarnJournal; break;
    case I::zarnReader: routine = drawZarnReader; break;
    case I::zarnFeeds: routine = drawZarnFeeds; break;
    case I::zarnTranslate: routine = drawZarnTranslate; break;
    case I::zarnDictionary: routine = drawZarnDictionary; break;
    case I::zarnPdf: routine = drawZarnPdf; break;
    case I::zarnPrint: routine = drawZarnPrint; break;
    case I::zarnClock: routine = drawZarnClock; break;
    case I::zarnWeather: routine = drawZarnWeather; break;
    case I::zarnMaps: routine = drawZarnMaps; break;
    case I::zarnAssistant: routine = drawZarnAssistant; break;
    case I::zarnModels: routine = drawZarnModels; break;
    case I::zarnCredits: routine = drawZarnCredits; break;
    default: return false;
  }
  routine(ctx, tone);
  return true;
}

}  // namespace zarn::ZarnEmblemArtworkProductivity
