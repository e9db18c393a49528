/*
 * Turns two sample series into points in a box of the given width and height, with y growing
 * downwards. layout first raises the scale from minimumScale to the largest sample of either
 * series, then maps both against it, so their heights can be compared directly.
 */
#include "ZarnKitUI/ZarnSparklineGeometry.h"

#include <algorithm>

namespace zarn {

std::vector<ZarnSparklineGeometry::Point> ZarnSparklineGeometry::points(const std::vector<double>& samples,
                                                                        double scale, double width, double height) {
  std::vector<Point> out;
  // Guards the division by last: a single sample would make it 0.
  if (samples.size() < 2) return out;
  const double last = static_cast<double>(samples.size() - 1);
  out.reserve(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    double share = samples[k] / scale;
    // A non-number sample lies on the floor like a zero one.
    if (!(share > 0)) share = 0;
    share = std::min(share, 1.0);
    // At height 100 a share of 1 gives y = 3, 0.5 gives 100 - 48.5 = 51.5, and 0 gives 98.5, the
    // floor kept by bottomInset.
    out.push_back({static_cast<double>(k) * width / last, height - std::max(bottomInset, (height - topInset) * share)});
  }
  return out;
}

ZarnSparklineGeometry ZarnSparklineGeometry::layout(const std::vector<double>& downloadSamples,
                                                    const std::vector<double>& uploadSamples, double width,
                                                    double height) {
  ZarnSparklineGeometry g;
  for (const auto* series : {&downloadSamples, &uploadSamples})
    for (double v : *series)
      if (v > g.scale) g.scale = v;
  g.midlineY = height / 2;
  g.upload = points(uploadSamples, g.scale, width, height);
  g.download = points(downloadSamples, g.scale, width, height);
  return g;
}

}  // namespace zarn
