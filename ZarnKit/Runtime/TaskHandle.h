#pragma once

#include <memory>

namespace zarn {

// Handle to a detached task that can be cancelled from any thread.
class TaskHandle {
 public:
  TaskHandle() = default;
  void cancel() const;
  [[nodiscard]] bool finished() const;
  [[nodiscard]] bool valid() const { return state_ != nullptr; }

  struct State;  // defined in Async.h, where the tasks are started
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zarn
