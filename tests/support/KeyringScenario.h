#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Platform/Subprocess.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// The secret service client keeps one bus connection per process, so a keyring
// case runs in a fresh copy of its test program on a bus of its own. The copy
// sees its scenario's name in ZARN_KEYRING_SCENARIO.
bool inKeyringScenario(const char* name);
std::string thisTestProgram();
// A program's full path from PATH, empty when missing.
std::string toolPath(const std::string& name);
// True when dbus-run-session, gnome-keyring-daemon and secret-tool are all there.
bool haveKeyringTools();

// Runs `argv` with the scenario's name set and the inherited session bus removed.
SubprocessResult runKeyringScenario(const TempHome& home, const char* scenario, std::vector<std::string> argv,
                                    std::map<std::string, std::string> extraEnv = {});
// The argument vector that runs `gtestFilter` of this program under a fresh,
// unlocked gnome-keyring inside its own session bus.
std::vector<std::string> underFreshKeyring(const std::string& gtestFilter);
// The child ran exactly one test and it passed.
void expectScenarioPassed(const SubprocessResult& result);

struct OutsideTool {
  int status;
  std::string out;
};
// secret-tool with the given arguments and optional standard input.
OutsideTool secretTool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt);

}  // namespace zarn::test
