#include "tests/support/PoolHold.h"

#include <chrono>
#include <stdexcept>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/BlockingPoolThreads.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

BlockingPoolHold::BlockingPoolHold() {
  const auto threads = blockingPoolThreadCount();
  for (unsigned i = 0; i < threads; ++i) {
    asio::post(blockingPool(), [state = state_] {
      std::unique_lock guard(state->lock);
      ++state->held;
      state->changed.notify_all();
      state->changed.wait(guard, [&] { return state->released; });
    });
  }
  // Work queued earlier runs first; a loaded machine may take a while.
  std::unique_lock guard(state_->lock);
  if (!state_->changed.wait_for(guard, std::chrono::seconds(120), [&] { return state_->held == threads; })) {
    state_->released = true;
    state_->changed.notify_all();
    throw std::runtime_error("the blocking pool's threads were not all held");
  }
}

void BlockingPoolHold::release() {
  std::lock_guard guard(state_->lock);
  state_->released = true;
  state_->changed.notify_all();
}

void settleSharedContext() {
  auto& io = sharedTestContext();
  // Bounded, so that a task that keeps posting itself cannot hang the test.
  for (int round = 0; round < 100000; ++round) {
    io.restart();
    if (io.poll() == 0) return;
  }
}

}  // namespace zarn::test
