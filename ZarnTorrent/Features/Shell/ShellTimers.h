#pragma once

#include <functional>

#include "ZarnKit/Runtime/Time.h"

namespace zarn {

// One-shot timers of the program's main thread. The program runs them on its event
// loop; tests fire them by hand as their clock moves.
class ShellTimers {
 public:
  virtual ~ShellTimers() = default;
  // Calling the returned function before the timer fired stops it; later it does nothing.
  using Cancel = std::function<void()>;
  virtual Cancel after(Duration delay, std::function<void()> fire) = 0;
};

}  // namespace zarn
