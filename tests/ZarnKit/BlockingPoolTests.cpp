#include "ZarnKit/Runtime/BlockingPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// Work that owns strings (short and long) and shared state must arrive intact.
TEST(BlockingPool, CarriesOwnedStateToThePoolAndBack) {
  auto shared = std::make_shared<int>(7);
  std::string text(100, 'x');
  std::string shortText = "sso";
  auto caller = std::this_thread::get_id();
  auto work = [shared, text, shortText, caller] {
    if (std::this_thread::get_id() == caller) throw std::runtime_error("ran on the caller's thread");
    return text + shortText + std::to_string(*shared);
  };
  auto result = test::runAwaitable(runBlocking(std::move(work)));
  EXPECT_EQ(result, std::string(100, 'x') + "sso7");
}

TEST(BlockingPool, PassesErrorsAndVoidResults) {
  EXPECT_THROW(test::runAwaitable(runBlocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
  bool ran = false;
  test::runAwaitable(runBlocking([&ran] { ran = true; }));
  EXPECT_TRUE(ran);
}

// A caller on a strand of its own short-lived context destroys that context the
// moment its result is in; the pool thread must hold nothing of it by then.
TEST(BlockingPool, CallerContextMayEndRightAfterTheResult) {
  for (int round = 0; round < 1000; ++round) {
    asio::io_context context;
    Strand strand = asio::make_strand(context.get_executor());
    auto result = asio::co_spawn(strand, runBlocking([round] { return round; }), asio::use_future);
    context.run();
    EXPECT_EQ(result.get(), round);
  }
}

}  // namespace
}  // namespace zarn
