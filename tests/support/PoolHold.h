#pragma once

// Stops work at its next step on the blocking pool, so a test can act while an
// operation waits there: no sleeps, no race with the disk.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zarn::test {

// Holds every thread of the blocking pool until released or destroyed: work handed to
// the pool meanwhile waits in its queue. Returns once every thread is held.
class BlockingPoolHold {
 public:
  BlockingPoolHold();
  ~BlockingPoolHold() { release(); }
  BlockingPoolHold(const BlockingPoolHold&) = delete;
  BlockingPoolHold& operator=(const BlockingPoolHold&) = delete;
  void release();

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    unsigned held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs the shared test context until nothing is ready to run: every task on it waits
// for something outside (a timer, a socket, the held pool).
void settleSharedContext();

}  // namespace zarn::test
