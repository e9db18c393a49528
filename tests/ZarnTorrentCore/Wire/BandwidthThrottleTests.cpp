#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

// Drives throttles on one io_context with a hand-moved clock.
class ThrottleTest : public ::testing::Test {
 protected:
  struct Charge {
    bool done = false;
    std::exception_ptr error;
    asio::cancellation_signal signal;
  };

  std::shared_ptr<BandwidthThrottle> make(std::optional<std::int64_t> limit,
                                          std::shared_ptr<BandwidthThrottle> parent = nullptr) {
    return std::make_shared<BandwidthThrottle>(io.get_executor(), limit, std::move(parent), clock);
  }

  std::shared_ptr<Charge> start(Task<void> task) {
    auto charge = std::make_shared<Charge>();
    asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(charge->signal.slot(), [charge](std::exception_ptr e) {
                     charge->done = true;
                     charge->error = e;
                   }));
    settle();
    return charge;
  }

  template <typename T>
  T get(Task<T> task) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
      if (e) std::rethrow_exception(e);
      out = std::move(v);
    });
    settle();
    EXPECT_TRUE(out.has_value());
    return *out;
  }

  void run(Task<void> task) {
    auto c = start(std::move(task));
    ASSERT_TRUE(c->done);
    ASSERT_FALSE(c->error);
  }

  void settle() {
    io.restart();
    io.poll();
  }

  void advance(Duration d) {
    clock->advance(d);
    settle();
  }

  // Moves time in small steps until the charge is through; returns the time it took.
  Duration advanceUntilDone(const std::shared_ptr<Charge>& c, Duration step = 1ms, Duration limit = 60s) {
    Duration waited{};
    while (!c->done && waited < limit) {
      advance(step);
      waited += step;
    }
    return waited;
  }

  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ThrottleTest, StartsWithAQuarterSecondOfBurstThenWaitsForTheRefill) {
  auto t = make(1'000'000);
  run(t->consumeFast(250'000));
  auto second = start(t->consumeFast(250'000));
  EXPECT_FALSE(second->done);
  EXPECT_EQ(clock->sleeperCount(), 1u);
  advance(249ms);
  EXPECT_FALSE(second->done);
  advance(1ms);
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(second->error);
}

TEST_F(ThrottleTest, ZeroOrNegativeChargesReturnAtOnceWithoutTouchingTheParent) {
  auto parent = make(1000);  // 250 tokens
  auto child = make(1000, parent);
  for (std::int64_t bytes : {0, -1, -100'000}) run(child->consumeFast(bytes));
  // Both buckets are still full: 250 bytes pass through both without waiting.
  run(child->consumeFast(250));
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(ThrottleTest, EachLevelOfTheTreeLimits) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> parentLimit;
    std::optional<std::int64_t> childLimit;
    Duration expectedWait;  // for 1,000 bytes more than the first level's burst
  };
  const Case cases[] = {
      {"limited child, unlimited parent", std::nullopt, 4000, 250ms},
      {"unlimited child, limited parent", 4000, std::nullopt, 250ms},
      {"both limited, parent tighter", 4000, 40'000, 250ms},
      {"both limited, child tighter", 40'000, 4000, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = make(c.parentLimit);
    auto child = make(c.childLimit, parent);
    run(child->consumeFast(1000));  // the tighter level's whole burst
    auto charge = start(child->consumeFast(1000));
    EXPECT_FALSE(charge->done);
    auto waited = advanceUntilDone(charge, 10ms);
    EXPECT_TRUE(charge->done);
    EXPECT_EQ(waited, c.expectedWait);
  }
}

TEST_F(ThrottleTest, SetLimitBelowOneMakesTheThrottleUnlimited) {
  for (std::int64_t value : {0, -1}) {
    auto t = make(1000);
    run(t->setLimit(value));
    EXPECT_EQ(get(t->currentLimit()), std::nullopt);
    EXPECT_TRUE(t->isUnlimited());
    run(t->consumeFast(1'000'000'000));
  }
  auto t = make(1000);
  run(t->setLimit(std::nullopt));
  EXPECT_TRUE(t->isUnlimited());
  EXPECT_EQ(make(0)->isUnlimited(), true);
  EXPECT_EQ(make(-5)->isUnlimited(), true);
  EXPECT_EQ(get(make(77)->currentLimit()), 77);
}

TEST_F(ThrottleTest, AThrottleMadeLimitedLaterStartsWithAnEmptyBucket) {
  auto t = make(std::nullopt);
  advance(10s);  // time spent unlimited earns nothing
  run(t->setLimit(1000));
  EXPECT_FALSE(t->isUnlimited());
  auto charge = start(t->consumeFast(100));
  EXPECT_FALSE(charge->done);
  EXPECT_EQ(advanceUntilDone(charge), 100ms);
}

TEST_F(ThrottleTest, LoweringTheLimitCutsAFullBucket) {
  auto t = make(1'000'000);
  advance(2s);  // bucket refills to one second of traffic on the next charge
  run(t->setLimit(100'000));
  run(t->consumeFast(100'000));
  auto charge = start(t->consumeFast(1));
  EXPECT_FALSE(charge->done);
}

TEST_F(ThrottleTest, SleepsBetweenTenAndFiveHundredMilliseconds) {
  struct Case {
    double deficitSeconds;
    Duration sleep;
  };
  const Case cases[] = {{0.0, 10ms}, {0.003, 10ms}, {0.0099, 10ms}, {0.01, 10ms},
                        {0.0257, 25ms}, {0.25, 250ms}, {0.5, 500ms}, {2.0, 500ms}};
  for (const auto& c : cases) {
    EXPECT_EQ(BandwidthThrottle::waitForDeficit(c.deficitSeconds), c.sleep) << c.deficitSeconds;
  }
}

TEST_F(ThrottleTest, AShortDeficitSleepsTenMilliseconds) {
  auto t = make(1000);
  run(t->consumeFast(247));  // 3 tokens left; 6 more bytes are 3 ms short
  auto charge = start(t->consumeFast(6));
  advance(9ms);
  EXPECT_FALSE(charge->done);
  advance(1ms);
  EXPECT_TRUE(charge->done);
}

TEST_F(ThrottleTest, ALongDeficitRechecksEveryHalfSecond) {
  auto t = make(1000);
  run(t->consumeFast(2250));  // on credit: the bucket is now 2,000 bytes in debt
  auto charge = start(t->consumeFast(1));
  advance(499ms);
  EXPECT_FALSE(charge->done);
  EXPECT_EQ(clock->sleeperCount(), 1u);
  advance(1ms);  // woke, re-checked, still short, sleeps again
  EXPECT_FALSE(charge->done);
  EXPECT_EQ(clock->sleeperCount(), 1u);
  EXPECT_EQ(advanceUntilDone(charge), 1510ms);  // four half seconds, then 10 ms for the last byte
}

TEST_F(ThrottleTest, AChargeLargerThanTheWholeLimitCompletesOnCredit) {
  auto t = make(16'384);
  // A 128 KiB block is eight seconds of budget; it must not hang.
  run(t->consumeFast(131'072));
  // The debt (131,072 - 4,096 burst) is paid back before the next block passes: 7.75 s + 1 s.
  auto next = start(t->consumeFast(16'384));
  auto waited = advanceUntilDone(next, 10ms);
  EXPECT_TRUE(next->done);
  EXPECT_EQ(waited, 8750ms);

  // Two oversize charges in a row: the second waits for the first one's debt only.
  auto u = make(1000);
  run(u->consumeFast(5000));
  auto second = start(u->consumeFast(5000));
  EXPECT_FALSE(second->done);
  EXPECT_EQ(advanceUntilDone(second, 10ms), 4750ms);
}

TEST_F(ThrottleTest, AWaitingChargeKeepsTheLimitItStartedWith) {
  auto t = make(1000);
  run(t->consumeFast(250));
  auto charge = start(t->consumeFast(500));
  run(t->setLimit(100));  // the waiter still refills at 1,000 bytes per second
  EXPECT_EQ(advanceUntilDone(charge, 10ms), 500ms);
}

TEST_F(ThrottleTest, CancellationEndsTheWaitAndTakesNoTokens) {
  auto parent = make(1000);
  auto child = make(1000, parent);
  run(child->consumeFast(250));
  auto waiting = start(child->consumeFast(200));
  EXPECT_FALSE(waiting->done);
  advance(150ms);  // 150 tokens in the child, not enough
  waiting->signal.emit(asio::cancellation_type::terminal);
  settle();
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(isCancellation(waiting->error));
  EXPECT_EQ(clock->sleeperCount(), 0u);
  // The parent was charged before the child (200 of its 400 tokens), the child nothing:
  // 150 bytes pass the child at once.
  run(child->consume(150));
}

TEST_F(ThrottleTest, CancellingAWaiterOnTheParentReleasesTheChildToo) {
  auto parent = make(1000);
  auto child = make(std::nullopt, parent);
  run(child->consumeFast(250));
  auto waiting = start(child->consumeFast(100));
  waiting->signal.emit(asio::cancellation_type::terminal);
  settle();
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(isCancellation(waiting->error));
}

TEST_F(ThrottleTest, ManyWaitersAllGetThrough) {
  auto t = make(10'000);
  run(t->consumeFast(2500));
  std::vector<std::shared_ptr<Charge>> charges;
  for (int i = 0; i < 20; ++i) charges.push_back(start(t->consumeFast(1000)));
  Duration waited{};
  while (waited < 10s && std::any_of(charges.begin(), charges.end(), [](auto& c) { return !c->done; })) {
    advance(10ms);
    waited += 10ms;
  }
  for (auto& c : charges) EXPECT_TRUE(c->done);
  // 20,000 bytes at 10,000 per second.
  EXPECT_GE(waited, 2s);
  EXPECT_LE(waited, 2100ms);
}

}  // namespace
}  // namespace zarn
