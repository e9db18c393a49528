/*
 * Runs a keyed list through repeated passes and checks which entries survive, which must be read
 * again and who owns the storage afterwards. The refresh helper plays one whole pass: it asks for
 * the listed keys in order, notes the slots of those that need reading, finishes, and then patches
 * those slots. Entries carry the round they were read in and a copy count, so a test can tell a
 * kept entry from a fresh one and a move from a copy. A second owner of the shared list stands for
 * a reader during the pass.
 */
#include "ZarnTorrentCore/Engine/KeptList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zarn {
namespace keptlisttest {

// An entry that counts how often it was copied on its way to where it is.
struct Counted {
  std::string value;
  int copies = 0;

  Counted() = default;
  explicit Counted(std::string v) : value(std::move(v)) {}
  // A copy is one higher than its source, while the defaulted moves carry the count over
  // unchanged. An entry still at 0 has therefore been moved at most, however often its slot
  // changed.
  Counted(const Counted& other) : value(other.value), copies(other.copies + 1) {}
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted& other) {
    value = other.value;
    copies = other.copies + 1;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

struct Refreshed {
  bool aligned = false;
  std::vector<std::string> fresh;
};

// One pass as the engine makes it: keys in `gone` have no session and are not listed,
// keys in `changed` are read again; each fresh entry is its key tagged with `round`.
Refreshed refresh(KeptList<Counted>& list, const std::vector<std::string>& order, const std::set<std::string>& gone,
                  const std::set<std::string>& changed, const std::string& round, bool patchable = true) {
  auto pass = list.pass(order, [&](const std::string& key) { return !gone.contains(key); }, patchable);
  std::vector<std::pair<std::size_t, std::string>> fresh;
  for (const auto& key : order) {
    if (gone.contains(key)) continue;
    // The slot is taken right after next refuses the key, because it belongs to the key just asked
    // for. Keys in gone are skipped first, so slots count listed keys: with b gone from a, b, c,
    // the key c has slot 1.
    if (!pass.next(key, !changed.contains(key))) fresh.emplace_back(pass.slot(), key);
  }
  pass.finish();
  Refreshed refreshed{pass.aligned(), {}};
  for (auto& [slot, key] : fresh) {
    // The right side is a temporary, so this is a move assignment and the fresh entry's count is
    // back to 0. Patching comes after finish, so the noted slots must be valid in the finished
    // list.
    list.patch(slot) = Counted(key + round);
    refreshed.fresh.push_back(key);
  }
  return refreshed;
}

struct OrderCase {
  const char* name;
  std::vector<std::string> first;
  std::vector<std::string> then;
  std::set<std::string> gone;
  std::set<std::string> changed;
  // A reader (a save in flight) holds the first list during the second pass.
  bool held;
  bool aligned;
  std::vector<std::string> fresh;
};

TEST(KeptList, BringsTheEntriesToEachNewOrder) {
  const std::vector<OrderCase> cases = {
      {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, {}, {}, false, true, {}},
      {"unchanged, one read again", {"a", "b", "c"}, {"a", "b", "c"}, {}, {"b"}, false, true, {"b"}},
      {"reordered", {"a", "b", "c"}, {"c", "a", "b"}, {}, {}, false, false, {}},
      {"reordered, one read again", {"a", "b", "c"}, {"b", "a", "c"}, {}, {"a"}, false, false, {"a"}},
      {"a key gone from the order", {"a", "b", "c"}, {"a", "c"}, {}, {}, false, false, {}},
      {"a key without its session", {"a", "b", "c"}, {"a", "b", "c"}, {"b"}, {}, false, false, {}},
      {"a key added", {"a", "b"}, {"a", "x", "b"}, {}, {}, false, false, {"x"}},
      {"a key added at the end", {"a", "b"}, {"a", "b", "x"}, {}, {}, false, false, {"x"}},
      {"all gone", {"a", "b"}, {}, {}, {}, false, false, {}},
      {"a shared list reordered", {"a", "b", "c"}, {"c", "b", "a"}, {}, {}, true, false, {}},
      {"a shared list patched", {"a", "b"}, {"a", "b"}, {}, {"b"}, true, true, {"b"}},
      {"a shared list unchanged", {"a", "b"}, {"a", "b"}, {}, {}, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptList<Counted> list;
    // Nothing is kept yet, so the first pass reads the whole order and leaves values such as a@1.
    const auto first = refresh(list, c.first, {}, {}, "@1");
    EXPECT_FALSE(first.aligned);
    EXPECT_EQ(first.fresh, c.first);

    // A second owner from here to the end of the case; without it the pass may change the list in
    // place.
    const auto held = c.held ? list.shared() : nullptr;
    const auto second = refresh(list, c.then, c.gone, c.changed, "@2");
    EXPECT_EQ(second.aligned, c.aligned);
    EXPECT_EQ(second.fresh, c.fresh);

    std::vector<std::string> listed;
    for (const auto& key : c.then) {
      if (!c.gone.contains(key)) listed.push_back(key);
    }
    // The loop below indexes entries by listed slot, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(list.keys(), listed);
    ASSERT_EQ(list.entries().size(), listed.size());
    // A kept entry was copied only when a reader held the list and it changed at all.
    const bool copied = c.held && (!c.aligned || !c.fresh.empty());
    for (std::size_t slot = 0; slot < listed.size(); ++slot) {
      const auto& key = listed[slot];
      const bool fresh = std::find(c.fresh.begin(), c.fresh.end(), key) != c.fresh.end();
      // The round tells where the value came from: "reordered, one read again" ends as b@1, a@2,
      // c@1.
      EXPECT_EQ(list.entries()[slot].value, key + (fresh ? "@2" : "@1")) << key;
      // In "a shared list patched", a is kept and copied once, while b is replaced by a fresh
      // entry and has count 0.
      EXPECT_EQ(list.entries()[slot].copies, !fresh && copied ? 1 : 0) << key;
    }
    if (held) {
      // The reader's list is as it was, whatever the pass did.
      ASSERT_EQ(held->size(), c.first.size());
      for (std::size_t slot = 0; slot < c.first.size(); ++slot) EXPECT_EQ((*held)[slot].value, c.first[slot] + "@1");
      // An unchanged pass leaves the reader and the list on one object; a copied list must be a
      // different object.
      EXPECT_EQ(held.get() == list.shared().get(), !copied);
    }
  }
}

TEST(KeptList, RebuildsOnTheFirstPassAndWhenNotPatchable) {
  KeptList<Counted> list;
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(list.shared(), nullptr);
  // Even an empty order starts a list.
  EXPECT_FALSE(refresh(list, {}, {}, {}, "@1").aligned);
  ASSERT_NE(list.shared(), nullptr);
  // A list that is empty but started counts as aligned, unlike the null list above.
  EXPECT_TRUE(refresh(list, {}, {}, {}, "@1").aligned);

  refresh(list, {"a", "b"}, {}, {}, "@1");
  // Holding the old list keeps its address in use, so the comparison below cannot match through a
  // reused address.
  const auto before = list.shared();
  // The order is the same, yet patchable is false, so the pass is not aligned and the list object
  // is replaced. The entries are still kept: their values stay at @1 although this round is @2.
  const auto rebuilt = refresh(list, {"a", "b"}, {}, {}, "@2", false);
  EXPECT_FALSE(rebuilt.aligned);
  EXPECT_TRUE(rebuilt.fresh.empty());
  EXPECT_NE(list.shared(), before);
  EXPECT_EQ(list.entries()[0].value, "a@1");
  EXPECT_EQ(list.entries()[1].value, "b@1");
}

TEST(KeptList, PlacedEntriesTakeTheirNewSlotsPatch) {
  KeptList<Counted> list;
  refresh(list, {"a", "b"}, {}, {}, "@1");
  auto pass = list.pass(std::vector<std::string>{"b", "a"}, [](const std::string&) { return true; });
  for (const std::string key : {"b", "a"}) {
    ASSERT_TRUE(pass.next(key, true));
    // Once next has accepted a key, its entry can be changed before finish, and slot is already
    // the new position: b moves from 1 to 0 and becomes b@1#0.
    pass.placed().value += "#" + std::to_string(pass.slot());
  }
  pass.finish();
  EXPECT_EQ(list.entries()[0].value, "b@1#0");
  EXPECT_EQ(list.entries()[1].value, "a@1#1");
}

}  // namespace keptlisttest
}  // namespace zarn
