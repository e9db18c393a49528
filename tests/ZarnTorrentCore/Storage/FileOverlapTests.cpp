#include <gtest/gtest.h>

#include "ZarnTorrentCore/Storage/FileOverlap.h"

namespace zarn {
namespace {

using Paths = std::vector<std::filesystem::path>;

// One index over several torrents answers which of them a new one clashes with: the
// same file, a file where one of them needs a folder, or a folder where one of them
// has a file; paths are compared after normalising.
TEST(FileOverlap, AClashNamesTheTorrentWhosePathsItMeets) {
  FileOverlap index;
  index.add({"/d/movie/a.mkv", "/d/movie/extras/b.mkv"}, "movie");
  index.add({"/d/notes.txt"}, "notes");
  index.add({"/d/album/01.flac"}, "album");

  struct Case {
    const char* name;
    Paths paths;
    std::optional<std::string> owner;
    std::string file;
  };
  const Case cases[] = {
      {"the same file", {"/d/other/x", "/d/notes.txt"}, "notes", "/d/notes.txt"},
      {"the same file, spelt otherwise", {"/d/album/./../album/01.flac"}, "album", "/d/album/01.flac"},
      {"a file where a torrent has a folder", {"/d/movie/extras"}, "movie", "/d/movie/extras"},
      {"a folder where a torrent has a file", {"/d/notes.txt/inner/c"}, "notes", "/d/notes.txt/inner/c"},
      {"a folder shared with a torrent is no clash", {"/d/movie/c.mkv", "/d/album/02.flac"}, std::nullopt, ""},
      {"a prefix of a name is not its folder", {"/d/movie2/a.mkv", "/d/notes.txt2"}, std::nullopt, ""},
      {"nothing", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clash = index.firstClashWithOwner(c.paths);
    ASSERT_EQ(clash.has_value(), c.owner.has_value());
    if (!clash) continue;
    EXPECT_EQ(clash->owner, *c.owner);
    EXPECT_EQ(clash->file, std::filesystem::path(c.file));
    EXPECT_EQ(index.firstClash(c.paths), std::filesystem::path(c.file));
  }
}

// A folder first added by one torrent keeps naming it when another adds files below it.
TEST(FileOverlap, AFolderSharedByTwoTorrentsNamesTheFirst) {
  FileOverlap index;
  index.add({"/d/shared/a"}, "first");
  index.add({"/d/shared/b", "/d/shared/deep/c"}, "second");
  EXPECT_EQ(index.firstClashWithOwner({"/d/shared"})->owner, "first");
  EXPECT_EQ(index.firstClashWithOwner({"/d/shared/deep"})->owner, "second");
  EXPECT_EQ(index.firstClashWithOwner({"/d/shared/deep/c/d"})->owner, "second");
}

}  // namespace
}  // namespace zarn
