/*
 * Keeps a carousel's position valid while the item count, passed in on each call, changes, and
 * records the direction of the last move. It also works out a slide's bar geometry.
 */
#include "ZarnTorrent/Features/Shell/RemainingSliderUIState.h"

#include <algorithm>

#include "ZarnKit/Chrome/ZarnProgressFill.h"

namespace zarn {
namespace {

// The remainder keeps the sign of the index in C++, hence the second step: -1 of 3 gives 2. The
// count must be positive.
std::int64_t wrapped(std::int64_t index, std::int64_t count) { return ((index % count) + count) % count; }

}  // namespace

std::int64_t RemainingSliderUIState::clampedIndex(std::int64_t count) const {
  return count < 1 ? 0 : wrapped(currentIndex, count);
}

void RemainingSliderUIState::step(std::int64_t delta, std::int64_t count) {
  if (count < 2) {
    currentIndex = 0;
    return;
  }
  direction = delta < 0 ? SliderDirection::backward : SliderDirection::forward;
  // Wrapped before adding, so a stale index far outside cannot overflow.
  currentIndex = wrapped(wrapped(currentIndex, count) + wrapped(delta, count), count);
}

void RemainingSliderUIState::select(std::int64_t index, std::int64_t count) {
  if (count <= 0) return;
  index = std::clamp<std::int64_t>(index, 0, count - 1);
  // Compares with the slide actually visible, not the stale raw index; choosing the same slide
  // counts as forward.
  direction = index < clampedIndex(count) ? SliderDirection::backward : SliderDirection::forward;
  currentIndex = index;
}

void RemainingSliderUIState::autoAdvance(std::int64_t count) {
  if (isHovered || count <= 1) return;
  step(1, count);
}

RemainingSlideBar RemainingSlideBar::make(double progress, double trackWidth) {
  RemainingSlideBar bar;
  const double radius = knobDiameter / 2;
  bar.fillWidth = progressFillWidth(progress, trackWidth, 8);
  // On a track 100 wide, a fill of 0 puts the centre at 5.5 and a fill of 100 at 94.5.
  bar.knobCentre = std::min(std::max(bar.fillWidth, radius), trackWidth - radius);
  return bar;
}

}  // namespace zarn
