/*
 * Checks that AsyncMutex admits one holder at a time in order of asking, suspends waiters without
 * blocking their actor, and drops a cancelled waiter from its queue. Writer's strand alone cannot
 * keep writes apart, because it is free whenever a write suspends; the mutex covers the whole
 * write. The tests drive the io_context themselves, with four threads for contention and with
 * single polls where each step must be observed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncMutex.h"
#include "ZarnKit/Runtime/Clock.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace asyncmutextest {

// An actor whose writes hold the lock across several suspensions, as a settings
// writer does while it rebinds ports and updates sessions.
class Writer : public Actor {
 public:
  using Actor::Actor;
  Task<void> write(int tag) {
    return onStrand([this, tag]() -> Task<void> {
      // Noted on the strand with no suspension before lock() is called, so asked_ records the
      // order in which the writes reach the mutex.
      asked_.push_back(tag);
      auto hold = co_await writers_.lock();
      // A count above 1 means a second write got in while the first was suspended below. The posts
      // and the sleep give the others that chance.
      if (++inside_ > 1) overlapped_ = true;
      for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable_t<Executor>{});
      co_await clock_->sleepFor(1ms);
      order_.push_back(tag);
      // Must come before hold is destroyed at the end of the body, or the next holder could count
      // this one as still inside.
      --inside_;
    });
  }
  // Answers while a write holds the lock: the actor itself stays free.
  Task<std::size_t> written() {
    return onStrand([this]() -> Task<std::size_t> { co_return order_.size(); });
  }

  AsyncMutex writers_;
  std::vector<int> asked_;
  std::vector<int> order_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::shared_ptr<Clock> clock_ = systemClock();
};

TEST(AsyncMutex, WaitersTakeTheLockInTheOrderTheyAskedAndNeverTogether) {
  asio::io_context context;
  auto writer = std::make_shared<Writer>(context.get_executor());
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  constexpr int count = 40;
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(context, writer->write(i), [&](std::exception_ptr e) {
      if (e) failed = true;
      ++done;
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context.run(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(done, count);
  EXPECT_FALSE(writer->overlapped_);
  ASSERT_EQ(writer->order_.size(), static_cast<std::size_t>(count));
  // Compared with asked_ rather than 0 to 39, because four threads may bring the writes to the
  // strand in any order.
  EXPECT_EQ(writer->order_, writer->asked_);
}

TEST(AsyncMutex, OtherCallsOfTheActorRunWhileAWriterHoldsTheLock) {
  asio::io_context context;
  auto writer = std::make_shared<Writer>(context.get_executor());
  // Taken outside the actor before the context runs, so the write is certain to find the lock
  // held.
  auto hold = writer->writers_.tryLock();
  ASSERT_TRUE(hold.ownsLock());
  bool writeDone = false;
  asio::co_spawn(context, writer->write(1), [&](std::exception_ptr) { writeDone = true; });
  auto seen = test::runAwaitable(context, writer->written());
  EXPECT_EQ(seen, 0u);
  EXPECT_FALSE(writeDone);
  hold.release();
  EXPECT_FALSE(hold.ownsLock());
  // A context that has stopped returns from run() at once until it is restarted, and the write
  // would never resume.
  context.restart();
  context.run();
  EXPECT_TRUE(writeDone);
  EXPECT_FALSE(writer->writers_.isLocked());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueue) {
  asio::io_context context;
  AsyncMutex mutex;
  auto first = mutex.tryLock();
  ASSERT_TRUE(first.ownsLock());
  // The failed attempt's guard owns nothing, so destroying it must not release the lock held by
  // first.
  EXPECT_FALSE(mutex.tryLock().ownsLock());

  // The capture lives in the lambda object, not in the coroutine frame, so waitFor must outlive
  // both coroutines it starts.
  auto waitFor = [&mutex](std::string& outcome) -> Task<void> {
    try {
      auto hold = co_await mutex.lock();
      outcome = "locked";
    } catch (const std::exception&) {
      outcome = "cancelled";
    }
  };
  std::string cancelledOutcome, laterOutcome;
  asio::cancellation_signal cancel;
  asio::co_spawn(context, waitFor(cancelledOutcome), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(context, waitFor(laterOutcome), asio::detached);
  // Runs both coroutines up to their place in the queue, the one to be cancelled ahead of the
  // other, and returns without blocking.
  context.poll();
  cancel.emit(asio::cancellation_type::terminal);
  context.poll();
  EXPECT_EQ(cancelledOutcome, "cancelled");
  EXPECT_EQ(laterOutcome, "");

  // Moving a guard over another releases the one it replaces.
  AsyncMutex::Guard moved;
  moved = std::move(first);
  EXPECT_TRUE(moved.ownsLock());
  // Assigning an empty guard gives up the lock, and the hand-over must skip the cancelled waiter.
  // The next poll runs the later one, whose own guard ends with its try block, leaving the mutex
  // free.
  moved = AsyncMutex::Guard{};
  context.poll();
  EXPECT_EQ(laterOutcome, "locked");
  EXPECT_FALSE(mutex.isLocked());
}

}  // namespace asyncmutextest
}  // namespace zarn
