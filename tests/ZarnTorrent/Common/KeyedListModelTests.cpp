// The one list model: every publish becomes removes, moves, inserts and the changed
// roles of the rows that stayed, never a reset, so a view keeps its rows.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ZarnKitUI/Models/KeyedListDiff.h"
#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn {
namespace {

std::vector<std::string> keys(std::string_view letters) {
  std::vector<std::string> out;
  // The count-and-character form of emplace_back builds a one-letter string, so "abc" gives the
  // keys "a", "b" and "c".
  for (char c : letters) out.emplace_back(1, c);
  return out;
}

struct DiffCase {
  // Each letter is one row's key and appears at most once per string, since a key has to name a
  // single row.
  std::string before;
  std::string after;
  std::size_t removals;  // ranges
  // Counts single rows, unlike the two range counts. In these cases it equals the kept rows minus
  // the longest run of them already in order: "badcfe" keeps six, three of which can stay put, so
  // three move.
  std::size_t moves;
  std::size_t insertions;  // ranges
};

TEST(KeyedListDiff, TurnsEveryListIntoTheNextWithFewSteps) {
  const DiffCase cases[] = {
      {"", "", 0, 0, 0},
      {"", "abc", 0, 0, 1},
      {"abc", "", 1, 0, 0},
      {"abc", "abc", 0, 0, 0},
      {"abcde", "ace", 2, 0, 0},
      {"abcde", "abxcdye", 0, 0, 2},
      {"abcde", "bcdea", 0, 1, 0},  // first to last: one move, not four
      {"abcde", "eabcd", 0, 1, 0},
      {"abcde", "edcba", 0, 4, 0},
      {"abcdef", "badcfe", 0, 3, 0},
      {"abcdef", "xfbeq", 2, 1, 2},
      {"ab", "ba", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    const auto before = keys(c.before), after = keys(c.after);
    // Traced for "abcdef" to "xfbeq": "a" and "cd" go as two ranges, leaving "bef"; "f" moves to
    // the front as the one move; "x" and "q" are not adjacent, so they come as two insertions.
    const auto diff = KeyedListDiff::plan(before, after);
    EXPECT_EQ(diff.removals.size(), c.removals);
    EXPECT_EQ(diff.moves.size(), c.moves);
    EXPECT_EQ(diff.insertions.size(), c.insertions);
    auto rows = before;
    // The callback receives an index into the new list, not into the half-changed rows, so it can
    // fetch an inserted row directly from after.
    KeyedListDiff::apply(diff, rows, [&](std::size_t at) { return after[at]; });
    // The counts alone would accept a plan with the right number of steps in the wrong places;
    // only this comparison proves the result.
    EXPECT_EQ(rows, after);
  }
}

TEST(KeyedListDiff, ShufflesOfManyRowsLandInOrder) {
  std::vector<std::string> before;
  for (int i = 0; i < 300; ++i) before.push_back(std::to_string(i));
  // A fixed seed repeats the same shuffles on every run, so a failing round can be reproduced.
  // Unsigned arithmetic wraps, which keeps the generator well defined.
  std::uint32_t seed = 7;
  for (int round = 0; round < 40; ++round) {
    auto after = before;
    // Walks from the back and swaps only when the seed divides by five, so many rows keep their
    // order and the plan has to mix kept and moved rows. With i at 300 the partner index lies in 0
    // to 299, never past the end.
    for (std::size_t i = after.size(); i > 1; --i) {
      seed = seed * 1103515245u + 12345u;
      if (seed % 5 == 0) std::swap(after[i - 1], after[seed % i]);
    }
    // The predicate ignores the row and drops roughly one in seventeen. It captures seed by
    // reference, so the sequence carries on even if the algorithm copies the lambda.
    after.erase(std::remove_if(after.begin(), after.end(), [&](const std::string&) {
                  seed = seed * 1103515245u + 12345u;
                  return seed % 17 == 0;
                }),
                after.end());
    // The round number keeps this key unlike the numeric ones and those of earlier rounds, so keys
    // stay unique.
    after.push_back("new" + std::to_string(round));
    const auto diff = KeyedListDiff::plan(before, after);
    auto rows = before;
    KeyedListDiff::apply(diff, rows, [&](std::size_t at) { return after[at]; });
    // Stops at the first mismatch, because the next round starts from this round's list.
    ASSERT_EQ(rows, after);
    before = after;
  }
}

struct Item {
  // Counting starts at the model's first free role, which leaves the roles below it to the model
  // itself.
  enum Role { Name = KeyedListModel::FirstRowRole, Size };
  std::string id;
  QString name;
  int size = 0;
  static QHash<int, QByteArray> roleNames() { return {{Name, "name"}, {Size, "size"}}; }
  QVariant data(int role) const {
    switch (role) {
      case Name: return name;
      case Size: return size;
      default: return {};
    }
  }
  // Compares id, name and size, so a field added to Item takes part in equality without further
  // code.
  friend bool operator==(const Item&, const Item&) = default;
};

Item row(std::string id, QString name, int size) { return {std::move(id), std::move(name), size}; }

TEST(KeyedListModel, AnnouncesChangedRolesOnlyAndNeverResets) {
  KeyedRows<Item> model;
  // Checks the model's signals against its contents after each step and aborts the run on an
  // inconsistency.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy counts(&model, &KeyedListModel::countChanged);

  model.publish({row("a", "A", 1), row("b", "B", 2), row("c", "C", 3)});
  // Three adjacent new rows are announced as one range, hence one signal and not three.
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(counts.count(), 1);

  // The same rows again: nothing at all.
  model.publish({row("a", "A", 1), row("b", "B", 2), row("c", "C", 3)});
  // The sum is still the single insertion of the first publish.
  EXPECT_EQ(inserts.count() + changes.count() + moves.count() + removes.count(), 1);

  // One size changes, "c" moves to the front, "b" goes, "d" comes.
  model.publish({row("c", "C", 3), row("a", "A", 10), row("d", "D", 4)});
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removes.count(), 1);
  EXPECT_EQ(moves.count(), 1);
  // One from the first publish and one for "d"; the spies are not cleared in between.
  EXPECT_EQ(inserts.count(), 2);
  ASSERT_EQ(changes.count(), 1);
  const auto changed = changes.at(0);
  // "a" started at row 0 and is reported at row 1, its place behind "c", so a view has to read the
  // index against the new order.
  EXPECT_EQ(changed.at(0).toModelIndex().row(), 1);
  EXPECT_EQ(changed.at(2).value<QList<int>>(), QList<int>{model.role("size")});
  EXPECT_EQ(model.indexOf("c"), 0);
  EXPECT_EQ(model.valueAt(1, "size").toInt(), 10);
  // Item names no "id" role, so the model answers this one itself.
  EXPECT_EQ(model.valueAt(2, "id").toString(), "d");
  EXPECT_EQ(model.valueAt(2, "name").toString(), "D");
  EXPECT_EQ(model.count(), 3);
}

// Rows handed back as they were shown announce nothing; a field changed in them
// announces its own role only.
TEST(KeyedListModel, RowsHandedBackAnnounceOnlyWhatChanged) {
  KeyedRows<Item> model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  model.publish({row("a", "A", 1), row("b", "B", 2), row("c", "C", 3)});

  // auto makes a copy, so the edit to again[1] below leaves the model's own rows untouched until
  // they are published.
  auto again = model.rows();
  model.publish(again);
  EXPECT_EQ(changes.count(), 0);

  again[1].size = 20;
  model.publish(again);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
  EXPECT_EQ(changes.at(0).at(2).value<QList<int>>(), QList<int>{model.role("size")});
  EXPECT_EQ(model.valueAt(1, "size").toInt(), 20);

  model.publish({row("a", "A", 1), row("b", "B", 20), row("c", "C", 3)});
  model.publish(model.rows());
  // Still the one change from before: freshly built rows with equal fields count as unchanged, and
  // so do the model's own rows passed straight back in.
  EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace zarn
