#include "ZarnKit/Runtime/AsyncMutex.h"

#include <algorithm>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

using Turn = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct AsyncMutex::Guard::State {
  std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<Turn>> waiters;

  // Gives the lock to the oldest waiter, or frees it.
  void handOn() {
    std::shared_ptr<Turn> next;
    {
      std::lock_guard hold(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      next = std::move(waiters.front());
      waiters.pop_front();
    }
    // A buffer of one: the send succeeds whether or not the waiter is parked yet.
    next->try_send(asio::error_code{}, true);
  }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (auto state = std::move(state_)) state->handOn();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<Guard::State>()) {}

AsyncMutex::Guard AsyncMutex::tryLock() {
  std::lock_guard hold(state_->mutex);
  if (state_->locked) return Guard{};
  state_->locked = true;
  return Guard{state_};
}

bool AsyncMutex::isLocked() const {
  std::lock_guard hold(state_->mutex);
  return state_->locked;
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto state = state_;
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard hold(state->mutex);
    if (!state->locked) {
      state->locked = true;
      co_return Guard{state};
    }
    turn = std::make_shared<Turn>(executor, 1);
    state->waiters.push_back(turn);
  }
  try {
    co_await turn->async_receive(asio::use_awaitable_t<Executor>{});
  } catch (...) {
    bool handedOver = false;
    {
      std::lock_guard hold(state->mutex);
      auto found = std::find(state->waiters.begin(), state->waiters.end(), turn);
      if (found != state->waiters.end()) state->waiters.erase(found);
      else handedOver = true;
    }
    // The lock arrived as the wait was cancelled: nobody else would ever get it.
    if (handedOver) state->handOn();
    throw;
  }
  co_return Guard{state};
}

}  // namespace zarn
