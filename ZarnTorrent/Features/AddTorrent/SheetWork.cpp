#include "ZarnTorrent/Features/AddTorrent/SheetWork.h"

#include <exception>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtTask.h"

namespace zarn {

void runOffQtThread(QObject* owner, std::function<void()> work, std::function<void()> then) {
  // The work catches its own errors; anything else escaping it is dropped with the sheet's answer.
  startOnExecutor(owner, Executor(blockingPool().get_executor()), runBlocking(std::move(work)), std::move(then),
                  [](std::exception_ptr) {});
}

}  // namespace zarn
