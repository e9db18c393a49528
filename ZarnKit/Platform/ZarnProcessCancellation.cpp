/*
 * Keeps a one-way flag and a weak link to the latest run under one mutex, so the run is told to
 * stop whether attach or cancel comes first.
 */
#include "ZarnKit/Platform/ZarnProcessCancellation.h"

namespace zarn {

bool ZarnProcessCancellation::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void ZarnProcessCancellation::attach(std::weak_ptr<ProcessTerminationTarget> process) {
  std::lock_guard guard(lock_);
  process_ = std::move(process);
  if (cancelled_) {
    if (auto target = process_.lock()) target->requestTermination();
  }
}

void ZarnProcessCancellation::cancel() {
  std::lock_guard guard(lock_);
  if (cancelled_) return;
  cancelled_ = true;
  // Runs with lock_ held, so requestTermination must not call back into this token.
  if (auto target = process_.lock()) target->requestTermination();
}

}  // namespace zarn
