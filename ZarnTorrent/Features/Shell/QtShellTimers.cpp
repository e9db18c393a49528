/*
 * Makes each request a one-shot QTimer owned by the context, deleted after it fires or is
 * cancelled.
 */
#include "ZarnTorrent/Features/Shell/QtShellTimers.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace zarn {

ShellTimers::Cancel QtShellTimers::after(Duration delay, std::function<void()> fire) {
  auto* timer = new QTimer(context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
    // Scheduled before the callback, which might destroy the context and the timer with it.
    timer->deleteLater();
    fire();
  });
  timer->start(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
  // Becomes null once the timer is deleted, making late cancels harmless.
  QPointer<QTimer> guard(timer);
  return [guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
}

}  // namespace zarn
