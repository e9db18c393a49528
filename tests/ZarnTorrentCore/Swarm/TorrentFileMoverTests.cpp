// The file mover's copy rules on their own: paths compared as folders, and an
// exclusive copy that never replaces, never follows a link and drops set-id bits.

#include "ZarnTorrentCore/Swarm/TorrentFileMover.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(TorrentFileMover, PathsAreComparedAsFolders) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/x/b", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TorrentFileMover::isWithin(c.path, c.folder), c.within) << c.path;

  EXPECT_EQ(TorrentFileMover::standardizedPath("/a/./b/../c/"), fs::path("/a/c"));
  EXPECT_EQ(TorrentFileMover::standardizedPath("/"), fs::path("/"));
  EXPECT_TRUE(TorrentFileMover::standardizedPath("relative").is_absolute());

  auto multi = test::makeSampleTorrent("Album", {{{"one.bin"}, 10}, {{"two.bin"}, 10}}, 16384);
  EXPECT_EQ(TorrentFileMover::torrentFolder(*multi.metainfo, "/save/"), fs::path("/save/Album"));
  auto single = test::makeSampleTorrent("file.bin", {{{"file.bin"}, 10}}, 16384, false);
  EXPECT_FALSE(TorrentFileMover::torrentFolder(*single.metainfo, "/save"));
}

TEST(TorrentFileMover, ExclusiveCopyAndMove) {
  test::TempDir dir;
  const auto source = dir / "source.bin";
  std::ofstream(source, std::ios::binary) << "payload";
  ASSERT_EQ(::chmod(source.c_str(), 04751), 0);

  // The copy keeps the permission bits, never the set-id ones.
  TorrentFileMover::copyFileExclusive(source, dir / "copy.bin");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "copy.bin").c_str(), &info), 0);
  const auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 07777, 0751u & ~mask);
  EXPECT_EQ(fs::file_size(dir / "copy.bin"), 7u);

  // Nothing is replaced: neither by a copy nor by a move.
  std::ofstream(dir / "theirs.bin") << "theirs";
  EXPECT_THROW(TorrentFileMover::copyFileExclusive(source, dir / "theirs.bin"), std::system_error);
  EXPECT_THROW(TorrentFileMover::moveFileExclusive(source, dir / "theirs.bin"), TorrentError);
  EXPECT_EQ(fs::file_size(dir / "theirs.bin"), 6u);
  EXPECT_TRUE(fs::exists(source));

  // A link is not followed, and a folder is no regular file.
  fs::create_symlink(source, dir / "link.bin");
  EXPECT_THROW(TorrentFileMover::copyFileExclusive(dir / "link.bin", dir / "via-link.bin"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "via-link.bin"));
  fs::create_directory(dir / "folder");
  EXPECT_THROW(TorrentFileMover::copyFileExclusive(dir / "folder", dir / "from-folder"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "from-folder"));

  TorrentFileMover::moveFileExclusive(source, dir / "moved.bin");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(fs::file_size(dir / "moved.bin"), 7u);
}

}  // namespace
}  // namespace zarn
