#pragma once

#include <vector>

namespace zarn {

// The two speed histories on one scale: a dashed midline, then the upload and the
// download series (the download drawn last, on top).
struct ZarnSparklineGeometry {
  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  static constexpr double minimumScale = 1024;
  static constexpr double bottomInset = 1.5;
  static constexpr double topInset = 3;
  static constexpr double lineWidth = 1.6;
  static constexpr double midlineWidth = 0.75;
  static constexpr double dash = 3;
  static constexpr double downloadAreaOpacity = 0.22;
  static constexpr double uploadAreaOpacity = 0.14;
  static constexpr double areaBottomOpacity = 0.01;

  double scale = minimumScale;
  double midlineY = 0;
  // Empty for a series of fewer than two samples (drawn as nothing).
  std::vector<Point> upload;
  std::vector<Point> download;

  static ZarnSparklineGeometry layout(const std::vector<double>& downloadSamples,
                                      const std::vector<double>& uploadSamples, double width, double height);
  // The points of one series against `scale`; none for fewer than two samples.
  static std::vector<Point> points(const std::vector<double>& samples, double scale, double width, double height);
};

}  // namespace zarn
