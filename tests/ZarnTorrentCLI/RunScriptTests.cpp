// scripts/run and scripts/setup, run from a copy of the project's scripts with the
// package, service and build tools replaced by stand-ins that log their calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

class RunScriptTests : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "scripts");
    for (const char* script : {"run", "setup", "build-speed"})
      fs::copy_file(fs::path(ZARN_SOURCE_DIR) / "scripts" / script, root() / "scripts" / script);
    fs::create_directories(bin());
    // Every package reads as installed; the build tool configures by writing its
    // build file; the program says what it was given.
    stub("dpkg-query", "printf 'install ok installed'");
    stub("systemctl", "");
    stub("apt-get", "");
    stub("sudo", "");
    stub("cmake",
         "if [ \"$1\" = -S ]; then mkdir -p \"$4\" && : > \"$4/build.ninja\"; fi\n"
         "mkdir -p build/release/ZarnTorrentCLI\n"
         "printf '#!/bin/sh\\necho \"ran $*\"\\nexit 7\\n' > build/release/ZarnTorrentCLI/zarntorrent\n"
         "chmod +x build/release/ZarnTorrentCLI/zarntorrent");
  }

  fs::path root() const { return home_.path() / "project"; }
  fs::path bin() const { return home_.path() / "bin"; }

  // A stand-in that appends its name and arguments to the call log, then runs `body`.
  void stub(const std::string& name, const std::string& body) const {
    const auto file = bin() / name;
    std::ofstream(file) << "#!/bin/sh\necho \"" << name << " $*\" >> \"" << log().string() << "\"\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  fs::path log() const { return home_.path() / "calls.log"; }
  // The calls logged since the last look, one per line.
  std::vector<std::string> takeCalls() const {
    std::vector<std::string> calls;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    fs::remove(log());
    return calls;
  }
  static std::size_t countStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }

  ProgramResult runScript(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env", "-C", home_.path().string(), "PATH=" + bin().string() + ":/usr/bin:/bin",
                                  (root() / "scripts" / "run").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
  }

  TempDir home_;
};

TEST_F(RunScriptTests, SetupRunsOnlyWhenThePackageListChangedAndTouchesNoService) {
  auto first = runScript({"list", "--json"});
  EXPECT_EQ(first.exitCode, 7) << first.errors;
  EXPECT_EQ(first.output, "ran list --json\n");
  auto calls = takeCalls();
  EXPECT_GT(countStartingWith(calls, "dpkg-query "), 0u) << "a first run checks the packages";
  EXPECT_EQ(countStartingWith(calls, "cmake -S "), 1u);
  // The machine's own servers are none of the setup's business.
  EXPECT_EQ(countStartingWith(calls, "systemctl "), 0u);
  EXPECT_EQ(countStartingWith(calls, "apt-get "), 0u) << "nothing was missing";

  auto second = runScript({"status"});
  EXPECT_EQ(second.output, "ran status\n");
  calls = takeCalls();
  EXPECT_EQ(countStartingWith(calls, "dpkg-query "), 0u) << "nothing changed since the setup last ran";
  EXPECT_EQ(countStartingWith(calls, "cmake -S "), 0u) << "the build configures itself again when needed";
  EXPECT_EQ(countStartingWith(calls, "cmake --build "), 1u);

  // A changed package list is installed on the next command.
  std::ofstream(root() / "scripts" / "setup", std::ios::app) << "# one more package\n";
  EXPECT_EQ(runScript({"list"}).output, "ran list\n");
  calls = takeCalls();
  EXPECT_GT(countStartingWith(calls, "dpkg-query "), 0u);
  EXPECT_EQ(countStartingWith(calls, "systemctl "), 0u);
}

}  // namespace
}  // namespace zarn::test
