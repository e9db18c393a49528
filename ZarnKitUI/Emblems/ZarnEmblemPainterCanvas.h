#pragma once

#include "ZarnKit/Design/Emblems/ZarnEmblemCanvas.h"

class QPainter;
class QPainterPath;

namespace zarn {

// An emblem canvas over a QPainter: cut-outs erase with destination-out, and the
// painter's own save and restore carry the pen, brush, blend mode, transform and clip.
class ZarnEmblemPainterCanvas final : public ZarnEmblemCanvas {
 public:
  explicit ZarnEmblemPainterCanvas(QPainter& painter) : painter_(painter) {}

  void save() override;
  void restore() override;
  void setDestinationOut() override;
  void setFillColor(ZarnColor color) override;
  void setStrokeColor(ZarnColor color) override;
  void setLineWidth(double width) override;
  void setRoundCapsAndJoins() override;
  void fillPath(const ZarnEmblemPath& path) override;
  void strokePath(const ZarnEmblemPath& path) override;
  void translate(double dx, double dy) override;
  void rotate(double radians) override;
  void clipToRect(ZarnEmblemRect rect) override;

  static QPainterPath toPainterPath(const ZarnEmblemPath& path);

 private:
  QPainter& painter_;
};

}  // namespace zarn
