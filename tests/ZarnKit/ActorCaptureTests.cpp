/*
 * Runs an actor method whose closure owns a long string, a short one and a shared pointer,
 * suspends it once on the strand, and checks that the values come back intact and that no copy of
 * the pointer is left behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

class Echo : public Actor {
 public:
  using Actor::Actor;
  // The body's closure owns strings and shared state; they must survive suspension intact.
  Task<std::string> echo(std::string text, std::shared_ptr<int> shared) {
    return onStrand([this, text = std::move(text), shared, shortText = std::string("sso")]() -> Task<std::string> {
      // Posting to the strand forces a real suspension, so the captures are read only after the
      // coroutine has resumed.
      co_await asio::post(strand(), asio::use_awaitable_t<Executor>{});
      co_return text + shortText + std::to_string(*shared);
    });
  }
};

TEST(Actor, BodyClosuresKeepOwnedStateAcrossSuspension) {
  asio::io_context context;
  auto echo = std::make_shared<Echo>(context.get_executor());
  auto shared = std::make_shared<int>(5);
  for (int i = 0; i < 50; ++i) {
    auto r = test::runAwaitable(context, echo->echo(std::string(100, 'y'), shared));
    EXPECT_EQ(r, std::string(100, 'y') + "sso5");
  }
  // Only the test's own pointer remains: each finished call has destroyed its closure and
  // arguments.
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace zarn
