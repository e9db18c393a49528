#pragma once

#include <memory>
#include <mutex>

namespace zarn {

// What a cancellation token can be pointed at: one running child process.
class ProcessTerminationTarget {
 public:
  virtual ~ProcessTerminationTarget() = default;
  // Starts terminating the child; returns at once and may be called from any thread.
  virtual void requestTermination() = 0;
};

// Shared by a caller and a run so another thread can stop the run. Once cancelled
// it stays cancelled: every later run given it ends before starting anything.
class ZarnProcessCancellation {
 public:
  ZarnProcessCancellation() = default;
  ZarnProcessCancellation(const ZarnProcessCancellation&) = delete;
  ZarnProcessCancellation& operator=(const ZarnProcessCancellation&) = delete;

  [[nodiscard]] bool isCancelled() const;
  // Points the token at a run (weakly: the token never keeps it alive); a token
  // that is already cancelled terminates it at once.
  void attach(std::weak_ptr<ProcessTerminationTarget> process);
  void cancel();

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::weak_ptr<ProcessTerminationTarget> process_;
};

}  // namespace zarn
