/*
 * Runs a keyring test case in a child copy of the test program, on a session bus and keyring of
 * the child's own. underFreshKeyring builds the command line, runKeyringScenario starts it with
 * the scenario's name in the environment, and expectScenarioPassed judges the captured result.
 * secretTool passes on the caller's environment, so when called inside the child it talks to the
 * child's bus.
 */
#include "tests/support/KeyringScenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZarnKit/Platform/ZarnBinaryLocator.h"

namespace zarn::test {

using namespace std::chrono_literals;

namespace {
constexpr const char* kScenarioVariable = "ZARN_KEYRING_SCENARIO";
}

bool inKeyringScenario(const char* name) {
  const char* value = std::getenv(kScenarioVariable);
  return value && std::string(value) == name;
}

// Resolved here because /proc/self, read by the shell or dbus-run-session, would name that program
// instead.
std::string thisTestProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string toolPath(const std::string& name) {
  auto found = ZarnBinaryLocator::locate(name);
  return found ? found->string() : std::string();
}

bool haveKeyringTools() {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (toolPath(tool).empty()) return false;
  }
  return true;
}

// `argv` must not be empty: its first element becomes the executable. `extraEnv` is applied last,
// so it can override the variables set here.
SubprocessResult runKeyringScenario(const TempHome& home, const char* scenario, std::vector<std::string> argv,
                                    std::map<std::string, std::string> extraEnv) {
  // The secret service libraries keep caches for the life of the process.
  auto suppressions = home.path() / "lsan.supp";
  // The temporary stream closes at the end of this statement, so the list is on disk before the
  // child starts.
  std::ofstream(suppressions) << "leak:libglib-2.0\nleak:libgio-2.0\nleak:libgobject-2.0\nleak:libsecret-1\n";
  SubprocessOptions options;
  options.executable = argv.front();
  options.arguments.assign(argv.begin() + 1, argv.end());
  options.environment = Subprocess::currentEnvironment();
  options.environment.erase("DBUS_SESSION_BUS_ADDRESS");
  options.environment[kScenarioVariable] = scenario;
  options.environment["LSAN_OPTIONS"] = "suppressions=" + suppressions.string() + ":print_suppressions=0";
  for (auto& [k, v] : extraEnv) options.environment[k] = v;
  options.timeout = 90s;
  // gtest prints its summary last, so the tail still holds the lines expectScenarioPassed looks
  // for.
  options.stdoutLimit = OutputLimit::tail(64 * 1024);
  return Subprocess::run(options);
}

std::vector<std::string> underFreshKeyring(const std::string& gtestFilter) {
  // sh takes the words after the script as $0 and $1, so the program path and the filter need no
  // quoting. If the daemon fails, && keeps the test from running and the exit status is nonzero.
  return {toolPath("dbus-run-session"), "--", "/bin/sh", "-c",
          "printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
          " && exec \"$0\" \"$1\"",
          thisTestProgram(), "--gtest_filter=" + gtestFilter};
}

void expectScenarioPassed(const SubprocessResult& result) {
  std::string out(asChars(result.standardOutput));
  std::string err(asChars(result.standardError));
  EXPECT_EQ(result.exitStatus, 0) << out << err;
  // Exit status 0 is not enough: gtest also returns it when the filter matches nothing or the test
  // is skipped.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

OutsideTool secretTool(std::vector<std::string> args, std::optional<std::string> input) {
  SubprocessOptions options;
  options.executable = toolPath("secret-tool");
  options.arguments = std::move(args);
  options.environment = Subprocess::currentEnvironment();
  if (input) options.standardInput = Bytes(input->begin(), input->end());
  options.timeout = 30s;
  auto result = Subprocess::run(options);
  return {result.exitCode(), std::string(asChars(result.standardOutput))};
}

}  // namespace zarn::test
