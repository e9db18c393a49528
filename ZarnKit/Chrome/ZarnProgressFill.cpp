/*
 * Maps any double to a drawable ratio, width or percentage, testing for NaN explicitly because it
 * fails every ordering comparison.
 */
#include "ZarnKit/Chrome/ZarnProgressFill.h"

#include <algorithm>
#include <cmath>

namespace zarn {

double clampedProgressRatio(double ratio) {
  if (std::isnan(ratio) || ratio <= 0) return 0;
  return ratio > 1 ? 1 : ratio;
}

double progressFillWidth(double ratio, double trackWidth, double minimumWidth) {
  if (!(trackWidth > 0)) return 0;
  const double c = clampedProgressRatio(ratio);
  if (c <= 0) return 0;
  // The track's cap is applied last: a 4-point track with a minimum of 6 gives 4.
  return std::min(std::max(c * trackWidth, minimumWidth), trackWidth);
}

std::optional<int> roundedPercent(double fraction) {
  if (std::isnan(fraction)) return std::nullopt;
  // Clamped before the conversion: a huge or infinite value has no integer.
  const double percent = std::clamp(fraction * 100, 0.0, 100.0);
  return static_cast<int>(std::round(percent));
}

}  // namespace zarn
