#pragma once

#include <functional>
#include <mutex>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {

// Keeps the computer from idle sleep while transfers run: a logind inhibitor lock
// held by its descriptor. Safe from any thread; at most one lock is held.
class MacSleepAssertionGuard {
 public:
  // Takes the lock; an empty descriptor when none could be taken.
  using Acquire = std::function<FileDescriptor()>;

  // No function given: logind's "sleep:idle" lock for "ZarnTorrent".
  explicit MacSleepAssertionGuard(Acquire acquire = {});
  ~MacSleepAssertionGuard() = default;  // closing the descriptor releases the lock
  MacSleepAssertionGuard(const MacSleepAssertionGuard&) = delete;
  MacSleepAssertionGuard& operator=(const MacSleepAssertionGuard&) = delete;

  // Takes the lock when asked to and none is held, releases it when not asked to.
  // Without a bus or logind nothing is held and a later call tries again.
  void update(bool preventSleep);
  [[nodiscard]] bool isActive() const;

 private:
  Acquire acquire_;
  mutable std::mutex lock_;
  FileDescriptor token_;
};

}  // namespace zarn
