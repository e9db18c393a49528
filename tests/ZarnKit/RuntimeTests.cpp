/*
 * Exercises the coroutine runtime: actors that run their bodies on a strand, the whenAll and
 * withTimeout combinators, spawned tasks and loops, and the pool for blocking calls. The actor
 * tests queue their work on a context before any thread runs it, then read shared counters once
 * the run is over to see whether bodies overlapped. Timing tests use either real sleeps with
 * generous upper bounds or a ManualClock, where time moves only through advance() and poll() then
 * runs what became ready. Coroutines often refer to locals of the test, so those locals must
 * outlive the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

// Counts how many bodies run at once; an actor must never exceed one.
class Counter : public Actor {
 public:
  using Actor::Actor;
  // The lambda has no co_await, so once it is on the strand it runs through without letting
  // another body in.
  Task<int> increment() {
    return onStrand([this]() -> Task<int> {
      // Atomic so that an overlap between threads would be counted, not lost in a race.
      int now = ++inside_;
      maxInside_ = std::max(maxInside_.load(), now);
      int v = ++value_;
      --inside_;
      co_return v;
    });
  }
  // Suspends in the middle; another call may run meanwhile.
  Task<void> slowAppend(std::shared_ptr<Clock> clock, char tag, std::vector<char>& log) {
    // The log is captured by reference and must outlive the returned task, while the clock is
    // copied in and kept alive by its shared pointer.
    return onStrand([this, clock, tag, &log]() -> Task<void> {
      EXPECT_TRUE(isOnStrand());
      log.push_back(tag);
      co_await clock->sleepFor(10ms);
      EXPECT_TRUE(isOnStrand());
      // The second entry is the next letter: 'a' is followed by 'b' and 'x' by 'y', so the log
      // tells which call wrote each half.
      log.push_back(static_cast<char>(tag + 1));
    });
  }
  std::atomic<int> maxInside_{0};

 private:
  std::atomic<int> inside_{0};
  // A plain int guarded only by the strand; a lost increment would show up as a duplicate in the
  // sorted results.
  int value_ = 0;
};

TEST(Actor, ConcurrentCallsFromManyThreadsNeverOverlap) {
  asio::io_context context;
  auto counter = std::make_shared<Counter>(context.get_executor());
  std::atomic<int> done{0};
  std::vector<int> results(1000);
  for (int i = 0; i < 1000; ++i) {
    // The index is captured by value because the loop has moved on when the handler runs. Each
    // handler writes its own slot of the presized vector, so the results need no lock.
    asio::co_spawn(context, counter->increment(), [&, i](std::exception_ptr e, int v) {
      ASSERT_FALSE(e);
      results[i] = v;
      ++done;
    });
  }
  std::vector<std::thread> threads;
  // All the calls are queued before the first thread starts, so run() cannot return early for want
  // of work.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 1000);
  EXPECT_EQ(counter->maxInside_, 1);
  std::sort(results.begin(), results.end());
  // Sorted, the results must be exactly 1 to 1000: a gap or a repeat means two bodies read the
  // same value.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(results[i], i + 1);
}

TEST(Actor, CallsInterleaveAtSuspensionPoints) {
  asio::io_context context;
  auto counter = std::make_shared<Counter>(context.get_executor());
  std::vector<char> log;
  auto clock = systemClock();
  // The closure is a temporary that lives to the end of this full expression. That covers the
  // whole run, so the coroutine may use its captures.
  test::runAwaitable(context, [&]() -> Task<void> {
    std::vector<Task<void>> calls;
    calls.push_back(counter->slowAppend(clock, 'a', log));
    calls.push_back(counter->slowAppend(clock, 'x', log));
    co_await whenAll(std::move(calls));
  }());
  // Both calls started before either finished: the actor is re-entrant at co_await.
  ASSERT_EQ(log.size(), 4u);
  // Only the first two entries are compared; the order of the second halves depends on two timers
  // of equal length.
  EXPECT_EQ(std::string(log.begin(), log.begin() + 2), "ax");
}

// Counts, across several actors, how many of their bodies run at once.
class Tally : public Actor {
 public:
  // Keeps references to the caller's counters, so that several actors share them; both counters
  // must outlive the actor.
  Tally(Executor executor, std::atomic<int>& inside, std::atomic<int>& maxInside)
      : Actor(std::move(executor)), inside_(inside), maxInside_(maxInside) {}
  Task<void> step() {
    return onStrand([this]() -> Task<void> {
      const int now = ++inside_;
      maxInside_ = std::max(maxInside_.load(), now);
      // Widens the moment in which a second body could be seen inside.
      std::this_thread::yield();
      --inside_;
      co_return;
    });
  }

 private:
  std::atomic<int>& inside_;
  std::atomic<int>& maxInside_;
};

TEST(Actor, AnActorGivenAnotherActorsStrandWorksInItsOrder) {
  asio::io_context context;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  auto first = std::make_shared<Tally>(context.get_executor(), inside, maxInside);
  // Given a strand as its executor, the actor adopts it and does not wrap it in a new one, as the
  // comparisons below check.
  auto second = std::make_shared<Tally>(first->strand(), inside, maxInside);
  // Plain executors, of the context or of a strand's inner one, each make a strand of their own.
  auto apart = std::make_shared<Tally>(context.get_executor(), inside, maxInside);
  // The inner executor no longer knows about the strand, so the order is lost and this actor is
  // independent of the first.
  auto inner = std::make_shared<Tally>(first->strand().get_inner_executor(), inside, maxInside);
  EXPECT_TRUE(second->strand() == first->strand());
  EXPECT_FALSE(apart->strand() == first->strand());
  EXPECT_FALSE(inner->strand() == first->strand());
  EXPECT_FALSE(inner->strand() == apart->strand());

  // Work of the two sharing a strand never overlaps.
  std::atomic<int> done{0};
  for (int i = 0; i < 500; ++i) {
    // Only the pair on the common strand gets work; bodies of the other two could run beside these
    // and push the maximum above 1.
    for (const auto& actor : {first, second}) {
      asio::co_spawn(context, actor->step(), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ++done;
      });
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 1000);
  EXPECT_EQ(maxInside, 1);
}

TEST(Async, WhenAllReturnsResultsInOrder) {
  auto clock = std::make_shared<SystemClock>();
  auto results = test::runAwaitable([&]() -> Task<std::vector<int>> {
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 20; ++i) {
      tasks.push_back([](std::shared_ptr<Clock> c, int i) -> Task<int> {
        // Task 0 sleeps 20 ms and task 19 only 1 ms, so results gathered by completion would start
        // with 361 instead of 0.
        co_await c->sleepFor(std::chrono::milliseconds(20 - i));  // finish in reverse order
        co_return i * i;
      }(clock, i));
    }
    co_return co_await whenAll(std::move(tasks));
  }());
  ASSERT_EQ(results.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i * i);
}

TEST(Async, WhenAllPropagatesFirstErrorAndCancelsTheRest) {
  auto clock = systemClock();
  std::atomic<bool> slowCancelled{false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(test::runAwaitable([&]() -> Task<void> {
                 std::vector<Task<void>> tasks;
                 tasks.push_back([](std::shared_ptr<Clock> c, std::atomic<bool>& flag) -> Task<void> {
                   try {
                     // Nothing but cancellation can end this wait within the time the test allows.
                     co_await c->sleepFor(1h);
                   } catch (const asio::system_error&) {
                     flag = true;
                     // The cancelled task now fails too, with a system_error, yet whenAll must
                     // still report the logic_error that came first.
                     throw;
                   }
                 }(clock, slowCancelled));
                 tasks.push_back([]() -> Task<void> {
                   // Goes through the executor's queue once before throwing, which gives the
                   // sleeper a chance to be waiting already.
                   co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable_t<Executor>{});
                   throw std::logic_error("boom");
                 }());
                 co_await whenAll(std::move(tasks));
               }()),
               std::logic_error);
  EXPECT_TRUE(slowCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// With no tasks there is no completion to wake the caller, so whenAll must not wait for one.
TEST(Async, WhenAllOfNothingFinishesAtOnce) {
  auto r = test::runAwaitable([]() -> Task<std::vector<int>> { co_return co_await whenAll(std::vector<Task<int>>{}); }());
  EXPECT_TRUE(r.empty());
}

TEST(Async, TimeoutRacesTheClock) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  std::optional<std::string> outcome;
  asio::co_spawn(context, [&]() -> Task<void> {
    try {
      co_await withTimeout(*clock, 5s, clock->sleepFor(1h));
      outcome = "finished";
    } catch (const TimeoutError&) {
      outcome = "timeout";
    }
  }, asio::detached);
  // poll() runs what is ready and returns without blocking; here it brings the coroutine to its
  // wait.
  context.poll();
  EXPECT_FALSE(outcome);
  clock->advance(4s);
  context.poll();
  EXPECT_FALSE(outcome);
  // Brings the total to exactly 5 s, so a deadline that has just been reached counts as passed.
  clock->advance(1s);
  // Cancelling the sleeper and delivering the error may take several rounds; the limit of 100
  // turns a missing timeout into a failure, not a hang.
  for (int i = 0; i < 100 && !outcome; ++i) context.poll();
  EXPECT_EQ(outcome, "timeout");
  // The losing sleeper was cancelled, not left behind.
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST(Async, TimeoutLetsAFastOperationThrough) {
  auto clock = std::make_shared<ManualClock>();
  int v = test::runAwaitable([&]() -> Task<int> {
    // The clock is never advanced, so the timeout cannot fire and the value must come from the
    // operation itself.
    co_return co_await withTimeout(*clock, 5s, []() -> Task<int> { co_return 42; }());
  }());
  EXPECT_EQ(v, 42);
}

TEST(Async, CancellationEndsAWaitingTaskPromptly) {
  asio::io_context context;
  std::atomic<bool> sawCancel{false};
  // Captures go in as parameters: the lambda object is gone before the coroutine runs.
  auto handle = spawnTask(context.get_executor(), [](std::atomic<bool>& flag) -> Task<void> {
    try {
      co_await systemClock()->sleepFor(1h);
    } catch (const asio::system_error& e) {
      flag = e.code() == asio::error::operation_aborted;
      throw;
    }
  }(sawCancel));
  std::thread runner([&] { context.run(); });
  // Gives the runner time to reach the sleep, so that the cancel meets a waiting task.
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  handle.cancel();
  runner.join();  // run() returns once nothing is left to wait for
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(handle.finished());
}

// Stands for the object a loop works for; its lifetime decides how long the loop goes on.
struct Ticker {
  int ticks = 0;
};

TEST(Async, LoopEndsOnceItsOwnerIsReleased) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  auto owner = std::make_shared<Ticker>();
  auto handle = spawnLoop<Ticker>(context.get_executor(), owner, clock, 1s, [](Ticker& t) -> Task<void> {
    ++t.ticks;
    co_return;
  });
  // The first tick comes without any advance. The three periods that follow bring the count to 4.
  context.poll();
  EXPECT_EQ(owner->ticks, 1);
  for (int i = 0; i < 3; ++i) {
    clock->advance(1s);
    context.poll();
  }
  EXPECT_EQ(owner->ticks, 4);
  std::weak_ptr<Ticker> weak = owner;
  owner.reset();
  EXPECT_TRUE(weak.expired());  // the loop holds no strong reference while sleeping
  // One more period wakes the loop, which then finds its owner gone and ends without a tick.
  clock->advance(1s);
  context.poll();
  EXPECT_TRUE(handle.finished());
}

TEST(Async, ErrorsOfDetachedTasksReachTheHandler) {
  asio::io_context context;
  std::string message;
  spawnTask(context.get_executor(), []() -> Task<void> {
    throw std::runtime_error("bad");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
    // call itself and spawnTask would never see it.
    co_return;
  }(), [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    }
  });
  context.run();
  EXPECT_EQ(message, "bad");
}

TEST(BlockingPool, RunsOffTheCallersThreadAndComesBack) {
  auto& context = test::sharedTestContext();
  auto caller = std::this_thread::get_id();
  std::thread::id worker;
  int v = test::runAwaitable(context, [&]() -> Task<int> {
    // The worker id is written on the pool's thread and read only after the co_await has resumed,
    // so the reference capture needs no lock.
    int r = co_await runBlocking([&] {
      worker = std::this_thread::get_id();
      return 7;
    });
    EXPECT_EQ(std::this_thread::get_id(), caller);
    co_return r;
  }());
  EXPECT_EQ(v, 7);
  EXPECT_NE(worker, caller);
  // An exception thrown on the pool's thread must travel back to the awaiting side with its type
  // intact.
  EXPECT_THROW(test::runAwaitable(context, runBlocking([]() -> int { throw std::runtime_error("disk"); })),
               std::runtime_error);
}

TEST(Clock, ManualClockMovesBothTimesTogether) {
  auto a = BootClock::now();
  auto b = BootClock::now();
  // Two readings in a row may be equal, so only going backwards is an error.
  EXPECT_LE(a, b);
  ManualClock manual;
  auto wall = manual.wallNow();
  manual.advance(90s);
  EXPECT_EQ(manual.wallNow() - wall, 90s);
}

TEST(BlockingPool, KeepsOwningCapturesIntactAcrossThePool) {
  auto task = []() -> Task<std::string> {
    std::string captured(200, 'x');  // owns heap memory, so a double destruction shows
    auto work = [captured] { return captured + "!"; };
    auto result = co_await runBlocking(std::move(work));
    co_return result;
  };
  EXPECT_EQ(test::runAwaitable(task()), std::string(200, 'x') + "!");
  auto failing = []() -> Task<void> {
    std::string captured(100, 'y');
    // The message is built from the capture on the pool's thread, so the failing path also needs
    // the moved closure to be whole.
    auto work = [captured]() -> void { throw std::runtime_error(captured); };
    co_await runBlocking(std::move(work));
  };
  EXPECT_THROW(test::runAwaitable(failing()), std::runtime_error);
}

}  // namespace
}  // namespace zarn
