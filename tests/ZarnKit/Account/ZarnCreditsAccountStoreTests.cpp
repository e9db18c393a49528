/*
 * Tests the credits account store against a scripted fake gateway, with a manual clock and no
 * system keyring. The fixture runs the store's coroutines on one background thread, while a test
 * body scripts gateway answers, starts calls through run() and reads snapshots of the state. Tests
 * that overlap calls depend on order: they hold a gateway answer back with a promise, wait until
 * the store has reached the wanted point, and then release it. Device sign-in tests step the clock
 * by hand, so minutes of polling need no real waiting.
 */
#include "ZarnKit/Account/ZarnCreditsAccountStore.h"

#include <gtest/gtest.h>

#include <future>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnKit/Account/AccountTestSupport.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::FakeCreditsGateway;
using Answer = FakeCreditsGateway::Answer;

const char* kProfile = R"({"available_micros":5000000,"email":"u@x.io"})";
// A single provider, so a list size of 1 in the tests shows that the models answer was taken in.
const char* kModels =
    R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1,"hold_usd":0,"models":[]}]})";
const char* kNoKeyring = "No system keyring: you stay signed in until the program quits.";
// A printf format: the arguments are the complete address, then the lifetime and the poll
// interval, both in seconds.
const char* kDeviceStart =
    R"({"device_code":"D","user_code":"WXYZ","verification_uri":"https://portal.example/device","verification_uri_complete":"%s","expires_in":%d,"interval":%d})";

// Polls a condition with a generous bound (the machine may be loaded).
template <typename F>
bool eventually(F&& condition, std::chrono::seconds bound = 30s) {
  // Real time, not the test clock: the bound limits how long the test waits for other threads. The
  // condition runs many times, so it must have no side effects.
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, in case this thread was paused while the condition came
  // true.
  return condition();
}

// Owns the event loop, its thread and the fakes around the store. Test bodies stay on the test
// thread and reach the store's coroutines through run().
class CreditsStoreTest : public testing::Test {
 protected:
  // The work guard keeps context_.run() from returning while no coroutine is pending; without it
  // the thread could end before the first call is spawned.
  CreditsStoreTest() : guard_(asio::make_work_guard(context_)), runner_([this] { context_.run(); }) {}
  ~CreditsStoreTest() override {
    // The fixture gives up its store while the loop still runs, then the loop is stopped and the
    // thread joined. The join must come before the members go, since coroutines use the clock and
    // the gateway, and destroying a joinable std::thread ends the program.
    store.reset();
    guard_.reset();
    context_.stop();
    runner_.join();
  }

  // Runs a store coroutine on the loop thread and blocks until its result or exception arrives. It
  // must not be called from the loop thread, which would then wait for work that only it can do.
  template <typename T>
  T run(Task<T> task) {
    auto future = asio::co_spawn(context_, std::move(task), asio::use_future);
    // The bound turns a hung call into a test failure instead of a stuck test run.
    if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("store call did not end");
    return future.get();
  }

  // Builds a new manager and store over the same gateway, account directory and clock, so a saved
  // token can carry over from an earlier store. A vector passed in must outlive any page opening,
  // because the opener keeps only its pointer.
  void makeStore(std::vector<std::string>* opened = nullptr) {
    ZarnBrowserOpener opener;
    if (opened) opener = [opened](const std::string& url) { opened->push_back(url); };
    manager = test::managerFor(gateway.baseURL(), accounts.path(), test::absentKeyring(), opener);
    store = ZarnCreditsAccountStore::create(context_.get_executor(), manager, {clock, "ZarnTorrent"});
  }

  // Moves the test clock a second at a time whenever the device flow sleeps, until it ends.
  void driveDeviceFlow(std::chrono::seconds limit = 400s) {
    for (auto moved = 0s; moved < limit; moved += 1s) {
      // Time moves only once the flow is asleep. Advancing earlier would let it start its sleep
      // late and shift the recorded poll times.
      ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1 || !store->state().isSigningIn; }));
      if (!store->state().isSigningIn) return;
      clock->advance(1s);
    }
  }

  // Poll times (test clock, whole seconds from the start) of /v1/device/token.
  std::vector<long> pollSeconds() {
    // The lock is needed because the gateway's handler fills the list while the test thread reads
    // and clears it.
    std::lock_guard lock(pollMutex_);
    return polls_;
  }
  void resetPolls() {
    std::lock_guard lock(pollMutex_);
    polls_.clear();
  }
  // Answers poll number i with errors[i], and every poll after the list ends with the last
  // outcome. With two errors and "approved", polls 1 and 2 get status 400 and poll 3 gets the
  // token.
  void scriptPolls(std::vector<std::string> errors, std::string last) {
    gateway.on("POST /v1/device/token", [this, errors, last](const auto&) {
      std::lock_guard lock(pollMutex_);
      // Times count from start_, so a test that moves the clock before a flow must set start_
      // again first.
      polls_.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start_).count());
      // The script position comes from the number of recorded polls, so the list must be empty
      // when a new script begins.
      std::size_t i = polls_.size() - 1;
      if (i < errors.size()) return Answer{400, R"({"error":")" + errors[i] + R"("})", {}};
      return Answer{last == "approved" ? 200 : 400,
                    last == "approved" ? R"({"access_token":"dev-token"})" : R"({"error":")" + last + R"("})", {}};
    });
  }
  void answerDeviceStart(const std::string& complete, int expiresIn, int interval) {
    char body[512];
    std::snprintf(body, sizeof body, kDeviceStart, complete.c_str(), expiresIn, interval);
    gateway.answer("POST /v1/device/code", 200, body);
  }

  test::TempHome home;
  test::TempDir accounts;
  FakeCreditsGateway gateway;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Initialised from clock, so it has to stay declared after it.
  MonoTime start_ = clock->now();
  // Kept beside the store so that tests can change the saved token without the store being told.
  std::shared_ptr<ZarnCreditsAccountManager> manager;
  std::shared_ptr<ZarnCreditsAccountStore> store;

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // Starts in the constructor's initialiser list and uses context_ at once, so it must be declared
  // after context_ and guard_.
  std::thread runner_;
  std::mutex pollMutex_;
  std::vector<long> polls_;
};

TEST_F(CreditsStoreTest, RefreshOutcomes) {
  makeStore();
  // With no token saved, a refresh still counts as a completed sync and is not an error.
  run(store->refresh());
  auto s = store->state();
  EXPECT_FALSE(s.isSignedIn);
  EXPECT_TRUE(s.lastSyncedAt);
  EXPECT_FALSE(s.lastError);

  gateway.answer("GET /v1/me", 200, kProfile);
  gateway.answer("GET /v1/ai/models", 200, kModels);
  EXPECT_TRUE(run(store->saveManualToken("  tok  ")));
  s = store->state();
  EXPECT_TRUE(s.isSignedIn);
  EXPECT_EQ(s.profile->email, "u@x.io");
  EXPECT_EQ(s.activeAIProviders.size(), 1u);
  // No Secret Service here: the user is told the sign-in ends with the program.
  EXPECT_EQ(s.lastError, "No system keyring: you stay signed in until the program quits.");

  // A server failure must not sign the user out: the profile and the sync time stay, and only the
  // message changes. The 10 s step makes a wrongly renewed sync time visible.
  gateway.answer("GET /v1/me", 502, "upstream down");
  clock->advance(10s);
  run(store->refresh());
  auto failed = store->state();
  EXPECT_TRUE(failed.isSignedIn);
  EXPECT_EQ(failed.profile, s.profile);
  EXPECT_EQ(failed.lastError, "HTTP 502: upstream down");
  EXPECT_EQ(failed.lastSyncedAt, s.lastSyncedAt);

  // The profile and the provider list succeed or fail apart: the new balance of 1 is taken
  // although the models request fails.
  gateway.answer("GET /v1/me", 200, R"({"available_micros":1})");
  gateway.answer("GET /v1/ai/models", 500, "");
  run(store->refresh());
  auto kept = store->state();
  EXPECT_EQ(kept.profile->availableMicros, 1);
  EXPECT_EQ(kept.activeAIProviders.size(), 1u);  // the failed list keeps what it had

  // Unlike the 502, a 401 ends the sign-in and drops the profile, while the provider list and the
  // sync time remain.
  gateway.answer("GET /v1/me", 401, "");
  clock->advance(10s);
  run(store->refresh());
  auto expired = store->state();
  EXPECT_FALSE(expired.isSignedIn);
  EXPECT_FALSE(expired.profile);
  EXPECT_EQ(expired.activeAIProviders.size(), 1u);
  EXPECT_EQ(expired.lastSyncedAt, kept.lastSyncedAt);
  EXPECT_EQ(*expired.lastError, ZarnCreditsError::unauthorized().errorDescription());
}

TEST_F(CreditsStoreTest, RefreshIfStale) {
  makeStore();
  gateway.answer("GET /v1/me", 200, kProfile);
  gateway.answer("GET /v1/ai/models", 200, kModels);
  EXPECT_TRUE(run(store->saveManualToken("tok")));
  auto fetches = gateway.count("GET", "/v1/me");
  clock->advance(100s);
  // The data is 100 s old and the limit is 300 s, so no further profile request may go out.
  run(store->refreshIfStale(300));
  EXPECT_EQ(gateway.count("GET", "/v1/me"), fetches);
  manager->clearLocalTokenNow();  // signed out elsewhere
  // Still within the 300 s, yet the store has to notice that the token is gone.
  run(store->refreshIfStale(300));
  EXPECT_FALSE(store->state().isSignedIn);
  manager->saveTokenNow("tok");
  // 301 s is just past the limit, even when counted from the refreshIfStale call above.
  clock->advance(301s);
  run(store->refreshIfStale(300));
  EXPECT_TRUE(store->state().isSignedIn);
}

TEST_F(CreditsStoreTest, BudgetsTokensAndSignOut) {
  makeStore();
  gateway.answer("GET /v1/me", 200, kProfile);
  gateway.answer("GET /v1/ai/models", 200, kModels);
  std::promise<void> release;
  auto released = release.get_future().share();
  // Holds the save open so that other budget calls meet it in flight. The wait is bounded because
  // a failed ASSERT leaves before set_value, and the destructor of the std::async future then
  // waits for the save to end.
  gateway.on("PUT /v1/app-budgets", [released](const auto&) {
    released.wait_for(30s);
    return Answer{200, R"({"app":"ZarnTorrent"})", {}};
  });
  // A token of nothing but white space is refused with a message.
  EXPECT_FALSE(run(store->saveManualToken(" \n ")));
  EXPECT_EQ(store->state().lastError, "Please paste a valid Halvorn token.");
  EXPECT_TRUE(run(store->saveManualToken("tok")));

  std::future<bool> first = std::async(std::launch::async, [&] { return run(store->saveAppBudget("  ", 5.0, {}, {})); });
  // Waits until the first save has reached the gateway; otherwise the next save could be the one
  // that gets in.
  ASSERT_TRUE(eventually([&] { return gateway.count("PUT", "/v1/app-budgets") == 1; }));
  EXPECT_FALSE(run(store->saveAppBudget("Other", 1.0, {}, {})));  // refused, not queued
  EXPECT_FALSE(run(store->deleteAppBudget("Other")));
  release.set_value();
  EXPECT_TRUE(first.get());
  // The first save was given a blank app name, so this shows both that the store's own app name is
  // used instead and that the refused "Other" was never sent.
  for (const auto& request : gateway.requests())
    if (request.method == "PUT") {
      EXPECT_NE(request.body.find(R"("app":"ZarnTorrent")"), std::string::npos);
    }
  EXPECT_FALSE(store->state().isSavingBudget);

  gateway.answer("DELETE /v1/app-budgets/ZarnTorrent", 404, "no budget");
  // Without a name, the delete also goes to the store's own app, as the scripted path shows.
  EXPECT_FALSE(run(store->deleteAppBudget(std::nullopt)));
  EXPECT_EQ(store->state().lastError, "HTTP 404: no budget");

  gateway.answer("POST /v1/logout", 200, "");
  run(store->signOut());
  auto s = store->state();
  EXPECT_FALSE(s.isSignedIn || s.profile || s.lastError);
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);
}

TEST_F(CreditsStoreTest, RefreshAskedDuringOneRunsAgainAfterIt) {
  makeStore();
  gateway.answer("GET /v1/ai/models", 200, kModels);
  // The first profile read waits until released and answers with the balance it read
  // before the top-up; every later read sees the new balance.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Atomic because the handler may run on a gateway thread; the counter tells the first read from
  // the later ones.
  std::atomic<int> reads{0};
  gateway.on("GET /v1/me", [&reads, released](const auto&) {
    if (reads++ == 0) {
      released.wait_for(60s);
      return Answer{200, R"({"available_micros":5000000})", {}};
    }
    return Answer{200, R"({"available_micros":9000000})", {}};
  });
  manager->saveTokenNow("tok");

  auto running = std::async(std::launch::async, [&] { run(store->refresh()); });
  ASSERT_TRUE(eventually([&] { return gateway.count("GET", "/v1/me") == 1; }));
  // Two asked while the read runs (after buying credits, say): both wait for it, then
  // share one more read.
  auto second = std::async(std::launch::async, [&] { run(store->refresh()); });
  auto third = std::async(std::launch::async, [&] { run(store->refresh()); });
  // Both callers must be waiting before the release. One arriving later would start a read of its
  // own and make the count 3.
  EXPECT_TRUE(eventually([&] { return store->refreshesWaiting() == 2; }));
  EXPECT_TRUE(store->state().isRefreshing);
  release.set_value();
  running.get();
  second.get();
  third.get();
  auto s = store->state();
  ASSERT_TRUE(s.profile);
  // The first read brought 5,000,000, so 9,000,000 proves that the waiting callers were not served
  // with its old answer.
  EXPECT_EQ(s.profile->availableMicros, 9'000'000);
  EXPECT_FALSE(s.isRefreshing);
  EXPECT_EQ(gateway.count("GET", "/v1/me"), 2u);
  EXPECT_EQ(store->refreshesWaiting(), 0);

  // A budget saved while a read runs is shown by the read after the save.
  std::promise<void> releaseRead;
  auto readReleased = releaseRead.get_future().share();
  gateway.on("GET /v1/me", [readReleased](const auto&) {
    readReleased.wait_for(60s);
    return Answer{200, R"({"available_micros":9000000})", {}};
  });
  gateway.on("PUT /v1/app-budgets", [this](const auto&) {
    // The budget enters the profile answer only once the save has arrived, so a read begun earlier
    // cannot show it.
    gateway.answer("GET /v1/me", 200, R"({"available_micros":9000000,"current_app_budget":{"app":"ZarnTorrent"}})");
    return Answer{200, R"({"app":"ZarnTorrent"})", {}};
  });
  auto reading = std::async(std::launch::async, [&] { run(store->refresh()); });
  // The third read overall, after the two counted above.
  ASSERT_TRUE(eventually([&] { return gateway.count("GET", "/v1/me") == 3; }));
  auto saving = std::async(std::launch::async, [&] { return run(store->saveAppBudget("ZarnTorrent", 5.0, {}, {})); });
  // The save has got its own answer and now waits for the held read before it refreshes.
  EXPECT_TRUE(eventually([&] { return store->refreshesWaiting() == 1; }));
  releaseRead.set_value();
  reading.get();
  EXPECT_TRUE(saving.get());
  s = store->state();
  ASSERT_TRUE(s.profile && s.profile->currentAppBudget);
  EXPECT_EQ(s.profile->currentAppBudget->app, "ZarnTorrent");
}

TEST_F(CreditsStoreTest, LiveBalance) {
  makeStore();
  run(store->applyLiveBillingBalance(std::nullopt, std::nullopt));
  run(store->applyLiveBillingBalance(std::nan(""), std::nullopt));
  EXPECT_FALSE(store->state().lastSyncedAt);  // nothing usable changes nothing
  // The dollar amount is not a number, so the credits are used: 12.5 credits at the default 1000
  // micros each give 12,500. With nothing held, the balance is the same, and the report alone
  // makes the store signed in.
  run(store->applyLiveBillingBalance(std::nan(""), 12.5));
  auto s = store->state();
  ASSERT_TRUE(s.profile);
  EXPECT_EQ(s.profile->availableMicros, 12'500);
  EXPECT_EQ(s.profile->balanceMicros, 12'500);
  EXPECT_TRUE(s.profile->lowBalance);
  EXPECT_TRUE(s.isSignedIn);
  EXPECT_TRUE(s.lastSyncedAt);
  // What an AI reply reports reaches the store that asked for live balances.
  store->receiveLiveBalances();
  ZarnCreditsGateway::reportLiveBalance(3.0, std::nullopt);
  // The report reaches the store asynchronously, so the new amount, 3 dollars as 3,000,000 micros,
  // has to be awaited.
  EXPECT_TRUE(eventually([&] { return store->state().profile->availableMicros == 3'000'000; }));
  // The sink is set through a static function and would outlast this test, so it is cleared.
  ZarnCreditsGateway::setLiveBalanceSink({});
}

TEST_F(CreditsStoreTest, DeviceFlowIntervals) {
  // errors and last are the poll script, polls the expected poll times in seconds from the start,
  // and error the final message unless the sign-in is approved.
  struct Case {
    const char* name;
    int interval, expiresIn;
    std::vector<std::string> errors;
    std::string last;
    std::vector<long> polls;
    std::optional<std::string> error;
  };
  // An interval below 3 s is raised to 3. Each slow_down adds 3 s with a cap of 20: the gaps run
  // 3, 6, 9, 12, 15, 18, then 20 instead of 21. A gateway interval of 30 is kept until a slow_down
  // brings it to the cap, hence 30, 60, 80. A 10 s lifetime is raised to 60, and the poll at 60 s
  // is still made.
  const Case cases[] = {
      {"floor of 3 s", 1, 600, {"authorization_pending", "authorization_pending"}, "approved", {3, 6, 9}, std::nullopt},
      {"slow-downs up to 20 s", 3, 600, {"slow_down", "slow_down", "slow_down", "slow_down", "slow_down", "slow_down"},
       "approved", {3, 9, 18, 30, 45, 63, 83}, std::nullopt},
      {"30 s, then 20 s", 30, 600, {"authorization_pending", "slow_down"}, "approved", {30, 60, 80}, std::nullopt},
      {"the 60-s floor of the lifetime", 10, 10, {}, "authorization_pending", {10, 20, 30, 40, 50, 60},
       "Device approval code expired."},
      {"denied", 3, 600, {}, "access_denied", {3}, "Device connection was denied."},
      {"expired by the gateway", 3, 600, {}, "expired_token", {3}, "Device approval code expired."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> opened;
    makeStore(&opened);
    gateway.answer("GET /v1/me", 200, kProfile);
    gateway.answer("GET /v1/ai/models", 200, kModels);
    answerDeviceStart("https://portal.example/device?code=WXYZ", c.expiresIn, c.interval);
    // The clock runs on from case to case, so each case takes its own zero point.
    start_ = clock->now();
    scriptPolls(c.errors, c.last);
    // Returns while the flow goes on in the background; the next wait lets it show its code or
    // fail before the clock is driven.
    run(store->startDeviceSignIn());
    ASSERT_TRUE(eventually([&] { return store->state().pendingDeviceSignIn.has_value() || !store->state().isSigningIn; }));
    driveDeviceFlow();
    auto polls = pollSeconds();
    EXPECT_EQ(polls, c.polls);
    auto s = store->state();
    EXPECT_FALSE(s.isSigningIn);
    EXPECT_FALSE(s.pendingDeviceSignIn);
    // Approved without a Secret Service: the sign-in lives until the program quits.
    EXPECT_EQ(s.lastError, c.last == "approved" ? std::optional<std::string>(kNoKeyring) : c.error);
    EXPECT_EQ(s.isSignedIn, c.last == "approved");
    EXPECT_EQ(opened, std::vector<std::string>{"https://portal.example/device?code=WXYZ"});
    // Poll records and the saved token would otherwise leak into the next case, shifting its
    // script or leaving it signed in.
    resetPolls();
    manager->clearLocalTokenNow();
  }
}

TEST_F(CreditsStoreTest, DeviceFlowCancelSupersedeAndPages) {
  std::vector<std::string> opened;
  makeStore(&opened);
  // Not a web address: the plain page opens instead; neither: nothing opens.
  answerDeviceStart("javascript:alert(1)", 600, 5);
  scriptPolls({}, "authorization_pending");
  run(store->startDeviceSignIn());
  // Once the flow sleeps before its first poll, the page has been opened and the code shown.
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1; }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://portal.example/device"});
  EXPECT_EQ(store->state().pendingDeviceSignIn->userCode, "WXYZ");

  // Cancelled while sleeping: no message, and the flags drop at once.
  run(store->cancelPendingSignIn());
  auto s = store->state();
  EXPECT_FALSE(s.isSigningIn || s.pendingDeviceSignIn || s.lastError);
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 0; }));
  // The clock never moved, so the cancelled flow must end without having polled.
  EXPECT_TRUE(pollSeconds().empty());

  // A flow superseded by a new one leaves the new flow's fields alone.
  run(store->startDeviceSignIn());
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1; }));
  run(store->startDeviceSignIn());
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1 && store->state().pendingDeviceSignIn; }));
  // The superseded flow (the second one) has run its closing steps.
  ASSERT_TRUE(eventually([&] { return store->endedSignInFlows() == 2; }));
  s = store->state();
  EXPECT_TRUE(s.isSigningIn);
  EXPECT_TRUE(s.pendingDeviceSignIn);
  run(store->cancelPendingSignIn());

  run(store->openTopUpPage(ZarnLanguage::tr));
  run(store->openBudgetsPage(ZarnLanguage::en));
  // Indexed from the end because the device pages opened earlier are in the same list.
  EXPECT_EQ(opened.back(), "https://account.halvorn.com/en/usage");
  EXPECT_EQ(opened[opened.size() - 2], "https://account.halvorn.com/kredi");
}

}  // namespace
}  // namespace zarn
