#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnTorrent/Common/DesktopSinks.h"

namespace zarn {

// Completion notices through org.freedesktop.Notifications on the session bus, sent
// from a thread of their own so a slow or absent server never holds the program;
// only while a notification server owns its name.
class FreedesktopCompletionNotifier final : public CompletionNotifier {
 public:
  void notify(const std::string& title, const std::string& body) override;
  // Sends at once on the calling thread; false when no server took it.
  static bool send(const std::string& title, const std::string& body);
};

// The system's wake: logind's PrepareForSleep(false) on the system bus, handed to
// `onWake` through `dispatcher`. With no system bus nothing is ever reported.
class LogindWakeWatcher {
 public:
  LogindWakeWatcher(std::function<void()> onWake, Dispatcher dispatcher);
  // Stops listening; no call is dispatched after this returns.
  ~LogindWakeWatcher();
  LogindWakeWatcher(const LogindWakeWatcher&) = delete;
  LogindWakeWatcher& operator=(const LogindWakeWatcher&) = delete;

  // True once the watch is in place on a bus (for tests that must not race it).
  [[nodiscard]] bool listening() const { return state_->listening.load(); }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> listening{false};
    std::function<void()> onWake;
    Dispatcher dispatcher;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zarn
