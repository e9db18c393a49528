#include "ZarnKit/Runtime/BlockingPool.h"

#include <algorithm>
#include <thread>

namespace zarn {

asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace zarn
