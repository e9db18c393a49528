// What the long actions' feedback is built from.
#include <gtest/gtest.h>

#include <chrono>

#include "ZarnTorrent/Common/ActionFeedback.h"

namespace zarn {
namespace {

// The duration is cut to whole milliseconds, then raised to at least 1: 1999us gives 1, 2500us
// gives 2, while 0ns and -3ms both end at 1.
TEST(ActionFeedback, ElapsedMillisecondsDropTheFractionAndNeverFallBelowOne) {
  using namespace std::chrono_literals;
  const struct {
    std::chrono::nanoseconds elapsed;
    std::int64_t ms;
  } cases[] = {{0ns, 1}, {999us, 1}, {1999us, 1}, {2ms, 2}, {2500us, 2}, {2500ms, 2500}, {-3ms, 1}};
  for (const auto& c : cases) EXPECT_EQ(elapsedMsAtLeastOne(c.elapsed), c.ms) << c.elapsed.count();
  // Compiles only while the function stays constexpr.
  static_assert(elapsedMsAtLeastOne(3ms) == 3);
}

}  // namespace
}  // namespace zarn
