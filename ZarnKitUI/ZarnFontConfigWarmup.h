#pragma once

#include <thread>

namespace zarn {

// Loads the system's font configuration on a thread of its own from the program's start,
// so the window's first text finds it loaded (its parse of some hundred XML files and font
// caches otherwise runs on the Qt thread just before the first frame). Fontconfig takes
// whichever load finishes first, so Qt's own call, should it come earlier, is only slower.
// The destructor waits for the load.
class ZarnFontConfigWarmup {
 public:
  ZarnFontConfigWarmup();
  ~ZarnFontConfigWarmup();
  ZarnFontConfigWarmup(const ZarnFontConfigWarmup&) = delete;
  ZarnFontConfigWarmup& operator=(const ZarnFontConfigWarmup&) = delete;

 private:
  std::thread loader_;
};

}  // namespace zarn
