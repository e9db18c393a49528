#pragma once

#include <QObject>

#include "ZarnTorrent/Features/Shell/ShellTimers.h"

namespace zarn {

// The shell's timers on the Qt event loop; timers still pending when `context` goes
// away never fire.
class QtShellTimers final : public ShellTimers {
 public:
  explicit QtShellTimers(QObject* context) : context_(context) {}
  Cancel after(Duration delay, std::function<void()> fire) override;

 private:
  QObject* context_;
};

}  // namespace zarn
