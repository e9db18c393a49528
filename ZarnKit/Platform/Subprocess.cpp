#include "ZarnKit/Platform/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "ZarnKit/Foundation/FileDescriptor.h"

extern char** environ;

namespace zarn {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Both ends close-on-exec and numbered 3 or above, so wiring them to 0, 1 and 2
// in the child can never clobber one another even when the caller closed its own.
std::pair<FileDescriptor, FileDescriptor> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
  FileDescriptor ends[2] = {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
  for (auto& end : ends) {
    if (end.get() < 3) {
      int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) throwErrno(errno, "fcntl");
      end = FileDescriptor(moved);
    }
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno(errno, "fcntl");
}

class RunControl final : public ProcessTerminationTarget {
 public:
  RunControl() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.isOpen()) throwErrno(errno, "eventfd");
  }
  void requestTermination() override {
    requested_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
  }
  [[nodiscard]] bool requested() const { return requested_.load(); }
  [[nodiscard]] int fd() const { return fd_.get(); }
  void drain() const {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof value);
  }

 private:
  FileDescriptor fd_;
  std::atomic<bool> requested_{false};
};

// Keeps one stream within its limit. A tail may grow to twice its limit between
// trims so that small chunks do not each move the whole buffer.
class OutputBuffer {
 public:
  explicit OutputBuffer(OutputLimit limit) : limit_(limit) {}

  void append(ByteView chunk) {
    if (limit_.keep == OutputLimit::Keep::head) {
      std::size_t room = limit_.bytes - std::min(limit_.bytes, data_.size());
      if (chunk.size() > room) truncated_ = true;
      data_.insert(data_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
      return;
    }
    if (chunk.size() >= limit_.bytes) {
      if (chunk.size() > limit_.bytes || !data_.empty()) truncated_ = true;
      data_.assign(chunk.end() - static_cast<std::ptrdiff_t>(limit_.bytes), chunk.end());
      return;
    }
    data_.insert(data_.end(), chunk.begin(), chunk.end());
    if (data_.size() / 2 > limit_.bytes) trim();
  }

  Bytes take(bool& truncated) {
    if (limit_.keep == OutputLimit::Keep::tail && data_.size() > limit_.bytes) trim();
    truncated = truncated_;
    return std::move(data_);
  }

 private:
  void trim() {
    if (data_.size() <= limit_.bytes) return;
    data_.erase(data_.begin(), data_.end() - static_cast<std::ptrdiff_t>(limit_.bytes));
    truncated_ = true;
  }

  OutputLimit limit_;
  Bytes data_;
  bool truncated_ = false;
};

// Writing to a pipe whose reader has gone raises SIGPIPE; keep it from ending
// the whole program and take the error as EPIPE instead.
ssize_t writeWithoutSigpipe(int fd, const std::uint8_t* data, std::size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
    timespec zero{};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

void checkPassable(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) throw std::invalid_argument(std::string(what) + " contains a NUL byte");
}

// Reaps the child on every way out of run(): an early error or a throwing output
// callback still leaves no running group and no zombie behind.
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  ~ChildGuard() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::map<std::string, std::string> Subprocess::currentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

SubprocessResult Subprocess::run(const SubprocessOptions& options) {
  // Everything that can be refused is checked before a process exists.
  std::filesystem::path executable = options.executable;
  if (executable.empty()) throw std::invalid_argument("no executable given");
  if (executable.is_relative()) executable = std::filesystem::absolute(executable);
  const std::string executableText = executable.string();
  std::vector<std::string> argvStore;
  argvStore.push_back(options.programName.value_or(executableText));
  argvStore.insert(argvStore.end(), options.arguments.begin(), options.arguments.end());
  for (auto& a : argvStore) checkPassable(a, "an argument");
  checkPassable(executableText, "the program's path");
  std::vector<std::string> envStore;
  for (auto& [name, value] : options.environment) {
    if (name.empty() || name.find('=') != std::string::npos) {
      throw std::invalid_argument("invalid environment variable name '" + name + "'");
    }
    checkPassable(name, "an environment name");
    checkPassable(value, "an environment value");
    envStore.push_back(name + "=" + value);
  }
  std::vector<char*> argv, envp;
  for (auto& s : argvStore) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  FileDescriptor inRead, inWrite;
  if (options.standardInput) std::tie(inRead, inWrite) = makePipe();

  std::shared_ptr<RunControl> control;
  if (options.cancellation) {
    control = std::make_shared<RunControl>();
    // Attached before the start: a cancel from now on is seen by the loop below.
    options.cancellation->attach(control);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inRead.isOpen()) posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  // Each handed-over descriptor is first copied above the numbers it goes to, so
  // placing one at 3 + i can never overwrite another that is still to be placed.
  const int firstFree = 3 + static_cast<int>(options.inheritedDescriptors.size());
  std::vector<FileDescriptor> handedOver;
  for (int fd : options.inheritedDescriptors) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
    if (copy < 0) {
      int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      throwErrno(err, "cannot hand over descriptor " + std::to_string(fd));
    }
    handedOver.emplace_back(copy);
  }
  for (std::size_t i = 0; i < handedOver.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, handedOver[i].get(), 3 + static_cast<int>(i));
  }
  // Descriptors that other code opened without close-on-exec stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
  std::string workingDirectory;
  if (options.workingDirectory) {
    workingDirectory = options.workingDirectory->string();
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  posix_spawnattr_setsigdefault(&attr, &allSignals);

  SubprocessResult result;
  ChildGuard child;
  int rc = ::posix_spawn(&child.pid, executableText.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    child.pid = -1;
    throwErrno(rc, "cannot start " + executable.string());
  }
  result.pid = child.pid;
  const pid_t pid = child.pid;
  outWrite.reset();
  errWrite.reset();
  inRead.reset();
  setNonBlocking(outRead.get());
  setNonBlocking(errRead.get());
  if (inWrite.isOpen()) setNonBlocking(inWrite.get());
  if (options.standardInput && options.standardInput->empty()) inWrite.reset();

  FileDescriptor pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  OutputBuffer stdoutBuffer(options.stdoutLimit), stderrBuffer(options.stderrLimit);
  std::size_t inputWritten = 0;
  bool exited = false;
  std::optional<TimePoint> termAt, drainEnd;
  bool killSent = false;
  std::optional<TimePoint> deadline;
  if (options.timeout) deadline = SteadyClock::now() + *options.timeout;

  auto terminate = [&] {
    termAt = SteadyClock::now();
    if (child.reaped) return;  // the ids may belong to someone else by now
    ::kill(-pid, SIGTERM);
    if (!exited) ::kill(pid, SIGTERM);  // also when the child left its group
  };

  auto readFrom = [&](FileDescriptor& fd, OutputStream stream, OutputBuffer& buffer) {
    std::uint8_t chunk[kChunk];
    // A few reads per wake-up keep a fast writer from starving the other stream.
    for (int round = 0; round < 4 && fd.isOpen(); ++round) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) fd.reset();
        return;
      }
      if (n == 0) {
        fd.reset();
        return;
      }
      ByteView view(chunk, static_cast<std::size_t>(n));
      buffer.append(view);
      if (options.onOutput) options.onOutput(SubprocessOutput{stream, view, exited});
      if (static_cast<std::size_t>(n) < sizeof chunk) return;
    }
  };

  auto writeInput = [&] {
    const Bytes& input = *options.standardInput;
    while (inWrite.isOpen() && inputWritten < input.size()) {
      std::size_t size = std::min(kChunk, input.size() - inputWritten);
      ssize_t n = writeWithoutSigpipe(inWrite.get(), input.data() + inputWritten, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) inWrite.reset();  // the child stopped reading
        return;
      }
      inputWritten += static_cast<std::size_t>(n);
    }
    if (inputWritten >= input.size()) inWrite.reset();
  };

  auto checkExit = [&] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      // With SIGCHLD ignored the kernel reaps the child itself: it is gone, status unknown.
      if (errno == ECHILD) {
        exited = true;
        child.reaped = true;
        drainEnd = SteadyClock::now() + options.drainTimeout;
        inWrite.reset();
      }
      return;
    }
    if (info.si_pid != pid) return;
    // Left unreaped until the end, so the pid and the group id cannot be reused
    // by another process while this run may still signal them.
    exited = true;
    if (info.si_code == CLD_EXITED) result.exitStatus = info.si_status;
    else result.terminatingSignal = info.si_status;
    drainEnd = SteadyClock::now() + options.drainTimeout;
    inWrite.reset();
  };

  for (;;) {
    auto now = SteadyClock::now();
    if (control && control->requested() && !termAt) {
      result.cancelled = true;
      terminate();
    }
    if (deadline && now >= *deadline && !termAt) {
      if (!exited) result.timedOut = true;
      terminate();
    }
    if (termAt && !killSent && now >= *termAt + options.killGrace) {
      if (!child.reaped) {
        ::kill(-pid, SIGKILL);
        if (!exited) ::kill(pid, SIGKILL);
      }
      killSent = true;
    }
    if (exited && !outRead.isOpen() && !errRead.isOpen()) break;
    if (exited && now >= *drainEnd) {
      result.outputIncomplete = true;
      break;
    }

    std::optional<TimePoint> wake;
    auto consider = [&](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
    if (deadline && !termAt) consider(*deadline);
    if (termAt && !killSent) consider(*termAt + options.killGrace);
    if (drainEnd) consider(*drainEnd);
    // Without a pidfd the exit can only be noticed by looking.
    if (!exited && !pidFd.isOpen()) consider(now + std::chrono::milliseconds(10));
    int timeoutMs = -1;
    if (wake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    pollfd fds[5];
    nfds_t count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outRead.isOpen()) { outIndex = static_cast<int>(count); fds[count++] = {outRead.get(), POLLIN, 0}; }
    if (errRead.isOpen()) { errIndex = static_cast<int>(count); fds[count++] = {errRead.get(), POLLIN, 0}; }
    if (inWrite.isOpen()) { inIndex = static_cast<int>(count); fds[count++] = {inWrite.get(), POLLOUT, 0}; }
    if (control) fds[count++] = {control->fd(), POLLIN, 0};
    if (!exited && pidFd.isOpen()) fds[count++] = {pidFd.get(), POLLIN, 0};

    int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "poll");
    }
    if (control) control->drain();
    if (outIndex >= 0 && fds[outIndex].revents) readFrom(outRead, OutputStream::standardOutput, stdoutBuffer);
    if (errIndex >= 0 && fds[errIndex].revents) readFrom(errRead, OutputStream::standardError, stderrBuffer);
    if (inIndex >= 0 && fds[inIndex].revents) writeInput();
    if (!exited) checkExit();
  }

  // The exited child is not reaped yet, so its group id cannot have been reused.
  if (options.killGroupAfterExit && !child.reaped) ::kill(-pid, SIGKILL);
  if (!child.reaped) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
  }
  result.standardOutput = stdoutBuffer.take(result.stdoutTruncated);
  result.standardError = stderrBuffer.take(result.stderrTruncated);
  return result;
}

bool Subprocess::spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argvStore{executable.string()};
  argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envStore;
  for (auto& [name, value] : environment) envStore.push_back(name + "=" + value);
  for (auto& text : argvStore)
    if (text.find('\0') != std::string::npos) return false;
  for (auto& [name, value] : environment)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return false;
  std::vector<char*> argv, envp;
  for (auto& text : argvStore) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (auto& text : envStore) envp.push_back(text.data());
  envp.push_back(nullptr);

  // The exec error comes back through the pipe; a successful exec closes it.
  std::pair<FileDescriptor, FileDescriptor> report;
  try {
    report = makePipe();
  } catch (const std::system_error&) {
    return false;
  }
  FileDescriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int reportWrite = report.second.get();
  int nullFd = devNull.get();
  pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    // Only async-signal-safe calls from here on: another thread may have held a
    // lock at the moment of the fork. The middle process exits at once, so the
    // program ends up under init rather than as our child.
    ::setsid();
    pid_t program = ::fork();
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    if (nullFd >= 0) ::dup2(nullFd, 0);
    ::execve(argv[0], argv.data(), envp.data());
    int error = errno;
    [[maybe_unused]] auto n = ::write(reportWrite, &error, sizeof error);
    ::_exit(127);
  }
  report.second.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  int error = 0;
  ssize_t n;
  while ((n = ::read(report.first.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == 0;
}

}  // namespace zarn
