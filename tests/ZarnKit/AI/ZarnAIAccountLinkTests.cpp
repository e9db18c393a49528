/*
 * Joins the chat client to a real account manager and store, with servers on the loopback address.
 * A request takes its token and app header from the account, and the balance in the answer travels
 * back to the store on the fixture's thread. The tests also fix where the saved token may be sent
 * and what happens when there is none. The last one covers the process-wide link, which takes its
 * gateway from the environment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ZarnKit/AI/ZarnAIAccountLink.h"
#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnKit/AI/AITestSupport.h"
#include "tests/ZarnKit/Account/AccountTestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The chat client on a real credits account: a manager whose gateway is the loopback
// stand-in, and a store that receives live balances on its own thread.
class AIAccountLinkTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so context_ and guard_ exist before runner_
  // starts running the context. The guard keeps run() from returning while there is no work yet.
  AIAccountLinkTest() : guard_(asio::make_work_guard(context_)), runner_([this] { context_.run(); }) {
    manager_ = test::managerFor(servers_.base("gateway"), accounts_.path());
    store_ = ZarnCreditsAccountStore::create(context_.get_executor(), manager_, {systemClock(), "Notes"});
    store_->receiveLiveBalances();
  }
  ~AIAccountLinkTest() override {
    // The sink is process-wide, so it is cleared before the store behind it goes away.
    ZarnCreditsGateway::setLiveBalanceSink({});
    store_.reset();
    guard_.reset();
    context_.stop();
    // The thread must be joined before the members are destroyed: destroying a joinable
    // std::thread ends the program, and the thread still uses context_.
    runner_.join();
  }
  ZarnAIConfig gatewayConfig(const std::string& base) {
    return ZarnAIConfig::make(ZarnAIProvider::halvornCredits, base + "/v1/ai/chat/completions", "halvorn-auto");
  }

  test::AIServers servers_;
  test::TempDir accounts_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread runner_;
  std::shared_ptr<ZarnCreditsAccountManager> manager_;
  std::shared_ptr<ZarnCreditsAccountStore> store_;
};

TEST_F(AIAccountLinkTest, TheSavedTokenHeaderAndBalanceComeFromTheAccount) {
  manager_->saveTokenNow("tok-from-account");
  ZarnAIClient client(nullptr, ZarnAIAccountLink::forAccount(manager_));
  EXPECT_EQ(test::runAwaitable(client.complete("s", "u", gatewayConfig(servers_.base("gateway")), std::nullopt)), "ok");

  auto requests = servers_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer tok-from-account");
  EXPECT_EQ(requests[0]["headers"]["X-Brimly-App"], ZarnCreditsGateway::currentAppHeader());
  // 2.5 USD from the body's micros, 7 credits from the header, applied by the store.
  ASSERT_TRUE(test::pollUntil([&] {
    // The store applies the balance on another thread, so it may arrive after the answer does; a
    // single read could come too early.
    auto profile = store_->state().profile;
    return profile && profile->availableMicros == 2'500'000;
  }));
}

TEST_F(AIAccountLinkTest, TheSavedTokenStaysWithTheAccountsGateway) {
  manager_->saveTokenNow("tok-from-account");
  ZarnAIClient client(nullptr, ZarnAIAccountLink::forAccount(manager_));
  struct Case {
    const char* what;
    std::string base;
    std::optional<std::string> answer;  // none: missingAPIKey before any request
  };
  // An origin is scheme, host and port, and the path may differ. "localhost" counts as another
  // host even though it usually reaches the same machine, since names are compared as written.
  const Case cases[] = {{"same origin, another path", servers_.base("openai"), "hi"},
                        {"another port", "http://127.0.0.1:9/gateway", std::nullopt},
                        {"another host", "http://localhost:9/gateway", std::nullopt},
                        {"another scheme", "https://127.0.0.1:9/gateway", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays empty when the call throws, so one comparison below covers both accepted and refused
    // rows.
    std::optional<std::string> answer;
    try {
      answer = test::runAwaitable(client.complete("s", "u", gatewayConfig(c.base), std::nullopt));
    } catch (const ZarnAIClientError& error) {
      EXPECT_EQ(error.kind(), ZarnAIClientError::Kind::missingAPIKey);
    }
    EXPECT_EQ(answer, c.answer);
  }
  auto requests = servers_.requests();
  // Four rows leave one request, the one that stayed on the gateway's origin.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer tok-from-account");
}

TEST_F(AIAccountLinkTest, WithoutASavedTokenTheGatewayNeedsAKey) {
  ZarnAIClient client(nullptr, ZarnAIAccountLink::forAccount(manager_));
  try {
    // A blank key counts as no key, so the client turns to the saved token, which this account
    // does not have.
    test::runAwaitable(client.complete("s", "u", gatewayConfig(servers_.base("gateway")), "  "));
    ADD_FAILURE() << "no token, yet a request";
  } catch (const ZarnAIClientError& error) {
    EXPECT_EQ(error.kind(), ZarnAIClientError::Kind::missingAPIKey);
  }
  EXPECT_TRUE(servers_.requests().empty());
}

TEST(AIAccountLinkShared, FollowsTheCreditsGatewayOfTheProcess) {
  // The spaces and the trailing slash are there to be removed, as the next checks show.
  test::ScopedEnv env("HALVORN_API_URL", " http://127.0.0.1:9/base/ ");
  // Clears a link set earlier in the process, so shared() is checked in its default state.
  ZarnAIAccountLink::setShared(nullptr);
  EXPECT_EQ(ZarnAIAccountLink::shared()->resolvedGatewayURL(), "http://127.0.0.1:9/base");
  EXPECT_EQ(ZarnAIAccountLink::shared()->resolvedGatewayURL(), ZarnCreditsAccountManager::shared()->gatewayURL());
  EXPECT_EQ(ZarnAIProvider(ZarnAIProvider::halvornCredits).defaultEndpoint(),
            "http://127.0.0.1:9/base/v1/ai/chat/completions");
  EXPECT_EQ(ZarnAIAccountLink::shared()->appHeader(), ZarnCreditsGateway::currentAppHeader());
}

}  // namespace
}  // namespace zarn
