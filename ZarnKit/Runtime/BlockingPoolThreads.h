#pragma once

namespace zarn {

// How many threads the blocking pool (BlockingPool.h) has; apart so that its many
// includers need not see it.
unsigned blockingPoolThreadCount();

}  // namespace zarn
