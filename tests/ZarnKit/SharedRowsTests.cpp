/*
 * Checks a row container whose copies share their rows and separate one row at a time when it is
 * edited. The tests compare row addresses to tell sharing from copying, and values to show that a
 * change in one container does not reach another.
 */
#include "ZarnKit/Foundation/SharedRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarn {
namespace {

struct Row {
  std::string name;
  int value = 0;
  // Compares name and value, which lets containers be equal without sharing any row.
  friend bool operator==(const Row&, const Row&) = default;
};

std::vector<std::string> names(const SharedRows<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.name);
  return out;
}

TEST(SharedRows, CopiesShareRowsAndAnEditCopiesOnlyTheRowAnotherCopyHolds) {
  SharedRows<Row> writer = {{"a", 1}, {"b", 2}, {"c", 3}};
  // The address is the evidence: it stays the same only if the edit makes no copy.
  const Row* unshared = &writer[0];
  writer.edit(0).value = 10;  // held by nobody else: changed in place
  EXPECT_EQ(&writer[0], unshared);

  const auto reader = writer;  // a reader on another thread, say
  for (std::size_t i = 0; i < writer.size(); ++i) {
    EXPECT_EQ(&reader[i], &writer[i]) << i;
    EXPECT_TRUE(reader.sameRow(i, writer, i)) << i;
  }
  // Both containers hold row 1 now, so the writer gets its own copy before the change.
  writer.edit(1).value = 20;
  EXPECT_EQ(reader[1].value, 2);  // the reader's row is untouched
  EXPECT_EQ(writer[1].value, 20);
  EXPECT_FALSE(reader.sameRow(1, writer, 1));
  EXPECT_TRUE(reader.sameRow(0, writer, 0) && reader.sameRow(2, writer, 2));  // the others stay shared

  writer.set(2, {"c", 30});
  EXPECT_EQ(reader[2].value, 3);
  writer.push_back({"d", 4});
  EXPECT_EQ(reader.size(), 3u);
  EXPECT_EQ(names(writer), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SharedRows, SharingAndEqualityByValue) {
  const SharedRows<Row> source = {{"a", 1}, {"b", 2}};
  SharedRows<Row> patched = std::vector<Row>{{"a", 1}, {"x", 0}};
  EXPECT_NE(patched, source);
  // Replaces {"x", 0} with the source's own row {"b", 2}, not with a copy of it.
  patched.share(1, source, 1);
  EXPECT_EQ(&patched[1], &source[1]);
  EXPECT_EQ(patched, source);  // row 0 equal by value, row 1 the same row

  SharedRows<Row> built;
  // Tests before decrementing, so the unsigned index visits 1 and then 0 and the body never sees a
  // wrapped value.
  for (std::size_t i = source.size(); i-- > 0;) built.shareBack(source, i);
  EXPECT_EQ(names(built), (std::vector<std::string>{"b", "a"}));
  std::vector<std::string> reversed;
  for (auto it = built.rbegin(); it != built.rend(); ++it) reversed.push_back(it->name);
  EXPECT_EQ(reversed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::find_if(built.begin(), built.end(), [](const Row& r) { return r.name == "a"; }) - built.begin(), 1);

  SharedRows<Row> other;
  other.swap(built);
  EXPECT_TRUE(built.empty());
  EXPECT_EQ(other.size(), 2u);
  // With two rows, index 2 is the first one out of range.
  EXPECT_THROW((void)other.at(2), std::out_of_range);
}

}  // namespace
}  // namespace zarn
