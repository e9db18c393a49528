#pragma once

#include <time.h>

namespace zarn::bench {

// CPU milliseconds of the calling thread so far: what the Qt thread itself spent,
// without the time it waited.
inline double threadCPUms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace zarn::bench
