// scripts/run and scripts/setup, run from a copy of the project's scripts with the
// package, service and build tools replaced by stand-ins that log their calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

class RunScriptTests : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "scripts");
    for (const char* script : {"run", "setup", "build-speed"})
      fs::copy_file(fs::path(::zarn::test::sourceDir()) / "scripts" / script, root() / "scripts" / script);
    fs::create_directories(bin());
    // Every package reads as installed; the build tool configures by writing its
    // build file; the program says what it was given.
    stub("dpkg-query", "printf 'install ok installed'");
    stub("systemctl", "");
    stub("apt-get", "");
    stub("sudo", "");
    // A build prints what buildOutput() holds and ends with buildStatus()'s code.
    stub("cmake",
         "if [ \"$1\" = -S ]; then mkdir -p \"$4\" && : > \"$4/build.ninja\"; fi\n"
         "mkdir -p build/release/ZarnTorrentCLI\n"
         "printf '#!/bin/sh\\necho \"ran $*\"\\nexit 7\\n' > build/release/ZarnTorrentCLI/zarntorrent\n"
         "chmod +x build/release/ZarnTorrentCLI/zarntorrent\n"
         "if [ \"$1\" = --build ]; then cat \"" + buildOutput().string() + "\" 2>/dev/null; "
         "exit \"$(cat \"" + buildStatus().string() + "\" 2>/dev/null || echo 0)\"; fi");
  }
  fs::path buildOutput() const { return home_.path() / "build-output"; }
  fs::path buildStatus() const { return home_.path() / "build-status"; }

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

  ProgramResult runScript(const std::vector<std::string>& args, const std::string& script = "run") const {
    std::vector<std::string> argv{"env", "-C", home_.path().string(), "PATH=" + bin().string() + ":/usr/bin:/bin",
                                  (root() / "scripts" / script).string()};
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

TEST_F(RunScriptTests, RunInstallsOnlyWhatTheProgramsNeedAndTheTestsAddTheirOwn) {
  // Nothing is installed: the install names every package of the set asked for.
  stub("dpkg-query", "exit 1");
  auto installed = [&] {
    std::vector<std::string> names;
    for (auto call : takeCalls()) {
      if (call.starts_with("sudo ")) call.erase(0, 5);  // as a user, through sudo
      if (!call.starts_with("apt-get ") || call.find(" install ") == std::string::npos) continue;
      std::istringstream words(call);
      for (std::string word; words >> word;) names.push_back(word);
    }
    return names;
  };
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_EQ(runScript({"status"}).output, "ran status\n");
  const auto forRun = installed();
  for (const char* needed : {"g++", "cmake", "qt6-declarative-dev", "qml6-module-qtquick-controls", "fonts-dejavu-core",
                             "adwaita-icon-theme", "mpv"})
    EXPECT_TRUE(has(forRun, needed)) << needed;
  for (const char* testOnly : {"chromium", "libgtest-dev", "xvfb", "opentracker", "nginx-light", "qbittorrent",
                               "python3-libtorrent", "libfuzzer-14-dev", "hyperfine", "linux-perf", "qml6-module-qttest"})
    EXPECT_FALSE(has(forRun, testOnly)) << testOnly;

  auto tests = runScript({"--tests", "--once"}, "setup");
  EXPECT_EQ(tests.exitCode, 0) << tests.errors;
  const auto forTests = installed();
  for (const char* needed : {"g++", "qt6-declarative-dev", "chromium", "libgtest-dev", "xvfb", "opentracker"})
    EXPECT_TRUE(has(forTests, needed)) << needed;
  EXPECT_EQ(countStartingWith(takeCalls(), "systemctl "), 0u);
}

TEST_F(RunScriptTests, TheBuildsOutputGoesToItsLogAndAFailureShowsItsPart) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::vector<std::string> onTerminal;   // in the script's standard error
    std::vector<std::string> onlyInLog;    // in build/release/build.log, not on the terminal
    bool programRan;
  };
  const std::vector<Case> cases{
      {"a build with warnings",
       "[1/2] Building CXX object a.o\nwarning: unused variable 'x'\n[2/2] Linking CXX executable zarntorrent\n", 0,
       {"building zarntorrent (output in build/release/build.log)\n"}, {"warning: unused variable", "Linking"}, true},
      {"nothing to build",
       "[0/1] Re-checking globbed directories...\nninja: no work to do.\n", 0, {}, {"Re-checking", "no work"}, true},
      {"a failed build", "[1/2] Building CXX object a.o\nFAILED: a.o\na.cpp:1:1: error: boom\n", 1,
       {"the build failed", "error: boom"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(buildOutput()) << c.output;
    std::ofstream(buildStatus()) << c.status;
    const auto result = runScript({"status"});
    EXPECT_EQ(result.output, c.programRan ? "ran status\n" : "");
    EXPECT_EQ(result.exitCode, c.programRan ? 7 : 1);
    if (c.onTerminal.empty()) {
      EXPECT_EQ(result.errors, "");
    }
    // One line says what is built; the compiler's lines stay out of the terminal.
    if (c.programRan && !c.onTerminal.empty()) {
      EXPECT_EQ(result.errors, c.onTerminal.front());
    }
    for (const auto& text : c.onTerminal) EXPECT_NE(result.errors.find(text), std::string::npos) << text;
    std::ifstream in(root() / "build/release/build.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& text : c.onlyInLog) {
      EXPECT_NE(log.find(text), std::string::npos) << text;
      EXPECT_EQ(result.errors.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace zarn::test
