#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// A lock that coroutines await instead of blocking a thread. Waiters get it in the
// order they asked (the holder hands it straight to the oldest waiter), so work that
// must take effect in call order can hold it across its own awaits while the actor
// that owns it stays free for everything else. Not recursive: a holder that awaits
// something which takes the same lock waits forever. Safe from any executor.
class AsyncMutex {
 public:
  // Holds the lock until it is destroyed or released.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool ownsLock() const noexcept { return state_ != nullptr; }
    void release();

   private:
    friend class AsyncMutex;
    struct State;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resumes once the lock is the caller's. A waiter cancelled before its turn
  // leaves the queue (or passes the lock on when it had just been handed over).
  Task<Guard> lock();
  // The lock when it is free now, else an empty guard.
  Guard tryLock();
  [[nodiscard]] bool isLocked() const;

 private:
  std::shared_ptr<Guard::State> state_;
};

}  // namespace zarn
