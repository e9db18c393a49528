#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarn {

// The steps that turn one list of row keys into another without a reset: removals,
// then moves, then insertions, each in the coordinates the list has when the step
// runs (the way a list model announces them). Keys are unique within each list.
struct KeyedListDiff {
  struct Range {
    std::size_t first = 0;
    std::size_t count = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // Moves the row at `from` so that it lands before the row now at `before`
  // (`before` counts positions before the move, as a list model's move does).
  struct Move {
    std::size_t from = 0;
    std::size_t before = 0;
    friend bool operator==(const Move&, const Move&) = default;
  };

  std::vector<Range> removals;   // from the back, so earlier ranges keep their positions
  std::vector<Move> moves;       // as few as keep the longest run of rows in order
  std::vector<Range> insertions;  // from the front, at their final positions

  [[nodiscard]] bool empty() const { return removals.empty() && moves.empty() && insertions.empty(); }

  static KeyedListDiff plan(const std::vector<std::string>& before, const std::vector<std::string>& after);

  // Applies the steps to `keys` (for checks and for callers that mirror a list).
  template <typename List, typename MakeRow>
  static void apply(const KeyedListDiff& diff, List& rows, MakeRow makeRow);
};

template <typename List, typename MakeRow>
void KeyedListDiff::apply(const KeyedListDiff& diff, List& rows, MakeRow makeRow) {
  for (const auto& range : diff.removals) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(range.first),
               rows.begin() + static_cast<std::ptrdiff_t>(range.first + range.count));
  }
  for (const auto& move : diff.moves) {
    auto row = std::move(rows[move.from]);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(move.from));
    const auto at = move.before > move.from ? move.before - 1 : move.before;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  }
  for (const auto& range : diff.insertions) {
    for (std::size_t i = 0; i < range.count; ++i) {
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(range.first + i), makeRow(range.first + i));
    }
  }
}

}  // namespace zarn
