#include "ZarnKitUI/Bridge/QtTask.h"

#include <QObject>
#include <QPointer>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/TaskHandleState.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"

namespace zarn {
namespace {

// A child of the task's owner: destroyed with it, it cancels the task, and while it
// lives the outcome may be delivered.
class TaskWatch final : public QObject {
 public:
  TaskWatch(QObject* owner, TaskHandle handle) : QObject(owner), handle_(std::move(handle)) {}
  ~TaskWatch() override { handle_.cancel(); }

 private:
  TaskHandle handle_;
};

}  // namespace

TaskHandle detail::startForQt(QObject* owner, Executor executor, Task<void> task,
                              std::function<void(std::exception_ptr)> finish) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  TaskHandle handle(state);
  auto* watch = new TaskWatch(owner, handle);
  // Made and read only on the main thread; the engine's side merely carries it.
  auto alive = std::make_shared<QPointer<TaskWatch>>(watch);
  auto toQt = qtMainThreadDispatcher();
  // The task runs on a strand of its own (inside the executor), where its cancellation
  // signal is touched, as spawnTask does.
  asio::dispatch(state->strand, [state, task = std::move(task), alive, toQt, finish = std::move(finish)]() mutable {
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       state->signal.slot(),
                       [state, alive, toQt, finish = std::move(finish)](std::exception_ptr error) mutable {
                         state->finished = true;
                         toQt([alive, finish = std::move(finish), error] {
                           TaskWatch* watch = alive->data();
                           if (!watch) return;
                           delete watch;
                           if (isCancellation(error)) return;
                           finish(error);
                         });
                       }));
  });
  return handle;
}

}  // namespace zarn
