#pragma once

#include <functional>

class QObject;

namespace zarn {

// Runs `work` on the blocking pool, then `then` on the Qt thread unless `owner` is gone
// by then: a sheet closed meanwhile gets nothing. `work` must not touch `owner`.
void runOffQtThread(QObject* owner, std::function<void()> work, std::function<void()> then);

}  // namespace zarn
