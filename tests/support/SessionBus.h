#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Dispatcher.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// Sets or clears an environment variable for the object's lifetime.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A private session bus for one test: a dbus-daemon of its own listening on a
// socket in a temporary folder, with DBUS_SESSION_BUS_ADDRESS pointing at it
// until the object goes (then the daemon is stopped and the old value restored).
class PrivateSessionBus {
 public:
  PrivateSessionBus();  // throws when the daemon does not come up
  ~PrivateSessionBus();
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
  static bool available() { return haveProgram("dbus-daemon"); }

 private:
  TempDir dir_;
  std::unique_ptr<ServerProcess> daemon_;
  std::string address_;
  std::unique_ptr<ScopedEnvironmentVariable> environment_;
};

// No session bus at all: the address names a socket that does not exist.
class NoSessionBus {
 public:
  NoSessionBus();

 private:
  TempDir dir_;
  ScopedEnvironmentVariable environment_;
};

// `dbus-monitor` watching the private bus for the suite's notices; its output
// is collected in a file.
class BusMonitor {
 public:
  explicit BusMonitor(const PrivateSessionBus& bus, const std::string& matchRule);
  // How many lines of the output hold `text` (dbus-monitor prints each string
  // argument on a line of its own).
  [[nodiscard]] int countLinesContaining(const std::string& text) const;
  bool waitForCount(const std::string& text, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  std::filesystem::path log_;
  std::unique_ptr<ServerProcess> process_;
};

// Stands in for the desktop program's main thread: one thread running an
// io_context; dispatcher() posts work onto it.
class DispatchThread {
 public:
  DispatchThread();
  ~DispatchThread();
  [[nodiscard]] Dispatcher dispatcher();
  [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Counts calls from any thread and waits for a number of them.
class CallCounter {
 public:
  void record(std::thread::id thread = std::this_thread::get_id());
  [[nodiscard]] int count() const;
  bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // True when every call so far came from `thread`.
  [[nodiscard]] bool allOn(std::thread::id thread) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
  std::vector<std::thread::id> threads_;
};

// Polls `condition` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zarn::test
