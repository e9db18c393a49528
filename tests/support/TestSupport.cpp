/*
 * Supplies what tests need around them: temporary folders, environment changes that are undone,
 * loopback ports, child programs, special mounts and the way to the source tree. ServerProcess
 * keeps a program running beside the test, while runProgram blocks until it ends; both make the
 * child leader of its own process group, so a signal to the negative pid also reaches what it
 * forked. Environment changes affect the whole process and are undone in destructors, so
 * overlapping scopes must end in reverse order.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "ZarnKit/Runtime/Asio.h"

extern char** environ;

namespace zarn::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in this string in place, so
  // afterwards it holds the real folder name.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zarn-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; what cannot be removed stays
  // behind without a report.
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
  // The destructor restores only the names in this list, so a variable set further down must also
  // appear here.
  static const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                "XDG_STATE_HOME"};
  for (const char* v : kVars) {
    const char* old = std::getenv(v);
    saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  auto p = dir_.path();
  std::filesystem::create_directories(p / ".local/share");
  std::filesystem::create_directories(p / ".config");
  std::filesystem::create_directories(p / ".cache");
  std::filesystem::create_directories(p / ".local/state");
  std::filesystem::create_directories(p / "run");
  // The XDG base directory rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(p / "run", std::filesystem::perms::owner_all);
  ::setenv("HOME", p.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (p / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (p / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (p / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (p / ".local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (p / "run").c_str(), 1);
}

TempHome::~TempHome() {
  // This body runs before dir_ is destroyed, so the variables stop naming the folder before it is
  // removed.
  for (auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

namespace {

// Whether `port` on 127.0.0.1 can be bound for `type` right now.
bool bindable(unsigned short port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // Any bind error counts as taken. The socket is closed again at once, so a true result reserves
  // nothing.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// The lowest port the kernel hands out on its own (to outgoing connections and to bind(0)).
unsigned short lowestEphemeralPort() {
  // Stays 32768 when the file cannot be opened. The file holds the low and high ends of the range,
  // and only the first number is read.
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return static_cast<unsigned short>(std::clamp(low, 1025u, 65535u));
}

}  // namespace

// Draws up to 500 random ports and otherwise lets the kernel choose. Only that fallback looks at
// `udp`, and it checks just the one protocol.
unsigned short freeLoopbackPort(bool udp) {
  // Taken below the ephemeral range: there, any outgoing connection of a test running
  // alongside could take the port between this check and the caller's bind. The port is
  // free for both protocols, as listeners often take both.
  constexpr unsigned short lowest = 10000;
  const unsigned short ceiling = lowestEphemeralPort();
  // With a range starting at 32768, ports 10000 to 32767 are drawn from. A ceiling of 11000 or
  // less leaves too little room and goes straight to the fallback.
  if (ceiling > lowest + 1000) {
    // The generator is shared by all callers in the process, so each draw takes the lock. Mixing
    // in the process id sets apart test programs that run side by side.
    static std::mutex picking;
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<unsigned> within(lowest, ceiling - 1u);
    for (int tries = 0; tries < 500; ++tries) {
      const auto port = [&] {
        const std::lock_guard lock(picking);
        return static_cast<unsigned short>(within(pick));
      }();
      if (bindable(port, SOCK_STREAM) && bindable(port, SOCK_DGRAM)) return port;
    }
  }
  const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free one; getsockname below reads back which it gave.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool waitForPort(unsigned short port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, because the state of one whose connect failed is unspecified. A
    // successful try shows up at the server as a connection that closes without sending anything.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ServerProcess::ServerProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                             std::optional<std::filesystem::path> logFile) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto name = entry.substr(0, entry.find('='));
    // Inherited entries that extraEnv replaces are left out, so the child never sees two values
    // for such a name.
    if (!extraEnv.count(name)) envStrings.push_back(entry);
  }
  for (auto& [k, v] : extraEnv) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers lead into envStrings and argv, so neither may change until the spawn call is
  // done.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = logFile ? logFile->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps what an earlier process wrote to the same log. Stderr is duplicated from this
  // descriptor, so both streams end up in one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid; stop() relies on that when it
  // signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error code instead of setting errno. Throwing here also means the
  // destructor does not run, so stop() is never reached without a child.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
}

bool ServerProcess::running() {
  if (status_) return false;
  int st = 0;
  // A match reaps the child, after which the kernel may reuse the pid. The status is therefore
  // kept, and later calls answer from it without waiting again.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

int ServerProcess::stop(std::chrono::milliseconds grace) {
  // Already reaped, so the pid may belong to another process and nothing is signalled. This also
  // makes the destructor's call after an explicit stop() do nothing.
  if (status_) return *status_;
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    // running() stores the status when it reaps the child, so a server that ends within the grace
    // period skips the blocking wait below.
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);  // the whole group, in case the server forked
  if (!status_) {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = st;
  }
  // This is the raw waitpid status: on Linux an exit code of 3 comes back as 768, so callers need
  // WIFEXITED and WEXITSTATUS to read it.
  return *status_;
}

ServerProcess::~ServerProcess() { stop(); }

namespace {

int countLiveGroupMembers(pid_t group) {
  int count = 0;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes, and processes that ended since the listing, have no readable
    // stat line and are skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are read
    // after the last one. From "42 (a) b) S 1 42" the rest is "S 1 42": state S, parent 1, group
    // 42.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid, pgrp;
    if (rest >> state >> ppid >> pgrp && pgrp == group && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

}  // namespace

int liveProcessGroupMembers(pid_t group, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const int count = countLiveGroupMembers(group);
    // Counts before looking at the clock, so a zero bound still gives one real count. A result
    // above 0 means the time ran out.
    if (count == 0 || std::chrono::steady_clock::now() >= until) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int runSelfOnSmallTmpfs(const std::string& gtestFilter, const std::string& variable,
                        const std::filesystem::path& mountPoint, const std::string& size) {
  // Everything exec needs is prepared before the fork.
  std::string setting = variable + "=" + mountPoint.string();
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.push_back(setting.data());
  environment.push_back(nullptr);
  std::string filter = "--gtest_filter=" + gtestFilter;
  std::string options = "size=" + size;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Only the forking thread exists in the child, and a lock held by another thread would stay
  // locked there. The child therefore makes bare system calls and allocates nothing before exec.
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A private mount namespace keeps the tmpfs out of everybody else's view.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(77);
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::execve(self.c_str(), argv, environment.data());
    // Reached only when execve fails; a code other than 77 keeps this apart from a failed mount.
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(78);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal gives -1, the same as a failed fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveLibtorrent() { return std::system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") == 0; }

std::optional<std::string> whyNoFATFolder() {
  for (const char* program : {"unshare", "fusefat", "fusermount", "mkfs.vfat"})
    if (!haveProgram(program)) return std::string(program) + " is missing";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::string("/dev/fuse cannot be opened");
  // Actually makes a namespace, since having the unshare program does not show that this user may
  // use it.
  if (runProgram({"unshare", "-m", "true"}).exitCode != 0) return std::string("no mount namespace can be made");
  return std::nullopt;
}

// The text ends in "&& ", so the caller appends its own command, which runs only if each step
// before it worked. The trap unmounts when that shell exits, whatever the command returned.
std::string mountFATFolder(const std::filesystem::path& image, const std::filesystem::path& mountPoint) {
  auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  const auto img = quoted(image), mnt = quoted(mountPoint);
  return "truncate -s 16M " + img + " && mkfs.vfat " + img + " >/dev/null && mkdir -p " + mnt + " && fusefat -o rw+ " +
         img + " " + mnt + " >/dev/null 2>&1 && trap 'fusermount -u " + mountPoint.string() + "' EXIT && ";
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find(':', start);
    auto dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty entries are skipped, although a shell takes them as the current folder: "/a::/b" looks
    // only in /a and /b.
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

asio::io_context& sharedTestContext() {
  static auto* context = new asio::io_context;  // never destroyed, on purpose
  return *context;
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe's original descriptors out of children. The copies that dup2
  // makes as 1 and 2 do not carry the flag, so the program still has its output streams.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  // posix_spawnp takes pointers to non-const characters, hence a copy of the arguments that lives
  // until the call is done.
  std::vector<std::string> copy(argv);
  std::vector<char*> args;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The write ends are closed by now in either case; while this process held them, the read ends
  // would never report end of file.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(rc, std::generic_category(), "cannot start " + argv.at(0));
  }

  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  bool timedOut = false;
  // Both pipes are drained in one loop, so a program that fills one of them cannot block while the
  // other is being read. The loop ends when both are closed, which a forked process that keeps
  // them open can delay up to the limit.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read as well; only a
      // read of 0 bytes or a real error closes the descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the array keeps its shape and index i still
        // matches its sink.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Must come before waitpid, which would otherwise block on a program that is still running.
  // Output read so far is kept, and exitCode stays -1.
  if (timedOut) ::kill(-pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

const std::string& sourceDir() {
  // Looked up once, so later changes to ZARN_SOURCE_DIR have no effect. If the lookup throws, the
  // static stays unset and the next call tries again.
  static const std::string dir = [] {
    if (const char* set = std::getenv("ZARN_SOURCE_DIR"); set && *set) return std::string(set);
    std::error_code error;
    // Climbs from the program's folder: for /build/tests/prog it tries /build/tests, then /build,
    // and stops before the root. A folder without a cache file simply yields no lines.
    for (auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
         !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
      std::ifstream cache(folder / "CMakeCache.txt");
      const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return line.substr(key.size());
    }
    throw std::runtime_error("no source folder: set ZARN_SOURCE_DIR or run from a build folder");
  }();
  return dir;
}

std::string sourcePath(std::string_view rest) { return sourceDir() + std::string(rest); }

std::filesystem::path sharedTestData() { return std::filesystem::path(sourceDir()) / ".." / "shared" / "testdata"; }

void ScopedEnv::set(const char* name, const char* value) {
  // Only the first change of a name saves its old value: setting A to "1" and then "2" still
  // restores what A held before both.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_)
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

}  // namespace zarn::test
