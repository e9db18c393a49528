#include "ZarnKit/Platform/ZarnBinaryLocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

class PathOverride {
 public:
  explicit PathOverride(const char* value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    if (value) ::setenv("PATH", value, 1);
    else ::unsetenv("PATH");
  }
  ~PathOverride() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

std::filesystem::path makeTool(const std::filesystem::path& path, bool executable = true) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

const std::filesystem::path kFixed[] = {"/usr/local/bin", "/usr/bin", "/bin"};

TEST(ZarnBinaryLocator, SearchesResourcesExtrasFixedFoldersThenPath) {
  test::TempDir dir;
  auto onPath = makeTool(dir / "path" / "zarn-tool");
  PathOverride path((dir / "path").c_str());
  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-tool"), onPath);

  auto extra = makeTool(dir / "extra" / "zarn-tool");
  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-tool", std::nullopt, {dir / "extra"}), extra);

  auto plain = makeTool(dir / "res" / "zarn-tool");
  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-tool", dir / "res", {dir / "extra"}), plain);
  auto inBin = makeTool(dir / "res" / "bin" / "zarn-tool");
  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-tool", dir / "res", {dir / "extra"}), inBin);

  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-no-such-tool", dir / "res", {dir / "extra"}), std::nullopt);
  EXPECT_EQ(ZarnBinaryLocator::locate("", dir / "res"), std::nullopt);
}

TEST(ZarnBinaryLocator, PassesOverFilesThatCannotRun) {
  test::TempDir dir;
  makeTool(dir / "a" / "zarn-tool", false);
  std::filesystem::create_directories(dir / "b" / "zarn-tool");  // a folder is not a tool
  auto good = makeTool(dir / "c" / "zarn-tool");
  PathOverride path(nullptr);
  EXPECT_EQ(ZarnBinaryLocator::locate("zarn-tool", std::nullopt, {dir / "a", dir / "b", dir / "c"}), good);
}

TEST(ZarnBinaryLocator, CandidateOrder) {
  struct Case {
    const char* path;
    std::vector<std::filesystem::path> fromPath;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"/p1", {"/p1/t"}},
      // Empty and relative pieces would search the current folder.
      {":/p1::/p2:", {"/p1/t", "/p2/t"}},
      {".:bin:/p1:./x", {"/p1/t"}},
      {"/p1:/p1", {"/p1/t", "/p1/t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(unset)");
    PathOverride path(c.path);
    std::vector<std::filesystem::path> expected = {"/res/bin/t", "/res/t", "rel/t", "/x/t"};
    for (auto& f : kFixed) expected.push_back(f / "t");
    expected.insert(expected.end(), c.fromPath.begin(), c.fromPath.end());
    EXPECT_EQ(ZarnBinaryLocator::candidates("t", std::filesystem::path("/res"), {"rel", "/x"}), expected);
  }
}

}  // namespace
}  // namespace zarn
