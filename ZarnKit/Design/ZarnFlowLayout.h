#pragma once

#include <optional>
#include <vector>

#include "ZarnKit/Foundation/Geometry.h"

namespace zarn {

struct ZarnSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ZarnSize&, const ZarnSize&) = default;
};
struct ZarnPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ZarnPoint&, const ZarnPoint&) = default;
};

// Left-to-right lines that wrap when the next item would overflow; every item keeps
// its ideal size. Stateless between passes.
struct ZarnFlowLayout {
  double spacing = 8;
  double lineSpacing = 8;

  // The size for a proposed width (none: the width is left open). A finite proposal is
  // claimed whole; an open one reports the widest line.
  [[nodiscard]] ZarnSize sizeThatFits(std::optional<double> proposedWidth, const std::vector<ZarnSize>& items) const;
  // Top-leading corner of each item within `bounds`; half a point of overflow is tolerated.
  [[nodiscard]] std::vector<ZarnPoint> place(const ZarnRect& bounds, const std::vector<ZarnSize>& items) const;
};

}  // namespace zarn
