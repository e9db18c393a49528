// Browser sign-in end to end (a real headless browser following the portal's redirect to
// the loopback callback) and the token's home in a real keyring.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "ZarnKit/Account/ZarnCreditsAccountManager.h"
#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnLoopbackHTTP.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnKit/Account/AccountTestSupport.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/support/KeyringScenario.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeCreditsGateway;
using Answer = FakeCreditsGateway::Answer;

// Reads one percent-decoded query parameter. The leading [?&] and the "=" right after the name
// keep "code_challenge" from matching "code_challenge_method". A missing parameter and a value
// that does not decode both come back as "", so a caller can't tell them apart.
std::string queryValue(const std::string& target, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(target, m, std::regex("[?&]" + name + "=([^&]*)"))) return {};
  return percentDecode(m[1].str()).value_or("");
}

// The portal: /baglan sends the browser back to the redirect address with a code and the
// state it was given; the gateway redeems that code only with the matching verifier.
void playPortal(FakeCreditsGateway& gateway, std::string token = "browser-token") {
  // Both handlers share this string through a shared_ptr, because they stay registered with the
  // gateway after playPortal has returned.
  auto challenge = std::make_shared<std::string>();
  gateway.on("GET /baglan", [challenge](const FakeCreditsGateway::Recorded& r) {
    *challenge = queryValue(r.path, "code_challenge");
    std::string back = queryValue(r.path, "redirect_uri") + "/?code=C0DE&state=" + queryValue(r.path, "state");
    return Answer{302, "", {{"Location", back}}};
  });
  // Depends on /baglan having run first, since that visit stores the challenge. The check is the
  // S256 one: the hash of the verifier posted here must equal the challenge the browser carried
  // earlier.
  gateway.on("POST /v1/connect/token", [challenge, token](const FakeCreditsGateway::Recorded& r) {
    Json body = parseJSON(r.body);
    bool ok = body["code"] == "C0DE" && ZarnPKCECrypto::sha256Base64URL(body["code_verifier"].get<std::string>()) == *challenge;
    return ok ? Answer{200, R"({"access_token":")" + token + R"("})", {}} : Answer{400, "bad verifier", {}};
  });
  gateway.answer("GET /v1/me", 200, R"({"available_micros":7000000})");
  gateway.answer("GET /v1/ai/models", 200, R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})");
}

// Headless chromium opening a URL; its final page's text comes back through the future.
class HeadlessBrowser {
 public:
  // The profile directory sits inside the test's temporary home, so chromium neither reads nor
  // changes a real user's profile.
  explicit HeadlessBrowser(fs::path profile) : profile_(std::move(profile)) {}
  // Returns while chromium is still running, because the page it ends on is served by the very
  // sign-in that called open. The url and profile are copied into the task, so it doesn't depend
  // on the caller's string.
  void open(const std::string& url) {
    page_ = std::async(std::launch::async, [url, profile = profile_] {
      auto r = test::runProgram({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + profile.string(), "--dump-dom", url},
                                120s);
      return r.output;
    });
  }
  // Waits for chromium to exit, at most its 120 s limit. get() empties the future, so a second
  // call returns "", as does a call before open.
  std::string page() { return page_.valid() ? page_.get() : std::string(); }

 private:
  fs::path profile_;
  // A future from std::async waits for its task when destroyed, so a HeadlessBrowser can't go out
  // of scope while its task still runs.
  std::future<std::string> page_;
};

class CreditsBrowserSignInTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, though the fixture's members, the gateway
    // included, have already been constructed.
    if (!test::haveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  }
  test::TempHome home;
  test::TempDir accounts;
  FakeCreditsGateway gateway;
};

TEST_F(CreditsBrowserSignInTest, StoreSignsInThroughTheBrowser) {
  playPortal(gateway);
  // Declared before the manager because the manager's callback holds a reference to it.
  HeadlessBrowser browser(home.path() / "chromium");
  auto manager = test::managerFor(gateway.baseURL(), accounts.path(), test::absentKeyring(),
                                  [&](const std::string& url) { browser.open(url); });
  asio::io_context context;
  // Keeps run() from returning while nothing is queued; without it the runner thread could finish
  // before the first co_spawn.
  auto guard = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  auto store = ZarnCreditsAccountStore::create(context.get_executor(), manager, {systemClock(), "ZarnTorrent"});
  // Portal links are built from the profile's portal: point it at the fake.
  asio::co_spawn(context, store->applyLiveBillingBalance(1.0, std::nullopt), asio::use_future).get();
  // Replaced before the seed token is saved, so a profile fetched from then on carries the fake's
  // own address as its portal.
  gateway.answer("GET /v1/me", 200, R"({"available_micros":7000000,"portal_url":")" + gateway.baseURL() + R"(/"})");
  asio::co_spawn(context, store->saveManualToken("seed"), asio::use_future).get();
  // Drops the seed token, so the one found at the end must have come from the browser run.
  manager->clearLocalTokenNow();

  asio::co_spawn(context, store->startOneClickSignIn(), asio::use_future).get();
  // Sign-in can go on after the call above has finished, so its state is polled for up to 2400 ×
  // 50 ms = 120 s. On a timeout the loop simply ends and the isSigningIn check fails.
  for (int i = 0; i < 2400 && store->state().isSigningIn; ++i) std::this_thread::sleep_for(50ms);
  auto s = store->state();
  EXPECT_FALSE(s.isSigningIn);
  EXPECT_TRUE(s.isSignedIn);
  EXPECT_FALSE(s.pendingConnectURL);
  EXPECT_EQ(manager->savedTokenNow(), "browser-token");
  EXPECT_NE(browser.page().find("✓ Halvorn Account Connected"), std::string::npos);
  auto connects = gateway.requests();
  // Matched by prefix because the recorded path includes the query string, which the checks below
  // then take apart.
  auto baglan = std::find_if(connects.begin(), connects.end(), [](auto& r) { return r.path.starts_with("/baglan"); });
  ASSERT_NE(baglan, connects.end());
  EXPECT_EQ(queryValue(baglan->path, "code_challenge_method"), "S256");
  EXPECT_TRUE(queryValue(baglan->path, "client").ends_with(" Linux"));
  // The guard is released and the context stopped before the join, otherwise run() would not
  // return and join would hang. The join has to precede the end of the scope, as destroying a
  // joinable std::thread terminates the process.
  guard.reset();
  context.stop();
  runner.join();
}

TEST_F(CreditsBrowserSignInTest, FailedRedemptionShowsTheFailurePage) {
  playPortal(gateway);
  // Comes after playPortal so that this refusal takes the place of the verifier check; the
  // redirect from /baglan still works as before.
  gateway.answer("POST /v1/connect/token", 400, "code expired");
  HeadlessBrowser browser(home.path() / "chromium");
  auto manager = test::managerFor(gateway.baseURL(), accounts.path());
  std::string connectURL;
  try {
    // The portal address ends in two extra slashes on purpose: the URL checked below must go
    // straight from the base to "/baglan". The 150 s limit outlasts the browser's own 120 s.
    test::runAwaitable(manager->startOneClickSignIn(gateway.baseURL() + "//", 120, false, {},
                                                    [&](const std::string& url) {
                                                      connectURL = url;
                                                      browser.open(url);  // opened by hand
                                                    }),
                       150s);
    ADD_FAILURE() << "signed in";
  } catch (const ZarnCreditsError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.detail(), "code expired");
  }
  EXPECT_TRUE(connectURL.starts_with(gateway.baseURL() + "/baglan?redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_NE(browser.page().find("Connection code expired or invalid"), std::string::npos);
  // A refused code must leave nothing behind: no token is saved.
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);
}

// The inner half of a pair. The CreditsKeyring test at the end starts it under a fresh keyring;
// run directly, it skips and leaves the user's real keyring alone.
TEST(CreditsKeyringSession, TokenMovesIntoTheKeyring) {
  if (!test::inKeyringScenario("credits")) GTEST_SKIP() << "runs inside its own session bus";
  test::TempDir accounts;
  const std::string gateway = "https://gw.example";
  const std::string key = "account-token " + gateway;
  ZarnCreditsAccountManagerOptions options;
  options.accountDirectory = accounts.path();
  options.legacyAccountDirectory = accounts.path() / "legacy";
  options.gatewayURLOverride = gateway;
  ZarnCreditsAccountManager manager(options);
  const fs::path primary = accounts / "account.json";
  const fs::path legacy = accounts / "legacy/account.json";
  fs::create_directories(legacy.parent_path());
  // Written after the manager was constructed, so the token has to be found at the call, not at
  // construction. The stored value has a leading space, and the expected "old-token" shows that it
  // is trimmed on the way.
  writeFileAtomically(legacy, R"({")" + key + R"(":" old-token ","other":"kept"})");

  // Found in a file: moved into the keyring, its key gone from the file, other keys kept.
  EXPECT_EQ(manager.savedTokenNow(), "old-token");
  EXPECT_FALSE(manager.keyringUnavailable());
  auto left = ZarnCreditsTokenStore::readAccountFile(legacy);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::map<std::string, std::string>{{"other", "kept"}}));
  // Asks the keyring through a separate tool, so the check does not rest on the manager's own
  // reading.
  auto lookup = test::secretTool({"lookup", "service", "com.halvorn.credits", "account", key});
  EXPECT_EQ(lookup.out, "old-token");

  // Saved: the keyring holds it and no file does.
  manager.saveTokenNow("new-token");
  EXPECT_EQ(test::secretTool({"lookup", "service", "com.halvorn.credits", "account", key}).out, "new-token");
  EXPECT_FALSE(fs::exists(primary));
  EXPECT_EQ(manager.savedTokenNow(), "new-token");

  manager.clearLocalTokenNow();
  EXPECT_EQ(manager.savedTokenNow(), std::nullopt);
  // After the clear, the lookup's non-zero exit status shows the entry itself is gone from the
  // keyring, not merely hidden by the manager.
  EXPECT_NE(test::secretTool({"lookup", "service", "com.halvorn.credits", "account", key}).status, 0);
}

// Starts the session test above by its full gtest name, in a temporary home and with its own
// keyring, then passes judgement on that run's result.
TEST(CreditsKeyring, TokenMovesIntoTheKeyring) {
  if (!test::haveKeyringTools()) GTEST_SKIP() << "the keyring tools are not installed";
  test::TempHome home;
  auto result = test::runKeyringScenario(home, "credits",
                                         test::underFreshKeyring("CreditsKeyringSession.TokenMovesIntoTheKeyring"));
  test::expectScenarioPassed(result);
}

}  // namespace
}  // namespace zarn
