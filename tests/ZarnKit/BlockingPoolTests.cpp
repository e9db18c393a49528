#include "ZarnKit/Runtime/BlockingPool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// runOn to another strand of the caller's own context: the work runs on that strand,
// the caller resumes on its own executor (a strand or the bare context, on a context
// two threads run) with the result, the error or nothing.
TEST(BlockingPool, RunOnAStrandOfTheCallersContextComesBackToTheCaller) {
  asio::io_context context(2);
  Strand target = asio::make_strand(context.get_executor());
  Strand callerStrand = asio::make_strand(context.get_executor());
  struct Outcome {
    int sum = 0;
    int workOffTarget = 0;
    int resumedOffCaller = 0;
    int errors = 0;
    int voids = 0;
  };
  auto caller = [](Strand target, Strand* callerStrand, Outcome& outcome) -> Task<void> {
    auto onCaller = [callerStrand] { return callerStrand == nullptr || callerStrand->running_in_this_thread(); };
    for (int round = 0; round < 200; ++round) {
      outcome.sum += co_await runOn(target, [&, round] {
        if (!target.running_in_this_thread()) ++outcome.workOffTarget;
        return round;
      });
      if (!onCaller()) ++outcome.resumedOffCaller;
      try {
        co_await runOn(target, []() -> int { throw std::runtime_error("boom"); });
      } catch (const std::runtime_error&) {
        ++outcome.errors;
      }
      if (!onCaller()) ++outcome.resumedOffCaller;
      co_await runOn(target, [&outcome] { ++outcome.voids; });
      if (!onCaller()) ++outcome.resumedOffCaller;
    }
  };
  struct Case {
    const char* name;
    bool onStrand;
  };
  for (const auto& c : {Case{"caller on a strand", true}, Case{"caller on the bare context", false}}) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    std::future<void> done =
        c.onStrand ? asio::co_spawn(callerStrand, caller(target, &callerStrand, outcome), asio::use_future)
                   : asio::co_spawn(context, caller(target, nullptr, outcome), asio::use_future);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&context] { context.run(); });
    for (auto& thread : threads) thread.join();
    context.restart();
    done.get();
    EXPECT_EQ(outcome.sum, 199 * 200 / 2);
    EXPECT_EQ(outcome.workOffTarget, 0);
    EXPECT_EQ(outcome.resumedOffCaller, 0);
    EXPECT_EQ(outcome.errors, 200);
    EXPECT_EQ(outcome.voids, 200);
  }
}

}  // namespace
}  // namespace zarn
