#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Platform/DistributedNotificationCenter.h"
#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"
#include "ZarnKit/Suite/ZarnSuiteCommandEnvelope.h"
#include "ZarnKit/Suite/ZarnSuiteCommandResult.h"

namespace zarn {

class ZarnSuiteCommandBus;

// The command-line half of the suite: the data-changed notice, and the calls of
// sibling command-line programs that carry out background commands.
class ZarnSuiteCLIBridge {
 public:
  // A sibling that writes more than this to standard output is stopped and
  // reported as a failed run, so a runaway program cannot use up memory.
  static constexpr std::size_t kMaxStandardOutputBytes = 16 * 1024 * 1024;

  // The data-changed notice: another process rewrote an app's data files (the
  // command-line program after it saved the queue), so a running app re-reads
  // them. It carries nothing; a notice nobody hears is simply lost.
  // "com.halvorn.suite.datachanged.<lower-cased raw value>"
  static std::string dataChangedNotificationName(ZarnSuiteApp app);
  // Returns once the notice is on the bus; at once with no bus. Never fails.
  static void postDataChanged(ZarnSuiteApp app);
  // One handler call per notice of that app, never merged, run through
  // `dispatcher` (the program's main thread). Stop with
  // DistributedNotificationCenter::defaultCenter().remove(token).
  static DistributedNotificationCenter::Token observeDataChanged(ZarnSuiteApp app, std::function<void()> handler,
                                                                 Dispatcher dispatcher);

  // The call that carries the envelope's kind out: the kind's own app and the
  // arguments filled from the payload, target name and target process (each
  // trimmed; empty counts as absent, a process id only above 1). None for a
  // kind without a command-line form or a required input that is absent.
  static std::optional<ZarnSuiteCLIInvocation> invocation(const ZarnSuiteCommandEnvelope& envelope);

  // Runs the envelope's invocation; none when there is none or no executable.
  static Task<std::optional<ZarnSuiteCommandResult>> runCLI(
      ZarnSuiteCommandEnvelope envelope, std::vector<std::filesystem::path> extraSearchDirectories,
      double timeoutSeconds);
  // Always a result: exit code 127 when the app has no executable here.
  static Task<ZarnSuiteCommandResult> runRawCLI(ZarnSuiteApp app, std::vector<std::string> arguments,
                                                std::vector<std::filesystem::path> extraSearchDirectories,
                                                double timeoutSeconds);

  // One line for the user: "summary", "message" or "error" of a JSON object,
  // the element count of an array, else the first non-blank line (of standard
  // error for a failed run that wrote some), else "<name> completed." or
  // "<name> exited with code <n>.".
  static std::string extractSummary(const std::string& stdout, const std::string& stderr,
                                    const std::string& binaryName, std::int32_t exitCode);

 private:
  friend class ZarnSuiteCommandBus;

  // Blocks until the child is done. A watchdog stops it max(time-out, 1 s)
  // after the start; that, a child that cannot start, or one that writes too
  // much, gives exit code -1 with the failure's text.
  static ZarnSuiteCommandResult runExecutable(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments, double timeoutSeconds);
  static std::optional<ZarnSuiteCommandResult> runCLIBlocking(const ZarnSuiteCommandEnvelope& envelope,
                                                              const std::vector<std::filesystem::path>& extra,
                                                              double timeoutSeconds);
  static std::string normalizeToggleAction(const std::optional<std::string>& payload);
  static std::optional<std::pair<std::string, std::string>> parsePathAndSQL(
      const std::optional<std::string>& payload, const std::optional<std::string>& targetName);
};

}  // namespace zarn
