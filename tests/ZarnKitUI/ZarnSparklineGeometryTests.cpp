// The sparkline's points, as numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarnKitUI/ZarnSparklineGeometry.h"

namespace zarn {
namespace {

using Point = ZarnSparklineGeometry::Point;

TEST(ZarnSparklineGeometry, FewerThanTwoSamplesDrawOnlyTheMidline) {
  const auto none = ZarnSparklineGeometry::layout({}, {}, 100, 40);
  EXPECT_DOUBLE_EQ(none.scale, 1024);
  EXPECT_DOUBLE_EQ(none.midlineY, 20);
  EXPECT_TRUE(none.download.empty());
  EXPECT_TRUE(none.upload.empty());
  const auto one = ZarnSparklineGeometry::layout({5000}, {7}, 100, 40);
  EXPECT_TRUE(one.download.empty());
  EXPECT_TRUE(one.upload.empty());
  // A lone sample still sets the scale the other series is drawn on.
  EXPECT_DOUBLE_EQ(one.scale, 5000);
}

struct SeriesCase {
  const char* name;
  std::vector<double> download;
  std::vector<double> upload;
  double scale;
  std::vector<Point> downloadPoints;
  std::vector<Point> uploadPoints;
};

class SparklineSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(SparklineSeries, PointsOnTheSharedScale) {
  const auto& c = GetParam();
  // 100 × 40: the floor at 38.5, the peak at 3.
  const auto g = ZarnSparklineGeometry::layout(c.download, c.upload, 100, 40);
  EXPECT_DOUBLE_EQ(g.scale, c.scale);
  ASSERT_EQ(g.download.size(), c.downloadPoints.size());
  ASSERT_EQ(g.upload.size(), c.uploadPoints.size());
  for (std::size_t k = 0; k < g.download.size(); ++k) {
    EXPECT_NEAR(g.download[k].x, c.downloadPoints[k].x, 1e-9) << k;
    EXPECT_NEAR(g.download[k].y, c.downloadPoints[k].y, 1e-9) << k;
  }
  for (std::size_t k = 0; k < g.upload.size(); ++k) {
    EXPECT_NEAR(g.upload[k].x, c.uploadPoints[k].x, 1e-9) << k;
    EXPECT_NEAR(g.upload[k].y, c.uploadPoints[k].y, 1e-9) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SparklineSeries,
    ::testing::Values(
        // Zeros lie flat 1.5 above the bottom.
        SeriesCase{"zeros", {0, 0, 0}, {}, 1024, {{0, 38.5}, {50, 38.5}, {100, 38.5}}, {}},
        // Below 1024 everything is drawn against 1024.
        SeriesCase{"slow", {512, 1024}, {256, 0}, 1024, {{0, 40 - 37 * 0.5}, {100, 3}}, {{0, 40 - 37 * 0.25}, {100, 38.5}}},
        // The largest sample of both sits 3 below the top; the other series on its scale.
        SeriesCase{"shared",
                   {1000, 2000, 4000},
                   {8000, 2000},
                   8000,
                   {{0, 40 - 37 * 0.125}, {50, 40 - 37 * 0.25}, {100, 40 - 37 * 0.5}},
                   {{0, 3}, {100, 40 - 37 * 0.25}}},
        // Negative samples sit on the floor; each series spreads over the whole width.
        SeriesCase{"negative", {-50, 2048}, {1, 2, 3, 4, 5}, 2048, {{0, 38.5}, {100, 3}},
                   {{0, 38.5}, {25, 38.5}, {50, 38.5}, {75, 38.5}, {100, 38.5}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn
