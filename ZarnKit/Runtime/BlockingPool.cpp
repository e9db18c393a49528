#include "ZarnKit/Runtime/BlockingPool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPoolThreads.h"

namespace zarn {

asio::thread_pool& blockingPool() {
  // OpenSSL's one-time set-up (configuration included) runs here, not on a pool thread:
  // set-up on a pool thread leaves that thread's error state unfreed at exit. It also puts
  // OpenSSL's exit-time clean-up after the pool's joining of its threads.
  [[maybe_unused]] static const int opensslReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  static asio::thread_pool pool(blockingPoolThreadCount());
  return pool;
}

unsigned blockingPoolThreadCount() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace zarn
