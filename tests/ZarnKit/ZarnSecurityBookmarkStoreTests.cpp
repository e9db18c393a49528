/*
 * Runs the bookmark store, the file-bookmark functions and path normalization against real folders
 * in temporary directories. The store tests build their stores through makeStore over one storage
 * key, so what one store saves, a second store on that key can read. Saved entries and active
 * accesses are separate state: savedPaths shows the first and activePaths the second, and an
 * access starts only for a folder saved earlier. A folder has to exist when it is saved, though
 * its entry stays after the folder is gone.
 */
#include "ZarnKit/System/ZarnSecurityBookmarkStore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/FileBookmark.h"
#include "ZarnKit/System/ZarnProcessRunner.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

class BookmarkStoreTest : public ::testing::Test {
 protected:
  ZarnSecurityBookmarkStore makeStore() {
    return ZarnSecurityBookmarkStore(ZarnSecurityBookmarkStore::kStorageKey, ZarnUserDefaults::standard());
  }
  std::filesystem::path folder(const std::string& name) {
    auto p = home.path() / name;
    std::filesystem::create_directories(p);
    return p;
  }
  // Moves with the real tool, as a user or another program would.
  static void mv(const std::filesystem::path& from, const std::filesystem::path& to) {
    // ASSERT_EQ returns from this helper only, so after a failed move the calling test still goes
    // on.
    ASSERT_EQ(ZarnProcessRunner::run("/bin/mv", {from.string(), to.string()}).exitCode, 0);
  }
  // While this lives, "~" stands for its path, so "~/Videos" and home.path() / "Videos" are the
  // same key.
  test::TempHome home;
};

TEST_F(BookmarkStoreTest, KeysByNormalizedPath) {
  auto store = makeStore();
  EXPECT_TRUE(store.savedPaths().empty());
  auto music = folder("Music");
  folder("Videos");
  // The "." drops out, ".." cancels the first "Videos" and the trailing slash goes, which leaves
  // <home>/Videos as the key.
  store.saveBookmark(home.path() / "Videos" / "." / ".." / "Videos" / "");
  store.saveBookmark(music);
  // Videos was saved first but comes second: the list is ordered by path, not by time of saving.
  EXPECT_EQ(store.savedPaths(), (std::vector<std::string>{music.string(), (home.path() / "Videos").string()}));
  EXPECT_TRUE(store.hasBookmark("~/Videos"));
  EXPECT_TRUE(store.hasBookmark("~/Music/"));
  EXPECT_FALSE(store.hasBookmark("~/Pictures"));
  EXPECT_THROW(store.saveBookmark(home.path() / "missing"), std::system_error);

  store.removeBookmark("~/Videos");
  EXPECT_EQ(store.savedPaths(), std::vector<std::string>{music.string()});
  // Another store on the same key sees the same map.
  EXPECT_TRUE(makeStore().hasBookmark(music.string()));
}

TEST_F(BookmarkStoreTest, StartsEachAccessOnceAndStopsIt) {
  auto store = makeStore();
  auto a = folder("a");
  store.saveBookmark(a);
  EXPECT_EQ(store.startAccessing("~/a"), a);
  EXPECT_EQ(store.startAccessing(a.string() + "/"), a);
  EXPECT_EQ(store.activePaths(), std::vector<std::string>{a.string()});
  // A path without a bookmark gives nullopt, and stopping a path that is not active does nothing.
  EXPECT_EQ(store.startAccessing("~/never-saved"), std::nullopt);
  store.stopAccessing("~/not-active");
  store.stopAccessing("~/a");
  EXPECT_TRUE(store.activePaths().empty());

  auto b = folder("b");
  auto gone = folder("gone");
  store.saveBookmark(b);
  store.saveBookmark(gone);
  std::filesystem::remove(gone);
  EXPECT_EQ(store.startAccessing("~/a"), a);
  // Bookmarks that no longer resolve are left out; active ones are not started twice.
  EXPECT_EQ(store.startAccessingAllSavedBookmarks(), (std::vector<std::filesystem::path>{a, b}));
  EXPECT_EQ(store.activePaths(), (std::vector<std::string>{a.string(), b.string()}));
  // Removing a bookmark also ends its running access, so b leaves both lists.
  store.removeBookmark("~/b");
  EXPECT_EQ(store.activePaths(), std::vector<std::string>{a.string()});
  store.stopAccessingAll();
  EXPECT_TRUE(store.activePaths().empty());
  // Stopping access keeps the saved entries, and gone keeps its entry even though it failed to
  // resolve.
  EXPECT_EQ(store.savedPaths(), (std::vector<std::string>{a.string(), gone.string()}));
}

TEST_F(BookmarkStoreTest, NoticesAMoveAndRenewsTheBookmark) {
  auto store = makeStore();
  auto before = folder("Downloads");
  std::ofstream(before / "file") << "x";
  store.saveBookmark(before);
  auto after = home.path() / "Torrents";
  mv(before, after);

  // Nothing is left at the old path, so the answer has to come from the item itself, found under
  // its new name in the same parent folder.
  EXPECT_EQ(store.resolveBookmark(before.string()), after);
  // The renewed bookmark stands beside the old entry.
  EXPECT_EQ(store.savedPaths(), (std::vector<std::string>{before.string(), after.string()}));
  EXPECT_EQ(store.resolveBookmark(after.string()), after);

  // Moved out of its folder: nothing to find it by.
  auto elsewhere = folder("elsewhere") / "Torrents";
  mv(after, elsewhere);
  EXPECT_EQ(store.resolveBookmark(after.string()), std::nullopt);
  // Two entries are saved by now, for the old and the renewed path, and neither resolves.
  EXPECT_EQ(store.resolveAllBookmarks(), std::vector<std::filesystem::path>{});
}

TEST(FileBookmark, ReportsStaleness) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "item");
  // The same data is resolved at each step below and never renewed, so it goes on describing the
  // item as it was here.
  auto data = makeFileBookmark(dir / "item");

  auto same = resolveFileBookmark(data);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->path, dir / "item");
  EXPECT_FALSE(same->isStale);

  std::filesystem::rename(dir / "item", dir / "renamed");
  auto renamed = resolveFileBookmark(data);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->path, dir / "renamed");
  EXPECT_TRUE(renamed->isStale);

  // Another item took the old place (made while the first still existed, so
  // it cannot have been given the same inode).
  std::filesystem::create_directories(dir / "fresh");
  std::filesystem::remove(dir / "renamed");
  std::filesystem::rename(dir / "fresh", dir / "item");
  // With the first item gone, whatever stands at the stored path is returned, but marked stale
  // because it is not the same item.
  auto replaced = resolveFileBookmark(data);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->path, dir / "item");
  EXPECT_TRUE(replaced->isStale);

  std::filesystem::remove(dir / "item");
  EXPECT_EQ(resolveFileBookmark(data), std::nullopt);
  // In order: empty text, text that is not JSON, an array, a relative path, and an object without
  // device and inode.
  for (std::string bad : {"", "not json", "[]", "{\"path\":\"relative\",\"device\":1,\"inode\":2}", "{\"path\":\"/\"}"}) {
    EXPECT_EQ(resolveFileBookmark(asBytes(bad)), std::nullopt) << bad;
  }
}

TEST_F(BookmarkStoreTest, AStoredValueOfTheWrongShapeReadsAsEmpty) {
  auto defaults = ZarnUserDefaults::standard();
  auto a = folder("a");
  // The three wrong shapes are plain text instead of a map, a number as an entry's value, and text
  // that does not decode.
  for (Json wrong : {Json("text"), Json{{a.string(), 5}}, Json{{a.string(), "%%% not base64"}}}) {
    defaults.set(ZarnSecurityBookmarkStore::kStorageKey, wrong);
    auto store = makeStore();
    EXPECT_TRUE(store.savedPaths().empty()) << wrong.dump();
    auto b = folder("b");
    // Saving over a wrong value replaces it whole, so b ends up as the only entry.
    store.saveBookmark(b);
    EXPECT_EQ(store.savedPaths(), std::vector<std::string>{b.string()});
  }
}

TEST(ZarnSecurityBookmarkStore, ScopedAccessRunsTheOperationAndPassesItsFailure) {
  EXPECT_EQ(ZarnSecurityBookmarkStore::withScopedAccess("/nonexistent", [] { return 7; }), 7);
  EXPECT_THROW(ZarnSecurityBookmarkStore::withScopedAccess("/", []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(NormalizedPath, Forms) {
  test::TempHome home;
  auto H = home.path().string();
  auto cwd = std::filesystem::current_path().string();
  // "/.." stays at the root, and "~x" is an ordinary relative name: only "~" alone or before a
  // slash means the home folder.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/", "/"},        {"/..", "/"},
      {"~", H},          {"~/x/", H + "/x"},      {"~x", cwd + "/~x"}, {"rel/y", cwd + "/rel/y"},
      {"//a//b", "/a/b"},
  };
  for (auto& [input, expected] : cases) EXPECT_EQ(paths::normalized(input), expected) << input;
}

}  // namespace
}  // namespace zarn
