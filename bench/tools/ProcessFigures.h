#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zarn::bench {

// User and system CPU seconds of the whole process so far.
inline double processCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches so far, voluntary and not: how often a thread (`RUSAGE_THREAD`, the
// calling one) or the process (`RUSAGE_SELF`, all its threads) went to sleep or was put
// aside, about once for each time it woke.
inline double contextSwitches(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// The value at fraction `p` (0…1) of the sorted samples, nearest rank; 0 without samples.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace zarn::bench
