#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Platform/ZarnProcessCancellation.h"

namespace zarn {

enum class OutputStream { standardOutput, standardError };

// How much of one output stream a run keeps in memory.
struct OutputLimit {
  enum class Keep { tail, head };
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
  Keep keep = Keep::tail;

  static OutputLimit unlimited() { return {}; }
  // The last `n` bytes (older bytes are dropped from the front).
  static OutputLimit tail(std::size_t n) { return {n, Keep::tail}; }
  // The first `n` bytes (later bytes are dropped).
  static OutputLimit head(std::size_t n) { return {n, Keep::head}; }
};

// One chunk as it arrived, before any limit is applied. `afterExit` is true when
// the child had already been seen to exit when the chunk was read.
struct SubprocessOutput {
  OutputStream stream;
  ByteView bytes;
  bool afterExit;
};

struct SubprocessOptions {
  // Run as given, never searched on PATH; a relative path is taken from the
  // caller's current folder. It is also argv[0] unless `programName` is given.
  std::filesystem::path executable;
  // argv[0] when the program should know itself by another name than its path.
  std::optional<std::string> programName;
  std::vector<std::string> arguments;
  // Inherited from the caller when absent.
  std::optional<std::filesystem::path> workingDirectory;
  // Exactly the child's environment: nothing is inherited unless put here
  // (see Subprocess::currentEnvironment()).
  std::map<std::string, std::string> environment;
  // Written to the child's standard input without blocking the run, then the
  // pipe is closed. Absent: standard input is the null device.
  std::optional<Bytes> standardInput;
  OutputLimit stdoutLimit = OutputLimit::tail(32768);
  OutputLimit stderrLimit = OutputLimit::tail(32768);
  // Called on the running thread for every chunk read, in order. To stop the
  // run from here, cancel the token.
  std::function<void(const SubprocessOutput&)> onOutput;
  // The run is terminated this long after the start.
  std::optional<std::chrono::milliseconds> timeout;
  std::shared_ptr<ZarnProcessCancellation> cancellation;
  // Between SIGTERM and SIGKILL when terminating.
  std::chrono::milliseconds killGrace{500};
  // How long to keep reading after the child exited: a process it left behind
  // may hold the pipes open for ever.
  std::chrono::milliseconds drainTimeout{2000};
  // Once the child has exited and its output is read (or the drain time is up),
  // kill whatever is left of its process group, so that no run leaves a process
  // behind.
  bool killGroupAfterExit = false;
  // Open descriptors of the caller handed to the child as 3, 4, … in this order
  // (so the child can name the first one /dev/fd/3). The caller keeps its own.
  std::vector<int> inheritedDescriptors;
};

struct SubprocessResult {
  pid_t pid = -1;
  // Set when the child exited by itself.
  std::optional<int> exitStatus;
  // Set when a signal ended it.
  std::optional<int> terminatingSignal;
  Bytes standardOutput;
  Bytes standardError;
  bool stdoutTruncated = false;
  bool stderrTruncated = false;
  // The run was terminated because its timeout expired before the child exited.
  bool timedOut = false;
  // The run was terminated because the token was cancelled.
  bool cancelled = false;
  // Reading stopped while the pipes were still open (see drainTimeout).
  bool outputIncomplete = false;

  // The exit status, or the number of the signal that ended the child.
  [[nodiscard]] int exitCode() const { return exitStatus ? *exitStatus : terminatingSignal.value_or(-1); }
  [[nodiscard]] bool succeeded() const { return exitStatus == 0; }
};

// Runs child processes with posix_spawn, each in its own process group, with
// bounded output and bounded waits. Terminating a run sends SIGTERM to the whole
// group and SIGKILL `killGrace` later; the call returns only after the child
// has been reaped.
class Subprocess {
 public:
  // Blocks the calling thread for the whole run (use runBlocking from a
  // coroutine). Throws std::system_error when the child cannot be started and
  // std::invalid_argument for arguments or environment that cannot be passed
  // (embedded NUL, "=" in a name). A non-zero exit is not an error.
  static SubprocessResult run(const SubprocessOptions& options);

  // Starts a program that outlives the caller and is never its child: it runs in
  // a session of its own with standard input from the null device, and init
  // reaps it. True once the program is executing; false when it could not be
  // started (also for arguments that cannot be passed). Nothing waits for it.
  static bool spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment);

  // The calling process's environment, to start an explicit one from.
  static std::map<std::string, std::string> currentEnvironment();
};

}  // namespace zarn
