/*
 * Turns repeated requests to stay awake into at most one held descriptor, with one mutex covering
 * both the change and the query.
 */
#include "ZarnTorrentCore/Engine/MacSleepAssertionGuard.h"

#include "ZarnKit/Platform/SleepInhibitor.h"

namespace zarn {

MacSleepAssertionGuard::MacSleepAssertionGuard(Acquire acquire) : acquire_(std::move(acquire)) {
  if (!acquire_) acquire_ = [] { return SleepInhibitor::acquire(SleepInhibitor::Request{}); };
}

void MacSleepAssertionGuard::update(bool preventSleep) {
  std::lock_guard guard(lock_);
  if (preventSleep && !token_) {
    // Runs under the lock, so two callers cannot both acquire.
    token_ = acquire_();
  } else if (!preventSleep && token_) {
    token_.reset();
  }
}

bool MacSleepAssertionGuard::isActive() const {
  std::lock_guard guard(lock_);
  return token_.isOpen();
}

}  // namespace zarn
