#include <gtest/gtest.h>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

Task<int> failAfterAHop() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable_t<Executor>{});
  throw std::runtime_error("boom");
}

Task<int> answerAfter(Clock& clock, Duration d) {
  co_await clock.sleepFor(d);
  co_return 42;
}

TEST(WithTimeout, TheTasksOwnErrorWinsAtOnce) {
  ManualClock clock;
  // The clock never moves: waiting for it would hang the test.
  auto task = [&]() -> Task<std::string> {
    try {
      co_await withTimeout(clock, 5s, failAfterAHop());
    } catch (const TimeoutError&) {
      co_return "timeout";
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "value";
  };
  EXPECT_EQ(test::runAwaitable(task(), 10s), "boom");
}

TEST(WithTimeout, ValueOrTimeout) {
  auto clock = systemClock();
  EXPECT_EQ(test::runAwaitable(withTimeout(*clock, 5s, answerAfter(*clock, 1ms))), 42);
  EXPECT_THROW(test::runAwaitable(withTimeout(*clock, 1ms, answerAfter(*clock, 5s))), TimeoutError);
  auto voidTask = [&]() -> Task<void> { co_await clock->sleepFor(1ms); };
  EXPECT_NO_THROW(test::runAwaitable(withTimeout(*clock, 5s, voidTask())));
}

}  // namespace
}  // namespace zarn
