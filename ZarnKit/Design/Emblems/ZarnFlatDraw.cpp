/*
 * Paints single emblem elements and builds the shapes and shared motifs they use. Builders return
 * a path without touching the canvas; fill and stroke then apply a paint to it. Both bracket their
 * settings with save and restore, so callers can mix colours and cut-outs freely while an outer
 * transform or clip stays in force.
 */
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

#include <cmath>
#include <numbers>


namespace zarn::ZarnFlatDraw {

void fill(ZarnEmblemCanvas& ctx, const ZarnEmblemPath& path, const ZarnFlatPaint& paint) {
  ctx.save();
  // Set after save() so that restore() ends the erasing mode; otherwise later elements would erase
  // as well.
  if (paint.isCutout()) ctx.setDestinationOut();
  ctx.setFillColor(paint.paintColor());
  ctx.fillPath(path);
  ctx.restore();
}

void stroke(ZarnEmblemCanvas& ctx, const ZarnEmblemPath& path, const ZarnFlatPaint& paint, double width) {
  ctx.save();
  if (paint.isCutout()) ctx.setDestinationOut();
  ctx.setStrokeColor(paint.paintColor());
  ctx.setLineWidth(width);
  ctx.setRoundCapsAndJoins();
  ctx.strokePath(path);
  ctx.restore();
}

void displayFrame(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  const auto screen = rect(21, 25, 58, 39, 8.5);
  fill(ctx, screen, tone.soft());
  stroke(ctx, screen, tone.primary(), 3);
  // The stand is a separate bar: the screen's outline ends at 64 + 1.5 = 65.5 and the bar starts
  // at 70.
  fill(ctx, rect(38, 70, 24, 4.6, 2.3), tone.primaryAlpha(0.82));
}

void foldedSheet(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  ZarnEmblemPath sheet;
  sheet.moveTo(33, 22).lineTo(56, 22).lineTo(73, 39).lineTo(73, 72).cubicTo(73, 75.3, 70.3, 78, 67, 78)
      .lineTo(33, 78).cubicTo(29.7, 78, 27, 75.3, 27, 72).lineTo(27, 28).cubicTo(27, 24.7, 29.7, 22, 33, 22).close();
  ZarnEmblemPath fold;
  // The fold fills the inner side of the sheet's diagonal from (56, 22) to (73, 39), so it lies on
  // the sheet and must be painted after it.
  fold.moveTo(56, 22).lineTo(56, 34).cubicTo(56, 36.8, 58.2, 39, 61, 39).lineTo(73, 39).close();
  fill(ctx, sheet, tone.primary());
  // A fixed strength: the fold is not raised through the tone's cut-out floor.
  fill(ctx, fold, tone.isWhiteGlass() ? ZarnFlatPaint::cutout(0.55) : tone.accent());
}

void splitShield(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  ZarnEmblemPath left;
  // The halves mirror each other about x 50, with inner edges at 50 ± 1.3; change both together.
  left.moveTo(48.7, 23).lineTo(27, 31.4).cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76).close();
  ZarnEmblemPath right;
  right.moveTo(51.3, 23).lineTo(73, 31.4).cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76).close();
  fill(ctx, left, tone.primary());
  fill(ctx, right, tone.mid());
}

ZarnEmblemPath rect(double x, double y, double w, double h, double radius) {
  ZarnEmblemPath p;
  p.addRoundedRect({x, y, w, h}, radius);
  return p;
}

ZarnEmblemPath ellipse(double x, double y, double w, double h) {
  ZarnEmblemPath p;
  p.addEllipse({x, y, w, h});
  return p;
}

ZarnEmblemPath circle(double cx, double cy, double r) { return ellipse(cx - r, cy - r, 2 * r, 2 * r); }

ZarnEmblemPath polyline(std::initializer_list<ZarnPoint> points, bool closed) {
  ZarnEmblemPath p;
  bool first = true;
  for (const auto& pt : points) {
    // The first point opens the subpath. An empty list adds no points.
    if (first) p.moveTo(pt.x, pt.y);
    else p.lineTo(pt.x, pt.y);
    first = false;
  }
  if (closed) p.close();
  return p;
}

ZarnEmblemPath arc(double cx, double cy, double r, double startDegrees, double endDegrees) {
  constexpr double toRadians = std::numbers::pi / 180;
  ZarnEmblemPath p;
  // Angles are not reduced to one turn, so an end above 360 can carry the sweep past the
  // right-hand side.
  p.addArc(cx, cy, r, startDegrees * toRadians, endDegrees * toRadians);
  return p;
}

ZarnEmblemPath arrowHead(double tipX, double tipY, double angleDegrees, double length) {
  constexpr double toRadians = std::numbers::pi / 180;
  // The wings run back from the tip, 42° to either side of the reversed direction. For tip (51,
  // 45), angle −90 and length 8, back is 90° and the wings end near (56.4, 50.9) and (45.6, 50.9).
  const double back = (angleDegrees + 180) * toRadians, spread = 42 * toRadians;
  return polyline({{tipX + length * std::cos(back - spread), tipY + length * std::sin(back - spread)},
                   {tipX, tipY},
                   {tipX + length * std::cos(back + spread), tipY + length * std::sin(back + spread)}});
}

ZarnEmblemPath shieldOutline() {
  ZarnEmblemPath p;
  p.moveTo(50, 22.5).lineTo(73, 31.2).cubicTo(73, 49.6, 65.8, 65.8, 50, 76.5).cubicTo(34.2, 65.8, 27, 49.6, 27, 31.2).close();
  return p;
}

void halo(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone, const ZarnEmblemPath& path) {
  if (tone.isWhiteGlass()) fill(ctx, path, ZarnFlatPaint::cutout(1));
}

}  // namespace zarn::ZarnFlatDraw
