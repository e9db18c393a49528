/*
 * Supplies the real clock and a hand-driven one behind the same interface. Real sleeps wait on an
 * Asio timer that runs on boot time. Manual sleeps park on a timer that never expires by itself:
 * advance moves the time, picks the sleepers now due and cancels their timers, and a flag on each
 * sleeper tells that wake-up from a true cancellation.
 */
#include "ZarnKit/Runtime/Clock.h"

#include <time.h>

#include <algorithm>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

Task<void> Clock::sleepFor(Duration d) { return sleepUntil(now() + d); }

Task<void> SystemClock::sleepUntil(MonoTime deadline) {
  asio::basic_waitable_timer<BootClock> timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<Clock> systemClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// The reference stays good after the temporary pointer is gone, because the static in systemClock
// keeps its own share.
const TimeSource& systemTimeSource() { return *systemClock(); }

struct ManualClock::Sleeper {
  Sleeper(Executor ex, MonoTime d) : timer(ex, asio::steady_timer::time_point::max()), deadline(d) {}
  asio::steady_timer timer;
  MonoTime deadline;
  std::atomic<bool> fired{false};
};

ManualClock::ManualClock(WallTime wallStart) : now_(std::chrono::hours{1}), wallStart_(wallStart) {}

MonoTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(wallOffset_);
}

// Clearing the offset makes wallNow return exactly t until the next advance; monotonic time stays
// put, so no sleeper wakes.
void ManualClock::setWall(WallTime t) {
  std::lock_guard lock(mutex_);
  wallStart_ = t;
  wallOffset_ = {};
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(sleepers_.begin(), sleepers_.end(), [](auto& w) { return !w.expired(); }));
}

Task<void> ManualClock::sleepUntil(MonoTime deadline) {
  auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor, deadline);
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the insertion, or an advance in between would miss this
    // sleeper.
    if (deadline <= now_) co_return;
    sleepers_.push_back(sleeper);
  }
  asio::error_code ec;
  co_await sleeper->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!sleeper->fired.load()) {
    throw asio::system_error(asio::error::operation_aborted);
  }
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wallOffset_ += d;
    std::erase_if(sleepers_, [&](std::weak_ptr<Sleeper>& w) {
      auto s = w.lock();
      if (!s) return true;
      if (s->deadline <= now_) {
        due.push_back(std::move(s));
        return true;
      }
      return false;
    });
  }
  for (auto& s : due) {
    // Set before the cancel, since the woken coroutine reads it to decide whether to throw.
    s->fired = true;
    // The timer belongs to the sleeper's executor; wake it there.
    asio::post(s->timer.get_executor(), [s] { s->timer.cancel(); });
  }
}

}  // namespace zarn
