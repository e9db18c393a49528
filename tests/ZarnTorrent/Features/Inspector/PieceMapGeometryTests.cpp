// The piece map's grid, as numbers.
#include <gtest/gtest.h>

#include <vector>

#include "ZarnTorrent/Features/Inspector/PieceMapGeometry.h"

namespace zarn {
namespace {

std::vector<PieceCellState> cellsOf(std::size_t n, PieceCellState state = PieceCellState::missing) {
  return std::vector<PieceCellState>(n, state);
}

struct GridCase {
  const char* name;
  std::size_t cells;
  double width;
  double height;
  int columns;
  double cellWidth;
  int rows;
  double cellHeight;
  std::size_t drawn;
};

class PieceMapGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(PieceMapGrid, ColumnsRowsAndCut) {
  const auto& c = GetParam();
  const auto g = PieceMapGeometry::layout(cellsOf(c.cells), c.width, c.height);
  EXPECT_EQ(g.columns, c.columns);
  EXPECT_NEAR(g.cellWidth, c.cellWidth, 1e-9);
  EXPECT_EQ(g.rows, c.rows);
  EXPECT_NEAR(g.cellHeight, c.cellHeight, 1e-9);
  EXPECT_EQ(g.cells.size(), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PieceMapGrid,
    ::testing::Values(
        // 25 columns of (250 − 48) / 25.
        GridCase{"w250", 50, 250, 66, 25, 202.0 / 25, 2, 10, 50},
        // The cap: 30 columns of (400 − 58) / 30.
        GridCase{"w400", 30, 400, 66, 30, 342.0 / 30, 1, 10, 30},
        // The floor: 10 columns of (60 − 18) / 10.
        GridCase{"w60", 10, 60, 66, 10, 4.2, 1, 10, 10},
        // 300 cells in 300 × 50: 10 rows of 3.2 raised to 4, so 8 rows (240 cells) fit.
        GridCase{"cut", 300, 300, 50, 30, 242.0 / 30, 10, 4, 240},
        // One cell: one row, its height min(H, 10) raised to at least 4.
        GridCase{"oneTall", 1, 200, 66, 20, 162.0 / 20, 1, 10, 1},
        GridCase{"oneShort", 1, 200, 7, 20, 162.0 / 20, 1, 7, 1},
        GridCase{"oneTiny", 1, 200, 2, 20, 162.0 / 20, 1, 4, 0},
        // Below 48 points the cells keep 3 points and run past the edge.
        GridCase{"narrow", 10, 20, 10, 10, 3, 1, 10, 10},
        // Truncated, not rounded: 259 / 10 gives 25.
        GridCase{"truncate", 25, 259, 66, 25, (259.0 - 48) / 25, 1, 10, 25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceMapGeometryTest, EmptyDrawsNothing) {
  const auto g = PieceMapGeometry::layout({}, 300, 66);
  EXPECT_TRUE(g.cells.empty());
  EXPECT_EQ(g.columns, 0);
}

TEST(PieceMapGeometryTest, CellsRunAlongRowsTwoPointsApart) {
  const auto g = PieceMapGeometry::layout(cellsOf(31), 300, 66);
  ASSERT_EQ(g.cells.size(), 31u);
  EXPECT_DOUBLE_EQ(g.cells[0].x, 0);
  EXPECT_DOUBLE_EQ(g.cells[1].x, g.cellWidth + 2);
  EXPECT_DOUBLE_EQ(g.cells[29].x, 29 * (g.cellWidth + 2));
  EXPECT_DOUBLE_EQ(g.cells[30].x, 0);
  EXPECT_DOUBLE_EQ(g.cells[30].y, g.cellHeight + 2);
  // The last drawn row ends within a point of the bottom.
  const auto cut = PieceMapGeometry::layout(cellsOf(300), 300, 50);
  EXPECT_LE(cut.cells.back().y + cut.cellHeight, 51.0);
  EXPECT_DOUBLE_EQ(cut.cells.back().y, 7 * 6.0);
}

TEST(PieceMapGeometryTest, StatesKeptAndFilledMissingFirstVerifiedLast) {
  const std::vector<PieceCellState> states = {PieceCellState::verified, PieceCellState::active,
                                              PieceCellState::skipped, PieceCellState::missing};
  const auto g = PieceMapGeometry::layout(states, 100, 20);
  ASSERT_EQ(g.cells.size(), 4u);
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(g.cells[i].state, states[i]);
  EXPECT_EQ(PieceMapGeometry::fillOrder,
            (std::array{PieceCellState::missing, PieceCellState::skipped, PieceCellState::active,
                        PieceCellState::verified}));
}

}  // namespace
}  // namespace zarn
