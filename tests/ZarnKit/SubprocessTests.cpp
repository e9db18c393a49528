/*
 * Runs real child processes, mostly small shell scripts, and checks what Subprocess::run reports
 * about them and what it leaves behind. Each test fills a SubprocessOptions, usually from shell(),
 * changes the fields it is about, and reads the result after the blocking call returns.
 * Cancellation and output callbacks act while that call is still in progress. Tests of process
 * cleanup also ask the kernel whether the child or its process group still exists, and time limits
 * are far below the 30 s sleeps, so a run that merely waited would fail.
 */
#include "ZarnKit/Platform/Subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "ZarnKit/Runtime/AsyncGroup.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The environment holds only PATH, so a script that needs another variable must add it.
SubprocessOptions shell(const std::string& script) {
  SubprocessOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  options.environment = {{"PATH", "/usr/bin:/bin"}};
  return options;
}

std::string text(const Bytes& bytes) { return std::string(asChars(bytes)); }

// Signal 0 delivers nothing and only checks the target. EPERM means that the process exists but
// may not be signalled. A zombie still counts as existing, so this also detects a child that was
// not reaped.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int liveMembers(pid_t group) { return test::liveProcessGroupMembers(group); }

TEST(Subprocess, ReportsExitStatusesAndSignals) {
  struct Case {
    std::string script;
    std::optional<int> status;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = Subprocess::run(shell(c.script));
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.terminatingSignal, c.signal);
    // A death by signal gives the bare signal number, 15 for SIGTERM, and not the 128 + 15 a shell
    // would report.
    EXPECT_EQ(result.exitCode(), c.status ? *c.status : *c.signal);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(processExists(result.pid)) << "the child was not reaped";
  }
}

TEST(Subprocess, RunsInItsOwnProcessGroupWithOnlyTheGivenEnvironment) {
  // Field 5 of the stat line is the process group. It equals the child's pid only if the child
  // leads a group of its own. Splitting at spaces works because the shell's name in field 2
  // contains none.
  auto options = shell("cut -d' ' -f5 /proc/$$/stat; env | sort");
  options.environment = {{"PATH", "/usr/bin:/bin"}, {"ZARN_ONLY", "a b=c"}};
  auto result = Subprocess::run(options);
  auto out = text(result.standardOutput);
  EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(result.pid));
  // dash adds PWD of its own; nothing comes from the test's environment.
  EXPECT_EQ(out.substr(out.find('\n') + 1), "PATH=/usr/bin:/bin\nPWD=" + std::filesystem::current_path().string() +
                                                 "\nZARN_ONLY=a b=c\n");
}

TEST(Subprocess, StartsInTheWorkingDirectoryAndLeaksNoDescriptor) {
  test::TempDir dir;
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off for the new number, so 57 would reach the child unless the
  // runner closes it. A fixed number is something the script can test for.
  ASSERT_EQ(::dup2(leaked, 57), 57);
  // The final true gives the script status 0 when no leaked descriptor is found.
  auto options = shell("pwd; test -e /proc/$$/fd/57 && echo leaked; true");
  options.workingDirectory = dir.path();
  auto result = Subprocess::run(options);
  ::close(57);
  ::close(leaked);
  EXPECT_EQ(text(result.standardOutput), dir.path().string() + "\n");
}

// The program can know itself by a name other than the path it was started from.
TEST(Subprocess, StartsTheExecutableUnderTheGivenProgramName) {
  struct Case {
    std::optional<std::string> programName;
    std::string argumentZero;
  };
  const Case cases[] = {{std::nullopt, "/bin/cat"}, {"/somewhere/else/tool", "/somewhere/else/tool"}};
  for (const auto& c : cases) {
    SubprocessOptions options;
    options.executable = "/bin/cat";
    options.programName = c.programName;
    options.arguments = {"/proc/self/cmdline"};
    auto result = Subprocess::run(options);
    // The length is explicit because the literal starts with a NUL: 1 + 18 characters of path + 1
    // makes 20. Without it the string would end at once and be empty.
    EXPECT_EQ(text(result.standardOutput), c.argumentZero + std::string("\0/proc/self/cmdline\0", 20));
  }
}

TEST(Subprocess, RefusesWhatCannotBeStartedOrPassed) {
  test::TempDir dir;
  // Created without an execute bit, so starting it fails with EACCES although the file is there.
  std::ofstream(dir / "plain") << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> workingDirectory;
    int error;
  };
  const Case cases[] = {
      {dir / "missing", std::nullopt, ENOENT},
      {dir / "plain", std::nullopt, EACCES},
      {"/bin/true", dir / "no-such-folder", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable.string());
    SubprocessOptions options;
    options.executable = c.executable;
    options.workingDirectory = c.workingDirectory;
    try {
      // A failed start must reach the caller as an exception with the system's error number, not
      // as an exit status of a child.
      Subprocess::run(options);
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
    }
  }
  auto badName = shell("true");
  // The environment is passed as NAME=value strings, so this entry would read as a variable A with
  // the value B=x.
  badName.environment["A=B"] = "x";
  EXPECT_THROW(Subprocess::run(badName), std::invalid_argument);
  // The length of 8 keeps the NUL inside the argument. Arguments end at their first NUL, so the
  // child would otherwise receive only "echo a".
  auto badArgument = shell(std::string("echo a\0b", 8));
  EXPECT_THROW(Subprocess::run(badArgument), std::invalid_argument);
}

TEST(Subprocess, KeepsTailsOrHeadsWithinTheirLimits) {
  // Standard output is 2 + 99998 bytes, of which the tail of 10 keeps only x and drops AB.
  // Standard error is 2 + 5000 bytes, and its head of 3 keeps Y, Z and one zero byte.
  auto options = shell("printf 'AB'; head -c 99998 /dev/zero | tr '\\0' x; printf 'YZ' >&2; head -c 5000 /dev/zero >&2");
  options.stdoutLimit = OutputLimit::tail(10);
  options.stderrLimit = OutputLimit::head(3);
  auto result = Subprocess::run(options);
  EXPECT_EQ(text(result.standardOutput), "xxxxxxxxxx");
  EXPECT_TRUE(result.stdoutTruncated);
  EXPECT_EQ(result.standardError, (Bytes{'Y', 'Z', 0}));
  EXPECT_TRUE(result.stderrTruncated);

  auto small = shell("printf 12345");
  // Output of exactly the limit is complete and must not be marked as truncated.
  small.stdoutLimit = OutputLimit::tail(5);
  auto exact = Subprocess::run(small);
  EXPECT_EQ(text(exact.standardOutput), "12345");
  EXPECT_FALSE(exact.stdoutTruncated);
}

TEST(Subprocess, WritesLargeInputWithoutBlockingOnOutput) {
  // cat echoes as it reads: a runner that wrote all input before reading output
  // would deadlock once both pipes are full.
  Bytes input(4 * 1024 * 1024);
  // The first term repeats every 256 bytes; the second shifts each 4096-byte block by one, so byte
  // 0 is 0 and byte 4096 is 1. A lost or swapped block therefore changes the comparison.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  auto options = shell("cat");
  options.standardInput = input;
  // The whole 4 MiB must come back for the comparison below.
  options.stdoutLimit = OutputLimit::unlimited();
  auto result = Subprocess::run(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput == input);

  // A child that never reads its input ends the writing without a SIGPIPE death.
  auto ignoring = shell("exec 0<&-; echo done");
  ignoring.standardInput = input;
  auto ignored = Subprocess::run(ignoring);
  EXPECT_EQ(ignored.exitStatus, 0);
  EXPECT_EQ(text(ignored.standardOutput), "done\n");

  auto empty = shell("wc -c");
  // Empty input is still input: wc meets the end of file at once and prints 0.
  empty.standardInput = Bytes{};
  EXPECT_EQ(text(Subprocess::run(empty).standardOutput), "0\n");
}

TEST(Subprocess, TerminatesAtItsTimeout) {
  // With exec the sleep takes over the shell's process, so the signal reported is the one that
  // ended the sleep.
  auto options = shell("echo started; exec sleep 30");
  options.timeout = 200ms;
  auto start = SteadyClock::now();
  auto result = Subprocess::run(options);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.terminatingSignal, SIGTERM);
  EXPECT_EQ(text(result.standardOutput), "started\n");
}

TEST(Subprocess, KillsAGroupThatIgnoresTermHalfASecondLater) {
  auto token = std::make_shared<ZarnProcessCancellation>();
  // An ignored signal stays ignored in the programs the shell starts, so the whole group
  // withstands SIGTERM. The word ready is printed after the trap is set, so a cancel triggered by
  // it cannot come too early.
  auto options = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  SteadyClock::time_point cancelledAt;
  options.cancellation = token;
  options.onOutput = [&](const SubprocessOutput& chunk) {
    // Only the first chunk cancels, so the start of the measurement is not moved by later output.
    if (chunk.stream == OutputStream::standardOutput && !token->isCancelled()) {
      cancelledAt = SteadyClock::now();
      token->cancel();
    }
  };
  auto result = Subprocess::run(options);
  auto took = SteadyClock::now() - cancelledAt;
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.terminatingSignal, SIGKILL);
  // Slightly less than the half second, to leave room for clock and scheduling differences.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(liveMembers(result.pid), 0) << "part of the group survived";
}

TEST(Subprocess, CancellingFromAnotherThreadEndsTheRun) {
  auto token = std::make_shared<ZarnProcessCancellation>();
  auto options = shell("exec sleep 30");
  options.cancellation = token;
  // The run blocks this thread, so the cancel has to come from another one; the delay lets the
  // child start first.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token->cancel();
  });
  auto start = SteadyClock::now();
  auto result = Subprocess::run(options);
  canceller.join();
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.terminatingSignal, SIGTERM);
}

TEST(Subprocess, AGrandchildHoldingTheOutputCannotHangTheCall) {
  // Within the timeout the group is terminated, grandchild included.
  auto withTimeout = shell("sleep 30 & echo started");
  // The background sleep inherits the output pipe and keeps it open after the shell has exited, so
  // end of file alone would come only after 30 s.
  withTimeout.timeout = 300ms;
  // Longer than the 5 s allowed below, so only the timeout can end the reading in time.
  withTimeout.drainTimeout = 20s;
  auto start = SteadyClock::now();
  auto first = Subprocess::run(withTimeout);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_FALSE(first.timedOut) << "the child itself had exited in time";
  EXPECT_EQ(text(first.standardOutput), "started\n");
  EXPECT_EQ(liveMembers(first.pid), 0);

  // Without one, reading stops after the drain time and the call returns.
  auto withoutTimeout = shell("sleep 30 & echo started");
  withoutTimeout.drainTimeout = 200ms;
  start = SteadyClock::now();
  auto second = Subprocess::run(withoutTimeout);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_EQ(second.exitStatus, 0);
  // Reading stopped while the sleep still held the pipe, so the end of the output was never seen.
  // The sleep is left running, which is why its group is killed afterwards.
  EXPECT_TRUE(second.outputIncomplete);
  EXPECT_EQ(text(second.standardOutput), "started\n");
  ::kill(-second.pid, SIGKILL);
}

TEST(Subprocess, EndsWhenTheKernelReapsTheChild) {
  // With SIGCHLD ignored no exit status can be collected; the run must still end.
  auto old = ::signal(SIGCHLD, SIG_IGN);
  // The signal setting belongs to the whole process, so it is restored right after the run, before
  // anything is checked.
  auto result = Subprocess::run(shell("echo out; exit 3"));
  ::signal(SIGCHLD, old);
  EXPECT_EQ(text(result.standardOutput), "out\n");
  EXPECT_FALSE(result.succeeded());
}

TEST(Subprocess, AThrowingCallbackLeavesNoProcessBehind) {
  auto options = shell("echo $$; exec sleep 30");
  pid_t pid = -1;
  options.onOutput = [&](const SubprocessOutput& chunk) {
    // The first output is the shell's pid and a newline, where stoi stops. The exec keeps that pid
    // for the sleep.
    pid = static_cast<pid_t>(std::stoi(std::string(asChars(chunk.bytes))));
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(Subprocess::run(options), std::runtime_error);
  ASSERT_GT(pid, 0);
  // The child must be killed and reaped before the exception leaves the call; even a zombie would
  // still be found here.
  EXPECT_FALSE(processExists(pid));
}

TEST(Subprocess, HandsOverOpenDescriptorsAsThreeOnwards) {
  test::TempDir dir;
  std::ofstream(dir / "first") << "one";
  std::ofstream(dir / "second") << "two";
  // Close-on-exec is set, so the child can have these files only because the run passes them on.
  int first = ::open((dir / "first").c_str(), O_RDONLY | O_CLOEXEC);
  int second = ::open((dir / "second").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Given in reverse order, so placing one at 3 must not clobber the other.
  auto options = shell("cat /dev/fd/3; echo; cat /dev/fd/4; echo; ls /proc/self/fd | sort -n | tr '\\n' ' '");
  // The position in the list decides the number: the second file becomes 3 and the first becomes
  // 4, hence "two" before "one".
  options.inheritedDescriptors = {second, first};
  auto result = Subprocess::run(options);
  EXPECT_TRUE(result.succeeded()) << text(result.standardError);
  EXPECT_TRUE(text(result.standardOutput).starts_with("two\none\n")) << text(result.standardOutput);
  // 0-2, the two handed over and the listing's own descriptor: nothing else leaked.
  EXPECT_TRUE(text(result.standardOutput).ends_with("0 1 2 3 4 5 ")) << text(result.standardOutput);
  // The caller keeps its own descriptors.
  char byte;
  // Reads at a given offset, so the answer does not depend on a file position shared with the
  // child.
  EXPECT_EQ(::pread(first, &byte, 1, 0), 1);
  ::close(first);
  ::close(second);
}

TEST(Subprocess, KillsWhatTheChildLeftInItsGroupWhenAsked) {
  // The sleep's output is redirected, so it does not hold the pipes open. Reading ends when the
  // shell exits, and only the kill of the group can remove the sleep.
  auto options = shell("sleep 30 >/dev/null 2>&1 & echo $!");
  options.killGroupAfterExit = true;
  auto start = SteadyClock::now();
  auto result = Subprocess::run(options);
  EXPECT_LT(SteadyClock::now() - start, 10s);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(result.outputIncomplete);
  EXPECT_EQ(liveMembers(result.pid), 0) << "the background sleep survived";
}

}  // namespace
}  // namespace zarn
