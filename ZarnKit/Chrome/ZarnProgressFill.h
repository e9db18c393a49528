#pragma once

#include <optional>

namespace zarn {

// The ratio a progress fill draws: 0 for a ratio that is not a number or not
// above 0, 1 above 1. Outside data (a sibling's status file) may hold any double.
double clampedProgressRatio(double ratio);

// Width of a progress fill on a track `trackWidth` wide: the clamped ratio of the
// width, at least `minimumWidth` for any positive ratio, never past the track.
double progressFillWidth(double ratio, double trackWidth, double minimumWidth);

// A fraction as a whole percentage, halves away from zero, within 0…100; none
// for a fraction that is not a number.
std::optional<int> roundedPercent(double fraction);

}  // namespace zarn
