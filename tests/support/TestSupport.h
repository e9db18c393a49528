// A guard macro, not #pragma once: the tests' precompiled header holds this file, and a
// cached copy of it made in another clone names the file by that clone's path, so a
// path-based guard would let the local copy in a second time.
#ifndef ZARN_TESTS_SUPPORT_TESTSUPPORT_H
#define ZARN_TESTS_SUPPORT_TESTSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn::test {

// A fresh temporary folder, removed with everything in it when the fixture ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Points HOME and every XDG_* variable at a temporary folder for the test's
// lifetime, so nothing touches the real home; the old values come back after.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const char* name, const std::optional<std::string>& value) { set(name, value ? value->c_str() : nullptr); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // nullptr unsets.
  void set(const char* name, const char* value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago.
unsigned short freeLoopbackPort(bool udp = false);
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// An outside program (nginx, opentracker, a python3 script…) run for a test, in its
// own process group, always killed with the group when the object goes away.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
                std::optional<std::filesystem::path> logFile = std::nullopt);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running();
  // Sends SIGTERM, then SIGKILL after the grace period; returns the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Output and exit code of a program run to its end by runProgram().
struct ProgramResult {
  int exitCode = -1;  // -1 when it was killed by a signal or ran out of time
  std::string output;
  std::string errors;
};
// Runs a program with no input, collecting both output streams; its process group
// is killed when it outlives `limit`.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs this test program again, with only `gtestFilter`, in a private mount namespace
// where a tmpfs of `size` (e.g. "2m") is mounted on `mountPoint`; the child finds the
// mount point in the environment variable `variable`. A fresh process rather than a
// fork alone: a forked copy would lack the pool's and Qt's threads. Returns the child's
// exit status; 77 when the tmpfs could not be mounted (no root).
int runSelfOnSmallTmpfs(const std::string& gtestFilter, const std::string& variable,
                        const std::filesystem::path& mountPoint, const std::string& size);
// Whether a program is on PATH (tests of outside peers skip cleanly without them).
bool haveProgram(const std::string& name);
// Whether python3 imports Debian's libtorrent binding (the independent peer of interop tests).
bool haveLibtorrent();

// A folder that does not tell upper from lower case: a small FAT image mounted through
// FUSE (the kernel may have no FAT module) in a mount namespace of the test's own.
// `whyNoFATFolder` says why one cannot be made here, nothing when it can; `mountFATFolder`
// gives the shell words that make the image and mount it read-write on `mountPoint`
// (made if missing) until the shell exits, for a shell run by `unshare -m`.
std::optional<std::string> whyNoFATFolder();
std::string mountFATFolder(const std::filesystem::path& image, const std::filesystem::path& mountPoint);

// Members of a process group still running once they have had up to `bound` to end:
// polls until none is left, since a member killed a moment ago may still be exiting.
// Killed members whose parent was the group's leader linger as zombies until init
// reaps them; those do not count.
int liveProcessGroupMembers(pid_t group, std::chrono::milliseconds bound = std::chrono::seconds(20));

// Runs an awaitable to completion on a private io_context; rethrows its error.
// Fails the test (throws) if it does not finish within `limit` of real time.
template <typename T>
T runAwaitable(asio::io_context& context, asio::awaitable<T, Executor> task,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  auto deadline = std::chrono::steady_clock::now() + limit;
  context.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("awaitable did not finish in time");
    if (context.run_one_for(std::chrono::milliseconds(50)) == 0 && context.stopped()) context.restart();
  }
  return future.get();
}

// The context lives as long as the process: a pool thread that has just handed a
// result back may still be leaving the context's wake-up call when the test moves on.
asio::io_context& sharedTestContext();

template <typename T>
T runAwaitable(asio::awaitable<T, Executor> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return runAwaitable(sharedTestContext(), std::move(task), limit);
}

// The project's source folder: $ZARN_SOURCE_DIR when set, else the one named in the
// CMake cache of the build folder this program was built in. Found at run time, so no
// compile command names the clone and another clone's build reuses the compiler cache.
const std::string& sourceDir();
// `rest` (starting with "/") below the source folder.
std::string sourcePath(std::string_view rest);

// Folder of the shared test data beside the project.
std::filesystem::path sharedTestData();

}  // namespace zarn::test

#endif  // ZARN_TESTS_SUPPORT_TESTSUPPORT_H
