/*
 * Gives D-Bus tests a daemon, a monitor and a dispatch thread of their own, or a bus address that
 * leads nowhere. A private bus starts its daemon, reads the address back from the daemon's log and
 * only then changes the environment. A monitor takes that address and writes its log into the
 * bus's folder, so the bus has to outlive it. Both child programs are followed through their log
 * files, which waitUntil polls.
 */
#include "tests/support/SessionBus.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zarn::test {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is copied before setenv can overwrite it. An unset variable leaves saved_ empty,
  // which the destructor turns back into unsetenv rather than an empty value.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  auto log = dir_ / "daemon.log";
  auto socket = dir_ / "bus";
  daemon_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + socket.string(), "--print-address=1"},
      std::map<std::string, std::string>{}, log);
  // The daemon prints its address once it listens.
  bool ready = waitUntil([&] { return readText(log).find("unix:") != std::string::npos; });
  if (!ready) throw std::runtime_error("dbus-daemon did not start: " + readText(log));
  std::istringstream lines(readText(log));
  std::string line;
  // The log collects stderr as well, so a line counts only when it starts with "unix:"; the last
  // such line wins.
  while (std::getline(lines, line))
    if (line.rfind("unix:", 0) == 0) address_ = line;
  // Readable by a probe that runs as another user.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  // Set last, so a failed start throws before the environment is touched.
  environment_ = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() {
  environment_.reset();
  daemon_->stop();
}

NoSessionBus::NoSessionBus()
    : environment_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus-here").string()) {}

BusMonitor::BusMonitor(const PrivateSessionBus& bus, const std::string& matchRule) {
  // Shared by every monitor in the process, so the first two write monitor-1.log and monitor-2.log
  // even on one bus.
  static int serial = 0;
  log_ = bus.folder() / ("monitor-" + std::to_string(++serial) + ".log");
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"dbus-monitor", "--address", bus.address(), matchRule},
      std::map<std::string, std::string>{}, log_);
  // A monitor announces itself by losing its own unique name; after that it sees everything.
  if (!waitUntil([&] { return readText(log_).find("NameLost") != std::string::npos; }))
    throw std::runtime_error("dbus-monitor did not start: " + readText(log_));
}

// Rereads the whole log, so the count covers everything since the monitor started. A line holding
// the text twice counts once.
int BusMonitor::countLinesContaining(const std::string& text) const {
  std::istringstream lines(readText(log_));
  std::string line;
  int count = 0;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

bool BusMonitor::waitForCount(const std::string& text, int count, std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return countLinesContaining(text) >= count; }, timeout);
}

// Members are built in declaration order: the context and its work guard exist before the thread
// calls run(), and the guard keeps run() from returning while nothing is queued.
DispatchThread::DispatchThread() : guard_(context_.get_executor()), thread_([this] { context_.run(); }) {}

DispatchThread::~DispatchThread() {
  guard_.reset();
  // Handlers still queued are dropped, not run. The join then lets run() return before the context
  // is destroyed.
  context_.stop();
  thread_.join();
}

Dispatcher DispatchThread::dispatcher() { return dispatcherOn(context_.get_executor()); }

void CallCounter::record(std::thread::id thread) {
  std::lock_guard lock(mutex_);
  ++count_;
  threads_.push_back(thread);
  changed_.notify_all();
}

int CallCounter::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool CallCounter::waitFor(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is tested under the lock before any waiting, so calls recorded earlier are not
  // missed.
  return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
}

// Also true when nothing has been recorded; check the count too where that matters.
bool CallCounter::allOn(std::thread::id thread) const {
  std::lock_guard lock(mutex_);
  for (auto& t : threads_)
    if (t != thread) return false;
  return true;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tested before the deadline, so even a zero timeout evaluates the condition once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zarn::test
