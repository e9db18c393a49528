#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace zarn {

// Calls one callback whenever the machine's network path changes (links, addresses
// or routes come and go), from a private thread, never concurrently with itself.
// The callback also runs once right after start(), reporting the current path.
class NetworkPathWatcher {
 public:
  NetworkPathWatcher() = default;
  ~NetworkPathWatcher();
  NetworkPathWatcher(const NetworkPathWatcher&) = delete;
  NetworkPathWatcher& operator=(const NetworkPathWatcher&) = delete;

  // Replaces any earlier monitor and its callback.
  void start(std::function<void()> onPathChange);
  void stop();
  [[nodiscard]] bool isWatching();

  struct Monitor;

 private:
  std::mutex lock_;
  std::shared_ptr<Monitor> monitor_;
};

}  // namespace zarn
