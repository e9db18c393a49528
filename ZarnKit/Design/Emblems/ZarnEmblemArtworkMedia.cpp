/*
 * Paints the media emblems as flat shapes at fixed coordinates in emblem-box units, one routine
 * per emblem. Each routine builds paths with the shared drawing helpers and fills or strokes them
 * at once in colours taken from the tone, keeping no state of its own. Painting runs back to
 * front, so a later shape covers an earlier one and a cut-out has to follow the shape it opens.
 * Moving a call can therefore change the picture even when its numbers stay the same.
 */
#include "ZarnKit/Design/Emblems/ZarnEmblemArtworkMedia.h"

#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

namespace zarn::ZarnEmblemArtworkMedia {

using namespace ZarnFlatDraw;
using Ctx = ZarnEmblemCanvas;
using Tone = ZarnEmblemTone;

void drawZarnAudio(Ctx& c, const Tone& t) {
  fill(c, polyline({{22, 42}, {32, 42}, {46, 30}, {46, 70}, {32, 58}, {22, 58}}, true), t.primary());
  // Both waves share the centre (48, 50) and the same 90 degree span, so they stay concentric, 11
  // units apart.
  stroke(c, arc(48, 50, 13, -45, 45), t.accent(), 4.5);
  stroke(c, arc(48, 50, 24, -45, 45), t.mid(), 4.5);
}

void drawZarnScreenshot(Ctx& c, const Tone& t) {
  // Open three-point lines give L-shaped brackets; closing them would add a diagonal across each
  // corner.
  for (const auto& corner : {polyline({{22, 36}, {22, 24}, {34, 24}}), polyline({{66, 24}, {78, 24}, {78, 36}}),
                             polyline({{78, 64}, {78, 76}, {66, 76}}), polyline({{34, 76}, {22, 76}, {22, 64}})})
    stroke(c, corner, t.primary(), 5);
  fill(c, rect(34, 38, 32, 24, 5), t.mid());
  fill(c, circle(50, 50, 5), t.accent());
}

void drawZarnRecorder(Ctx& c, const Tone& t) {
  fill(c, circle(50, 50, 26), t.soft());
  // The 4 unit stroke straddles the disc's edge, covering radii 24 to 28, and comes after the soft
  // fill so that its inner half stays visible.
  stroke(c, circle(50, 50, 26), t.primary(), 4);
  fill(c, circle(50, 50, 13), t.accent());
}

void drawZarnPlayer(Ctx& c, const Tone& t) {
  fill(c, rect(22, 22, 56, 56, 14), t.primary());
  // The corners average x = (43 + 43 + 65) / 3, about 50.3, so the triangle looks centred although
  // its bounding box sits to the right.
  fill(c, polyline({{43, 36}, {43, 64}, {65, 50}}, true), t.cutout(0.9));
}

void drawZarnPhotos(Ctx& c, const Tone& t) {
  fill(c, rect(20, 26, 60, 48, 8), t.primary());
  fill(c, polyline({{25, 69}, {42, 47}, {54, 61}, {62, 53}, {75, 69}}, true), t.cutout(0.75));
  fill(c, circle(63, 39, 6), t.onPrimaryAccent());
}

void drawZarnConverter(Ctx& c, const Tone& t) {
  stroke(c, polyline({{24, 38}, {74, 38}}), t.primary(), 5);
  // Each head's tip lies 2 units past the end of its shaft, 76 against 74 here and 24 against 26
  // below.
  stroke(c, arrowHead(76, 38, 0, 10), t.primary(), 5);
  stroke(c, polyline({{76, 62}, {26, 62}}), t.accent(), 5);
  stroke(c, arrowHead(24, 62, 180, 10), t.accent(), 5);
}

void drawZarnPodcasts(Ctx& c, const Tone& t) {
  // The half circle's lowest point is 44 + 18 = 62, exactly where the stem starts.
  stroke(c, arc(50, 44, 18, 0, 180), t.mid(), 4.5);
  stroke(c, polyline({{50, 62}, {50, 74}}), t.mid(), 4.5);
  stroke(c, polyline({{40, 76}, {60, 76}}), t.primary(), 4.5);
  fill(c, rect(40, 20, 20, 36, 10), t.primary());
  for (double y : {32.0, 40.0}) stroke(c, polyline({{45, y}, {55, y}}), t.cutout(0.6), 2.5);
}

void drawZarnRadio(Ctx& c, const Tone& t) {
  // Painted before the body, whose top edge at 36 hides the antenna's foot at 38.
  stroke(c, polyline({{30, 38}, {62, 20}}), t.primary(), 3.5);
  fill(c, rect(18, 36, 64, 40, 8), t.primary());
  fill(c, circle(36, 56, 10), t.cutout(0.8));
  fill(c, rect(54, 47, 18, 5, 2.5), t.onPrimaryAccent());
  fill(c, rect(54, 59, 18, 5, 2.5), t.cutout(0.55));
}

void drawZarnColor(Ctx& c, const Tone& t) {
  fill(c, ellipse(20, 24, 60, 52), t.primary());
  fill(c, circle(36, 40, 5.5), t.onPrimaryAccent());
  fill(c, circle(52, 34, 5.5), t.cutout(0.75));
  fill(c, circle(67, 44, 5.5), t.cutout(0.5));
  fill(c, circle(38, 60, 7), t.cutout(1));
}

void drawZarnFonts(Ctx& c, const Tone& t) {
  stroke(c, polyline({{26, 74}, {40, 28}, {54, 74}}), t.primary(), 6);
  // At height 58 the legs stand at about 30.9 and 49.1, so the bar's ends stay within their
  // strokes.
  stroke(c, polyline({{32, 58}, {48, 58}}), t.primary(), 5);
  stroke(c, circle(67, 64, 8), t.accent(), 4.5);
  // The stem runs along x = 75, the bowl's right edge (67 + 8).
  stroke(c, polyline({{75, 55}, {75, 74}}), t.accent(), 4.5);
}

void drawZarnIcons(Ctx& c, const Tone& t) {
  fill(c, rect(22, 22, 24, 24, 7), t.primary());
  // A corner radius of 12 on a 24 unit square makes a full circle.
  fill(c, rect(54, 22, 24, 24, 12), t.accent());
  fill(c, rect(22, 54, 24, 24, 7), t.mid());
  fill(c, polyline({{54, 78}, {66, 54}, {78, 78}}, true), t.primary());
}

void drawZarnDesign(Ctx& c, const Tone& t) {
  stroke(c, polyline({{24, 70}, {34, 30}}), t.mid(), 2);
  stroke(c, polyline({{76, 30}, {66, 70}}), t.mid(), 2);
  ZarnEmblemPath curve;
  // The inner pairs (34, 30) and (66, 70) are the curve's control points. The handle lines above
  // and the dots below repeat them, so all must move together.
  curve.moveTo(24, 70).cubicTo(34, 30, 66, 70, 76, 30);
  stroke(c, curve, t.primary(), 4);
  // Subtracting half of the 9 unit side centres each square on an end of the curve.
  for (const auto& [x, y] : {ZarnPoint{24, 70}, ZarnPoint{76, 30}}) fill(c, rect(x - 4.5, y - 4.5, 9, 9, 2), t.accent());
  for (const auto& [x, y] : {ZarnPoint{34, 30}, ZarnPoint{66, 70}}) fill(c, circle(x, y, 3.5), t.primary());
}

void drawZarnCanvas(Ctx& c, const Tone& t) {
  // The legs start at 58, inside the board that ends at 60, and are painted first so that it
  // covers their tops.
  stroke(c, polyline({{36, 58}, {28, 80}}), t.mid(), 4.5);
  stroke(c, polyline({{64, 58}, {72, 80}}), t.mid(), 4.5);
  stroke(c, polyline({{50, 58}, {50, 78}}), t.mid(), 4.5);
  fill(c, rect(24, 20, 52, 40, 6), t.primary());
  fill(c, polyline({{30, 54}, {42, 38}, {52, 48}, {60, 40}, {70, 54}}, true), t.cutout(0.7));
}

void drawZarnWhiteboard(Ctx& c, const Tone& t) {
  const auto board = rect(18, 22, 64, 44, 7);
  fill(c, board, t.soft());
  stroke(c, board, t.primary(), 3);
  ZarnEmblemPath scribble;
  // The control points on either side of (52, 44) lie nearly in line with it, so the two curves
  // meet without a visible corner.
  scribble.moveTo(28, 52).cubicTo(36, 32, 44, 62, 52, 44).cubicTo(58, 32, 64, 50, 72, 36);
  stroke(c, scribble, t.accent(), 4);
  stroke(c, polyline({{32, 74}, {68, 74}}), t.primary(), 4);
}

void drawZarnOcr(Ctx& c, const Tone& t) {
  for (const auto& corner : {polyline({{24, 34}, {24, 24}, {34, 24}}), polyline({{66, 76}, {76, 76}, {76, 66}})})
    stroke(c, corner, t.mid(), 4);
  fill(c, rect(32, 34, 36, 6, 3), t.primary());
  fill(c, rect(32, 46, 28, 6, 3), t.primary());
  fill(c, rect(32, 58, 32, 6, 3), t.primary());
  // Painted last so that it crosses the middle text row, which spans 46 to 52.
  stroke(c, polyline({{20, 50}, {80, 50}}), t.accent(), 3);
}

void drawZarnScanner(Ctx& c, const Tone& t) {
  // The strip ends at 39 and the body starts at 42, which leaves a 3 unit gap between them.
  fill(c, rect(18, 30, 64, 9, 4.5), t.mid());
  fill(c, rect(16, 42, 68, 30, 8), t.primary());
  fill(c, rect(24, 50, 52, 5, 2.5), t.onPrimaryAccent());
  fill(c, circle(72, 63, 3), t.cutout(0.8));
}

void drawHalvornStudio(Ctx& c, const Tone& t) {
  fill(c, rect(20, 26, 60, 11, 3), t.accent());
  // Each slash leans 4 units left as it descends and stays inside the bar, which spans 26 to 37.
  for (double x : {34.0, 46.0, 58.0, 70.0}) stroke(c, polyline({{x, 28}, {x - 4, 35}}), t.cutout(0.9), 3);
  fill(c, rect(20, 40, 60, 38, 7), t.primary());
  fill(c, polyline({{44, 50}, {44, 68}, {59, 59}}, true), t.cutout(0.85));
}

}  // namespace zarn::ZarnEmblemArtworkMedia
