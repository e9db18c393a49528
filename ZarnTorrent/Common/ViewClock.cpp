/*
 * Runs delayed calls for the view models, either on Qt's timers or on a clock that stands still
 * until advance() moves it. Both clocks hand out a ViewTimer sharing its State with the scheduled
 * call, so cancel() only sets a flag, which is checked before the call runs. Destroying the
 * context also drops the call.
 */
#include "ZarnTorrent/Common/ViewClock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace zarn {

void ViewTimer::cancel() {
  if (state_) state_->cancelled = true;
}

bool ViewTimer::pending() const { return state_ && !state_->cancelled && !state_->fired; }

WallTime QtViewClock::wallNow() const { return std::chrono::system_clock::now(); }

ViewTimer QtViewClock::after(QObject* context, Duration delay, std::function<void()> fire) {
  auto state = std::make_shared<ViewTimer::State>();
  // Rounding up keeps a fraction from shortening the wait: 1.2 ms becomes 2 ms, and a negative
  // delay becomes 0.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero())).count();
  QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context, [state, fire = std::move(fire)] {
    if (state->cancelled || state->fired) return;
    state->fired = true;
    fire();
  });
  return ViewTimer(state);
}

struct ManualViewClock::Entry {
  MonoTime deadline;
  Duration delay;
  std::uint64_t order = 0;
  QPointer<QObject> context;
  std::function<void()> fire;
  std::shared_ptr<ViewTimer::State> state;
};

WallTime ManualViewClock::wallNow() const {
  return WallTime{std::chrono::seconds{1'700'000'000}} +
         std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

ViewTimer ManualViewClock::after(QObject* context, Duration delay, std::function<void()> fire) {
  auto state = std::make_shared<ViewTimer::State>();
  auto entry = std::make_shared<Entry>();
  entry->deadline = now_ + std::max(delay, Duration::zero());
  entry->delay = delay;
  // Breaks ties between equal deadlines, so the call asked for first runs first.
  entry->order = nextOrder_++;
  entry->context = context;
  entry->fire = std::move(fire);
  entry->state = state;
  entries_.push_back(std::move(entry));
  return ViewTimer(state);
}

void ManualViewClock::advance(Duration d) {
  const auto until = now_ + d;
  // Searches afresh after each call, since fire() may add or cancel entries: in advance(5 s), a 2
  // s call that schedules another 2 s call has both run, at 2 s and 4 s.
  for (;;) {
    std::erase_if(entries_, [](const auto& e) { return e->state->cancelled || !e->context; });
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
    });
    if (next == entries_.end() || (*next)->deadline > until) break;
    auto entry = *next;
    // Removed before fire(), which may grow entries_ and invalidate the iterator; the local copy
    // keeps the entry alive.
    entries_.erase(next);
    now_ = std::max(now_, entry->deadline);
    entry->state->fired = true;
    entry->fire();
  }
  now_ = until;
}

std::size_t ManualViewClock::pendingCount() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
    return !e->state->cancelled && e->context;
  }));
}

std::vector<Duration> ManualViewClock::pendingDelays() const {
  std::vector<Duration> delays;
  for (const auto& e : entries_) {
    if (!e->state->cancelled && e->context) delays.push_back(e->delay);
  }
  return delays;
}

}  // namespace zarn
