#pragma once

#include <initializer_list>

#include "ZarnKit/Design/Emblems/ZarnEmblemCanvas.h"
#include "ZarnKit/Design/Emblems/ZarnEmblemTone.h"
#include "ZarnKit/Design/ZarnFlowLayout.h"

namespace zarn {


// Painting one element of an emblem, and the motifs several emblems share. Every fill
// and stroke is its own save–restore step, so no setting leaks into the next element.
namespace ZarnFlatDraw {

void fill(ZarnEmblemCanvas& ctx, const ZarnEmblemPath& path, const ZarnFlatPaint& paint);
// Rounded caps and joins.
void stroke(ZarnEmblemCanvas& ctx, const ZarnEmblemPath& path, const ZarnFlatPaint& paint, double width);

// A screen on a stand.
void displayFrame(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);
// A sheet with its top right corner folded; in white glass the fold is a 55 % hole.
void foldedSheet(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);
// A shield split down the middle by a 2.6-unit gap.
void splitShield(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);

// Shape builders in emblem units.
ZarnEmblemPath rect(double x, double y, double w, double h, double radius);
ZarnEmblemPath ellipse(double x, double y, double w, double h);
ZarnEmblemPath circle(double cx, double cy, double r);
ZarnEmblemPath polyline(std::initializer_list<ZarnPoint> points, bool closed = false);
ZarnEmblemPath arc(double cx, double cy, double r, double startDegrees, double endDegrees);
// The two wings of an arrowhead whose tip points along `angleDegrees`, as one open line.
ZarnEmblemPath arrowHead(double tipX, double tipY, double angleDegrees, double length);
// The whole shield outline.
ZarnEmblemPath shieldOutline();

// White glass only: erases the shape at full strength before an overlapping element
// is drawn over it.
void halo(ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone, const ZarnEmblemPath& path);

}  // namespace ZarnFlatDraw

}  // namespace zarn
