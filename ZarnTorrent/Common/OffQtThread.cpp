/*
 * Turns blocking work into a task tied to a Qt object and folds both outcomes into one callback.
 */
#include "ZarnTorrent/Common/OffQtThread.h"

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtTask.h"

namespace zarn {

void detail::runOnPoolForQt(QObject* owner, std::function<void()> work,
                            std::function<void(std::exception_ptr)> finish) {
  // Copied before `finish` is moved below: success and failure each keep one.
  auto failed = finish;
  startOnExecutor(
      owner, Executor(blockingPool().get_executor()), runBlocking(std::move(work)),
      [finish = std::move(finish)] { finish(nullptr); },
      [failed = std::move(failed)](std::exception_ptr error) { failed(error); });
}

}  // namespace zarn
