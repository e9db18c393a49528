#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sd_bus;

namespace zarn {

// A session-bus connection served by a thread of its own, which runs the bus's
// callbacks (signal matches, exported methods). sd-bus objects are not
// thread-safe, so every use goes through with(), under one lock; the serving
// thread takes the same lock only while it processes, never while it waits.
class SessionBusConnection {
 public:
  // The bus the environment names at this moment: $DBUS_SESSION_BUS_ADDRESS,
  // else the socket "bus" in $XDG_RUNTIME_DIR ("" when neither is set).
  static std::string currentAddress();

  // Connects to the current session bus; nullptr at once when none listens.
  static std::unique_ptr<SessionBusConnection> open();

  ~SessionBusConnection();
  SessionBusConnection(const SessionBusConnection&) = delete;
  SessionBusConnection& operator=(const SessionBusConnection&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }
  // False once the bus went away (daemon ended) or in a forked child.
  [[nodiscard]] bool isOpen();
  [[nodiscard]] pid_t ownerPID() const { return ownerPID_; }

  // Runs `use` with the bus under the lock, then lets the serving thread look
  // at the bus again (a call may have queued messages or writes).
  template <typename F>
  auto with(F&& use) {
    struct Wake {
      SessionBusConnection* self;
      ~Wake() { self->wake(); }
    } wake{this};
    std::lock_guard lock(mutex_);
    return use(bus_);
  }

  // From inside a callback of the serving thread: runs `work` after the lock is
  // released, so it may use this or any other connection (a dispatcher may run
  // a handler at once, and the handler may post).
  static void deferFromCallback(std::function<void()> work);

 private:
  SessionBusConnection(sd_bus* bus, std::string address);
  void serve();
  void wake();

  sd_bus* bus_;
  std::string address_;
  pid_t ownerPID_;
  std::mutex mutex_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A plain connection for one or two calls on the calling thread (no serving
// thread); closed after flushing when the pointer goes away.
struct SessionBusCloser {
  void operator()(sd_bus* bus) const;
};
using ShortLivedSessionBus = std::unique_ptr<sd_bus, SessionBusCloser>;
// nullptr when no session bus listens. Method calls time out after `callTimeout`.
ShortLivedSessionBus openShortLivedSessionBus(std::chrono::microseconds callTimeout = std::chrono::seconds(5));

}  // namespace zarn
