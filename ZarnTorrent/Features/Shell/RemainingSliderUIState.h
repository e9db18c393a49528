#pragma once

#include <cstdint>

namespace zarn {

enum class SliderDirection { forward, backward };

// The carousel's slide state. `currentIndex` may lie outside the items (the list shrank):
// it is wrapped on every use.
class RemainingSliderUIState {
 public:
  std::int64_t currentIndex = 0;
  bool isHovered = false;
  SliderDirection direction = SliderDirection::forward;

  [[nodiscard]] std::int64_t clampedIndex(std::int64_t count) const;
  void step(std::int64_t delta, std::int64_t count);
  void select(std::int64_t index, std::int64_t count);
  // One tick of the automatic advance: the next slide unless the pointer rests on the
  // panel or fewer than two items are left.
  void autoAdvance(std::int64_t count);
};

// Bar of a carousel slide `trackWidth` wide: the fill (8 wide at least once started) and
// the knob's centre, kept a knob's radius inside the track.
struct RemainingSlideBar {
  double fillWidth = 0;
  double knobCentre = 0;
  static constexpr double knobDiameter = 11;
  static RemainingSlideBar make(double progress, double trackWidth);
};

}  // namespace zarn
