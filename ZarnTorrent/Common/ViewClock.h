#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ZarnKit/Runtime/Time.h"

class QObject;

namespace zarn {

// A pending call of a ViewClock; cancelling it (or dropping every copy) keeps it from running.
class ViewTimer {
 public:
  ViewTimer() = default;
  void cancel();
  [[nodiscard]] bool pending() const;

 private:
  friend class QtViewClock;
  friend class ManualViewClock;
  struct State {
    bool cancelled = false;
    bool fired = false;
  };
  explicit ViewTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The time of the view models: every pause, toast and delay goes through it, on the Qt
// thread, so tests step time instead of waiting for it.
class ViewClock {
 public:
  virtual ~ViewClock() = default;
  [[nodiscard]] virtual MonoTime now() const = 0;
  [[nodiscard]] virtual WallTime wallNow() const = 0;
  // Calls `fire` on the Qt thread once `delay` has passed, unless the timer is cancelled
  // or `context` (an object of the Qt thread) is destroyed first.
  virtual ViewTimer after(QObject* context, Duration delay, std::function<void()> fire) = 0;
};

// Qt's timers on the clock that keeps counting through a suspend.
class QtViewClock final : public ViewClock {
 public:
  [[nodiscard]] MonoTime now() const override { return BootClock::now(); }
  [[nodiscard]] WallTime wallNow() const override;
  ViewTimer after(QObject* context, Duration delay, std::function<void()> fire) override;
};

// Time that moves only when told; due calls run inside advance(), in deadline order.
class ManualViewClock final : public ViewClock {
 public:
  [[nodiscard]] MonoTime now() const override { return now_; }
  [[nodiscard]] WallTime wallNow() const override;
  ViewTimer after(QObject* context, Duration delay, std::function<void()> fire) override;

  void advance(Duration d);
  // Calls waiting to run, and the delays they were given (in the order they were asked).
  [[nodiscard]] std::size_t pendingCount() const;
  [[nodiscard]] std::vector<Duration> pendingDelays() const;

 private:
  struct Entry;
  MonoTime now_{};
  std::uint64_t nextOrder_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace zarn
