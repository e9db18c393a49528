/*
 * Exercises the credits account manager, its settings and its account file against an in-process
 * gateway. The typical test saves a token, scripts an answer, runs one call to completion, then
 * checks the result or error and the recorded request. The fixture's keyring fails on every call,
 * so saved tokens live in the manager's memory, and the account file is a second source that is
 * read and cleared but gets no new token. Failures arrive as credits errors with a kind, plus
 * status and detail for server errors, or as decoding errors for some malformed replies.
 */
#include "ZarnKit/Account/ZarnCreditsAccountManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "tests/ZarnKit/Account/AccountTestSupport.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::FakeCreditsGateway;
using test::runAwaitable;

// Other exception types pass through and fail the test by themselves. When nothing is thrown, the
// failure is recorded and the kind returned at the end is only a filler.
template <typename F>
ZarnCreditsError::Kind creditsErrorOf(F&& run) {
  try {
    run();
  } catch (const ZarnCreditsError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no credits error";
  return ZarnCreditsError::Kind::signInFailed;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, text);
}

// A missing file reads as empty text; the limit of 1 << 20 bytes is one MiB.
std::string readText(const fs::path& file) { return readFileIfExists(file, 1 << 20).value_or(""); }

// The legacy file is offered only along with the default place in the data home; a directory
// chosen by argument or environment stands alone. A HALVORN_ACCOUNT_DIR that is set but blank
// leads to that default and not to RANKWELL_ACCOUNT_DIR.
TEST(CreditsAccountFiles, Locations) {
  test::TempHome home;
  const fs::path data = paths::dataHome();
  struct Case {
    const char* name;
    std::optional<std::string> halvorn, rankwell;
    fs::path primary;
    std::optional<fs::path> legacy;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, data / "Halvorn/account.json", data / "com.rankwell.rankwell/account.json"},
      {"halvorn", "/srv/acct", std::nullopt, "/srv/acct/account.json", std::nullopt},
      {"rankwell only", std::nullopt, "/srv/rw", "/srv/rw/account.json", std::nullopt},
      {"blank halvorn hides rankwell", "  ", "/srv/rw", data / "Halvorn/account.json",
       data / "com.rankwell.rankwell/account.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    // A null pointer leaves the variable unset, which must stay distinct from the blank value:
    // unset lets the RANKWELL variable count, blank does not.
    env.set("HALVORN_ACCOUNT_DIR", c.halvorn ? c.halvorn->c_str() : nullptr);
    env.set("RANKWELL_ACCOUNT_DIR", c.rankwell ? c.rankwell->c_str() : nullptr);
    auto files = ZarnCreditsAccountFiles::locate(std::nullopt, std::nullopt);
    EXPECT_EQ(files.primary, c.primary);
    EXPECT_EQ(files.legacy, c.legacy);
  }
  auto explicitFiles = ZarnCreditsAccountFiles::locate(fs::path("/a"), std::nullopt);
  EXPECT_EQ(explicitFiles.primary, "/a/account.json");
  EXPECT_FALSE(explicitFiles.legacy);
}

TEST(CreditsGateway, ResolvedURLAndPages) {
  test::TempHome home;
  test::ScopedEnv env("HALVORN_API_URL", std::nullopt);
  EXPECT_EQ(ZarnCreditsGateway::resolvedGatewayURL(), ZarnCreditsGateway::defaultGatewayURL);
  EXPECT_EQ(ZarnCreditsGateway::resolvedGatewayURL(" https://g.example// "), "https://g.example");
  env.set("HALVORN_API_URL", "https://env.example/");
  EXPECT_EQ(ZarnCreditsGateway::resolvedGatewayURL("   "), "https://env.example");
  EXPECT_EQ(ZarnCreditsGateway::resolvedGatewayURL(), "https://env.example");
  // Cleared so that the stored default set next can be seen; the environment variable would be
  // used ahead of it.
  env.set("HALVORN_API_URL", nullptr);
  ZarnUserDefaults::standard().set(ZarnCreditsGateway::gatewayURLDefaultsKey, "https://defaults.example///");
  EXPECT_EQ(ZarnCreditsGateway::resolvedGatewayURL(), "https://defaults.example");

  // The default portal is a setting too, in the same order.
  test::ScopedEnv portalEnv("HALVORN_ACCOUNT_PORTAL_URL", std::nullopt);
  EXPECT_EQ(ZarnCreditsGateway::resolvedPortalURL(), ZarnCreditsGateway::defaultPortalURL);
  ZarnUserDefaults::standard().set(ZarnCreditsGateway::portalURLDefaultsKey, " https://portal-defaults.example/ ");
  EXPECT_EQ(ZarnCreditsGateway::resolvedPortalURL(), "https://portal-defaults.example");
  portalEnv.set("HALVORN_ACCOUNT_PORTAL_URL", "http://127.0.0.1:8080//");
  EXPECT_EQ(ZarnCreditsGateway::resolvedPortalURL(), "http://127.0.0.1:8080");
  EXPECT_EQ(ZarnCreditsGateway::resolvedPortalURL("https://o.example/"), "https://o.example");
  // A profile without its own portal takes the resolved one.
  EXPECT_EQ(decodeCreditsRecord<ZarnCreditAccountProfile>(R"({"available_micros":5})").portalUrl, "http://127.0.0.1:8080");

  // Turkish has pages of its own, while German falls back to the English ones. The trailing slash
  // of the portal address does not double up in the result.
  EXPECT_EQ(ZarnCreditsGateway::topUpURL("https://p.example/", ZarnLanguage::tr), "https://p.example/kredi");
  EXPECT_EQ(ZarnCreditsGateway::topUpURL("https://p.example", ZarnLanguage::de), "https://p.example/en/credits");
  EXPECT_EQ(ZarnCreditsGateway::budgetsURL("https://p.example", ZarnLanguage::tr), "https://p.example/kullanim");
  EXPECT_EQ(ZarnCreditsGateway::budgetsURL("https://p.example", ZarnLanguage::en), "https://p.example/en/usage");
  // Only web pages reach the browser.
  EXPECT_FALSE(ZarnCreditsGateway::topUpURL("file:///etc", ZarnLanguage::en));
  EXPECT_FALSE(ZarnCreditsGateway::budgetsURL("", ZarnLanguage::en));
  EXPECT_TRUE(ZarnCreditsGateway::currentAppHeader().ends_with(" Linux"));
}

// Member order matters: the manager's initializer reads the gateway's address and the directory's
// path, so both are declared before it. Destruction runs in reverse, so the fixture lets go of its
// manager while the gateway is still up.
class CreditsManagerTest : public testing::Test {
 protected:
  test::TempHome home;
  test::TempDir accounts;
  FakeCreditsGateway gateway;
  std::shared_ptr<ZarnCreditsAccountManager> manager = test::managerFor(gateway.baseURL(), accounts.path());

  // The name under which account.json holds this gateway's token; the URL is part of it, so tokens
  // of different gateways do not mix.
  std::string key() const { return "account-token " + gateway.baseURL(); }
};

TEST_F(CreditsManagerTest, TokenWithoutKeyringStaysInMemoryAndFilesAreLeftAlone) {
  const fs::path file = accounts / "account.json";
  // The escaped newline and the spaces around the token are part of the file's value; they are
  // trimmed when it is read.
  writeText(file, R"({"other":"keep","account-token )" + gateway.baseURL() + R"(":"  from-file \n"})");
  EXPECT_EQ(manager->savedTokenNow(), "from-file");
  EXPECT_TRUE(manager->keyringUnavailable());

  manager->saveTokenNow("   ");  // blank: nothing changes
  EXPECT_EQ(manager->savedTokenNow(), "from-file");
  // The token in memory now takes precedence over the one in the file, which still holds
  // "from-file".
  manager->saveTokenNow(" fresh ");
  EXPECT_EQ(manager->savedTokenNow(), "fresh");
  EXPECT_EQ(readText(file).find("fresh"), std::string::npos);  // never written in the clear

  // Clearing has to remove the file's entry along with the memory copy, or "from-file" would come
  // back as the saved token. Entries under other names stay, as "other" shows.
  manager->clearLocalTokenNow();
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);
  auto left = ZarnCreditsTokenStore::readAccountFile(file);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::map<std::string, std::string>{{"other", "keep"}}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // After the rewrite the file can be read and written by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

// A token stored for another gateway is not used here. Trailing slashes are removed before the key
// is formed, so the same gateway written with "//" finds the same entry.
TEST_F(CreditsManagerTest, TokenKeyFollowsTheGatewayURL) {
  writeText(accounts / "account.json", R"({"account-token https://old.example":"t"})");
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);
  auto trailing = test::managerFor(gateway.baseURL() + "//", accounts.path());
  EXPECT_EQ(trailing->tokenKey(), key());
}

TEST_F(CreditsManagerTest, BearerRowsSendTokenAndAppHeader) {
  manager->saveTokenNow("tok");
  gateway.answer("GET /v1/me", 200, R"({"available_micros":5000,"email":"a@b.c"})");
  gateway.answer("GET /v1/ai/models", 200, R"({"credit_unit_micros":1000,"providers":[],"aliases":["x"]})");
  gateway.answer("PUT /v1/app-budgets", 200, R"({"app":"ZarnTorrent","daily_limit_credits":5})");
  gateway.answer("DELETE /v1/app-budgets/ZarnTorrent", 204, "");

  auto profile = runAwaitable(manager->fetchProfile());
  EXPECT_EQ(profile.availableMicros, 5000);
  EXPECT_EQ(profile.email, "a@b.c");
  auto models = runAwaitable(manager->fetchAvailableAIProviders());
  EXPECT_EQ(models.aliases, std::vector<std::string>{"x"});
  // The app name is trimmed before sending. The absent monthly limit goes out as null, while the
  // absent threshold is left out of the body altogether, as the comparison at the end shows.
  auto budget = runAwaitable(manager->saveAppBudget(" ZarnTorrent ", 5.0, std::nullopt, std::nullopt));
  ASSERT_TRUE(budget);
  EXPECT_EQ(budget->dailyLimitCredits, 5.0);
  runAwaitable(manager->deleteAppBudget("ZarnTorrent"));
  // A token passed in is sent in place of the saved "tok".
  runAwaitable(manager->fetchProfile(std::string("override")));

  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Requests are recorded in call order: profile, models, budget save and budget delete use the
  // saved token, and index 4 is the call with the override.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].headers["authorization"], "Bearer tok");
    EXPECT_EQ(requests[i].headers["x-brimly-app"], ZarnCreditsGateway::currentAppHeader());
  }
  EXPECT_EQ(requests[4].headers["authorization"], "Bearer override");
  EXPECT_EQ(requests[2].headers["content-type"], "application/json");
  EXPECT_EQ(parseJSON(requests[2].body),
            (Json{{"app", "ZarnTorrent"}, {"daily_limit_credits", 5.0}, {"monthly_limit_credits", nullptr}}));
}

// All four bearer calls share one error mapping: 401 becomes unauthorized, and the other failures
// become a server error with the status and the body as detail. A body that is not valid UTF-8
// gives an empty detail.
TEST_F(CreditsManagerTest, BearerRowFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    ZarnCreditsError::Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"401", 401, "gone", ZarnCreditsError::Kind::unauthorized, ""},
      {"500", 500, "boom", ZarnCreditsError::Kind::serverError, "boom"},
      {"403 not UTF-8", 403, "\xff\xfe", ZarnCreditsError::Kind::serverError, ""},
  };
  manager->saveTokenNow("tok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets the same failing answer, so one pass over the calls covers the whole case.
    for (const char* row : {"GET /v1/me", "GET /v1/ai/models", "PUT /v1/app-budgets", "DELETE /v1/app-budgets/A"})
      gateway.answer(row, c.status, c.body);
    std::vector<std::function<void()>> calls{
        [&] { runAwaitable(manager->fetchProfile()); },
        [&] { runAwaitable(manager->fetchAvailableAIProviders()); },
        [&] { runAwaitable(manager->saveAppBudget("A", 1.0, 1.0, 1.0)); },
        [&] { runAwaitable(manager->deleteAppBudget("A")); },
    };
    for (auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const ZarnCreditsError& e) {
        EXPECT_EQ(e.kind(), c.kind);
        if (c.kind == ZarnCreditsError::Kind::serverError) {
          EXPECT_EQ(e.status(), c.status);
          EXPECT_EQ(e.detail(), c.detail);
        }
      }
    }
  }
  // A 2xx profile that does not decode passes the decoding error on.
  gateway.answer("GET /v1/me", 200, R"({"available_micros":"lots"})");
  EXPECT_THROW(runAwaitable(manager->fetchProfile()), JSONDecodeError);
}

// Each of these calls must fail before anything is sent: without a token, with a blank app name,
// or with a gateway address that cannot be used.
TEST_F(CreditsManagerTest, ChecksBeforeSending) {
  EXPECT_EQ(creditsErrorOf([&] { runAwaitable(manager->fetchProfile()); }), ZarnCreditsError::Kind::notSignedIn);
  manager->saveTokenNow("tok");
  // A blank name is refused locally but reported as a server error with status 400, so callers see
  // the same kind as for a refusal by the gateway.
  for (const char* blank : {"", "  \n"}) {
    try {
      runAwaitable(manager->saveAppBudget(blank, 1.0, std::nullopt, std::nullopt));
      ADD_FAILURE();
    } catch (const ZarnCreditsError& e) {
      EXPECT_EQ(e.kind(), ZarnCreditsError::Kind::serverError);
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.detail(), "Missing app identifier.");
    }
    EXPECT_EQ(creditsErrorOf([&] { runAwaitable(manager->deleteAppBudget(blank)); }),
              ZarnCreditsError::Kind::serverError);
  }
  auto badGateway = test::managerFor("ftp://nowhere", accounts.path());
  // The token is needed here, since without one the profile call could fail as notSignedIn and not
  // show the address check. Starting a device sign-in needs no token and still checks the address.
  badGateway->saveTokenNow("tok");
  EXPECT_EQ(creditsErrorOf([&] { runAwaitable(badGateway->fetchProfile()); }),
            ZarnCreditsError::Kind::invalidGatewayURL);
  EXPECT_EQ(creditsErrorOf([&] { runAwaitable(badGateway->startDeviceSignIn("App")); }),
            ZarnCreditsError::Kind::invalidGatewayURL);
  // Proves that the checks on the token and the app name ran before any request left.
  EXPECT_TRUE(gateway.requests().empty());
}

// Limits that are zero, negative or NaN are sent as null. An absent daily or monthly limit is null
// too, but an absent threshold omits its key, whereas a threshold of 0 sends the key with null.
TEST_F(CreditsManagerTest, BudgetBodiesAndReplies) {
  manager->saveTokenNow("tok");
  struct BodyCase {
    std::optional<double> daily, monthly, threshold;
    Json expected;
  };
  // NaN compares false with every number, so a test such as "value <= 0" alone would let it
  // through into the body.
  const double nan = std::nan("");
  const BodyCase bodies[] = {
      {0.0, std::nullopt, std::nullopt, Json{{"app", "A"}, {"daily_limit_credits", nullptr}, {"monthly_limit_credits", nullptr}}},
      {-1.0, nan, 0.0,
       Json{{"app", "A"}, {"daily_limit_credits", nullptr}, {"monthly_limit_credits", nullptr},
            {"low_balance_threshold_credits", nullptr}}},
      {2.5, 30.0, 100.0,
       Json{{"app", "A"}, {"daily_limit_credits", 2.5}, {"monthly_limit_credits", 30.0},
            {"low_balance_threshold_credits", 100.0}}},
  };
  gateway.answer("PUT /v1/app-budgets", 200, "{}");
  for (const auto& c : bodies) {
    runAwaitable(manager->saveAppBudget("A", c.daily, c.monthly, c.threshold));
    EXPECT_EQ(parseJSON(gateway.requests().back().body), c.expected);
  }
  struct ReplyCase {
    const char* body;
    std::optional<std::string> app;
  };
  // The budget may be the reply itself or sit under "budget" or "app_budget", and it counts only
  // if it has an "app". Any other successful reply, even one that is not JSON, gives an empty
  // result and no error, because the save itself went through.
  const ReplyCase replies[] = {
      {R"({"app":"direct"})", "direct"},
      {R"({"budget":{"app":"nested"}})", "nested"},
      {R"({"app_budget":{"app":"other-key"}})", "other-key"},
      {R"({"budget":"text"})", std::nullopt},
      {R"({"ok":true})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"budget":{"daily_limit_credits":1}})", std::nullopt},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.body);
    gateway.answer("PUT /v1/app-budgets", 201, r.body);
    auto status = runAwaitable(manager->saveAppBudget("A", 1.0, std::nullopt, std::nullopt));
    EXPECT_EQ(status ? std::optional<std::string>(status->app) : std::nullopt, r.app);
  }
}

// Outer spaces are trimmed, then '/', ' ', '?' and '#' are percent-encoded while ';', '=' and '@'
// stay. An unencoded '/' would split the name into two segments, and a '?' would start a query.
TEST_F(CreditsManagerTest, DeletePathIsOneEncodedSegment) {
  manager->saveTokenNow("tok");
  // The key is written in encoded form because the gateway looks up scripts by the target as sent.
  gateway.answer("DELETE /v1/app-budgets/My%2FApp%20%3F%23x;=@", 200, "ignored");
  runAwaitable(manager->deleteAppBudget(" My/App ?#x;=@ "));
  EXPECT_EQ(gateway.requests().back().path, "/v1/app-budgets/My%2FApp%20%3F%23x;=@");
}

// The logout request goes out with the token, and the local copy is cleared whatever comes of it:
// a 500 answer and a refused connection both end signed out without an error.
TEST_F(CreditsManagerTest, SignOutClearsEvenWhenTheGatewayIsGone) {
  gateway.answer("POST /v1/logout", 500, "down");
  manager->saveTokenNow("tok");
  runAwaitable(manager->signOut());
  EXPECT_EQ(gateway.count("POST", "/v1/logout"), 1u);
  EXPECT_EQ(gateway.requests().back().headers["authorization"], "Bearer tok");
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);

  // Nothing is expected to listen on this port, so the logout request gets no answer at all.
  auto unreachable = test::managerFor("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()), accounts.path());
  unreachable->saveTokenNow("tok");
  runAwaitable(unreachable->signOut());
  EXPECT_EQ(unreachable->savedTokenNow(), std::nullopt);
}

// The sign-in calls run without a token. The client name sent is the app name followed by "
// Linux", and neither the bearer nor the app header goes along.
TEST_F(CreditsManagerTest, DeviceStartAndPolls) {
  gateway.answer("POST /v1/device/code", 200,
                 R"({"device_code":"D","user_code":"U","verification_uri":"https://v","verification_uri_complete":"https://v?c=U","expires_in":600,"interval":5})");
  auto start = runAwaitable(manager->startDeviceSignIn("ZarnTorrent"));
  EXPECT_EQ(start.deviceCode, "D");
  auto sent = gateway.requests().back();
  EXPECT_EQ(parseJSON(sent.body), (Json{{"client", "ZarnTorrent Linux"}}));
  EXPECT_FALSE(sent.headers.contains("authorization"));
  EXPECT_FALSE(sent.headers.contains("x-brimly-app"));

  gateway.answer("POST /v1/device/code", 401, "no");
  // A 401 is a plain server error here, not unauthorized as in the bearer calls, since no token
  // was sent that could have been refused.
  EXPECT_EQ(creditsErrorOf([&] { runAwaitable(manager->startDeviceSignIn("A")); }), ZarnCreditsError::Kind::serverError);
  // A successful status with fields missing is reported as a decoding error.
  gateway.answer("POST /v1/device/code", 200, R"({"device_code":"D"})");
  EXPECT_THROW(runAwaitable(manager->startDeviceSignIn("A")), JSONDecodeError);

  struct PollCase {
    int status;
    const char* body;
    std::optional<ZarnDevicePollResult> result;  // none: serverError
  };
  // The "error" text decides the result, compared with its case, so "SLOW_DOWN" is not recognised.
  // Both expired_token and invalid_grant mean expired. An empty access token is an error even with
  // status 200. The approved case stands last because it stores a token that is read after the
  // loop.
  const PollCase polls[] = {
      {400, R"({"error":"authorization_pending"})", ZarnDevicePollResult::pending()},
      {400, R"({"error":"slow_down"})", ZarnDevicePollResult::slowDown()},
      {403, R"({"error":"access_denied"})", ZarnDevicePollResult::denied()},
      {400, R"({"error":"expired_token"})", ZarnDevicePollResult::expired()},
      {400, R"({"error":"invalid_grant"})", ZarnDevicePollResult::expired()},
      {400, R"({"error":"SLOW_DOWN"})", std::nullopt},
      {200, R"({"access_token":""})", std::nullopt},
      {401, R"({"error":7})", std::nullopt},
      {500, "oops", std::nullopt},
      {200, R"({"access_token":" tok-1 "})", ZarnDevicePollResult::approved(" tok-1 ")},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.body);
    gateway.answer("POST /v1/device/token", p.status, p.body);
    if (p.result) {
      EXPECT_EQ(runAwaitable(manager->pollDeviceSignIn("D")), *p.result);
    } else {
      try {
        runAwaitable(manager->pollDeviceSignIn("D"));
        ADD_FAILURE();
      } catch (const ZarnCreditsError& e) {
        EXPECT_EQ(e.kind(), ZarnCreditsError::Kind::serverError);
        EXPECT_EQ(e.status(), p.status);
        // The detail is the raw reply body, so even a JSON answer with an unknown error code
        // reaches the caller unchanged.
        EXPECT_EQ(e.detail(), p.body);
      }
    }
  }
  EXPECT_EQ(parseJSON(gateway.requests().back().body), (Json{{"device_code", "D"}}));
  EXPECT_EQ(manager->savedTokenNow(), "tok-1");  // saved trimmed, returned as sent
}

// A refused code must leave no token behind, which is checked before the successful exchange. On
// success the token is returned with its spaces, " t2 ", and saved as "t2".
TEST_F(CreditsManagerTest, RedeemConnectCode) {
  gateway.answer("POST /v1/connect/token", 400, "expired code");
  try {
    runAwaitable(manager->redeemConnectCode("c", "v"));
    ADD_FAILURE();
  } catch (const ZarnCreditsError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.detail(), "expired code");
  }
  EXPECT_EQ(manager->savedTokenNow(), std::nullopt);
  gateway.answer("POST /v1/connect/token", 200, R"({"access_token":" t2 "})");
  EXPECT_EQ(runAwaitable(manager->redeemConnectCode("c", "v")), " t2 ");
  EXPECT_EQ(parseJSON(gateway.requests().back().body), (Json{{"code", "c"}, {"code_verifier", "v"}}));
  EXPECT_EQ(manager->savedTokenNow(), "t2");
}

}  // namespace
}  // namespace zarn
