// The credits tool against the in-process gateway: one JSON line per result, exit 1 on failure.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::FakeCreditsGateway;

class CreditsToolTest : public testing::Test {
 protected:
  test::TempHome home;
  test::TempDir accounts;
  FakeCreditsGateway gateway;
  // No session bus: the keyring is absent and the token stays in the tool's memory, so
  // every run that needs one passes it along by the account file another app wrote.
  test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-bus"};

  test::ProgramResult tool(std::vector<std::string> words) {
    std::vector<std::string> argv{ZARN_CREDITS_TOOL, "--gateway", gateway.baseURL(), "--account-dir",
                                  accounts.path().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::runProgram(argv, 120s);
  }
  void seedToken() {
    std::ofstream(accounts / "account.json") << R"({"account-token )" << gateway.baseURL() << R"(":"file-token"})";
  }
  static std::vector<Json> lines(const std::string& output) {
    std::vector<Json> out;
    for (auto line : splitLines(output))
      if (!line.empty()) out.push_back(parseJSON(line));
    return out;
  }
};

TEST_F(CreditsToolTest, Commands) {
  gateway.answer("GET /v1/me", 200, R"({"available_micros":5000})");
  gateway.answer("PUT /v1/app-budgets", 200, R"({"budget":{"app":"Tool","daily_limit_credits":4}})");
  gateway.answer("DELETE /v1/app-budgets/Tool", 204, "");
  gateway.answer("POST /v1/logout", 200, "");
  struct Case {
    std::vector<std::string> words;
    int exit;
    const char* key;
  };
  seedToken();
  const Case cases[] = {
      {{"profile"}, 0, "available_micros"},
      {{"budget", "save", "--app", "Tool", "--daily", "4"}, 0, "budget"},
      {{"budget", "delete", "--app", "Tool"}, 0, "deleted"},
      {{"token", "  "}, 1, "error"},
      {{"token", "pasted"}, 0, "saved"},
      {{"sign-out"}, 0, "signedOut"},
      {{"bogus"}, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    auto r = tool(c.words);
    EXPECT_EQ(r.exitCode, c.exit) << r.output << r.errors;
    if (!c.key) continue;
    auto out = lines(r.output);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].contains(c.key)) << r.output;
  }
  auto put = gateway.requests();
  EXPECT_TRUE(std::any_of(put.begin(), put.end(), [](auto& q) {
    return q.method == "PUT" && parseJSON(q.body)["daily_limit_credits"] == 4.0;
  }));
  // Signed out: the file's token went with it, and the next call fails.
  auto after = tool({"profile"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_TRUE(lines(after.output).at(0).contains("error"));
}

TEST_F(CreditsToolTest, BrowserSignInWithoutOpening) {
  if (!test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
  gateway.answer("POST /v1/connect/token", 200, R"({"access_token":"tool-token"})");
  std::vector<std::string> argv{ZARN_CREDITS_TOOL, "--gateway", gateway.baseURL(), "--account-dir",
                                accounts.path().string(), "--portal", gateway.baseURL(), "sign-in", "--browser",
                                "--no-open"};
  auto result = std::async(std::launch::async, [&] { return test::runProgram(argv, 120s); });
  // The connect link is printed first; the callback comes back by hand.
  std::string connect;
  for (int i = 0; i < 600 && connect.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (result.wait_for(0s) == std::future_status::ready) break;
    // The tool's output is only readable at its end: find the port from the listening sockets instead.
    auto ss = test::runProgram({"sh", "-c", "ss -ltnpH | grep credits-tool | grep -o '127.0.0.1:[0-9]*' | head -1"});
    connect = std::string(trimmedASCIIWhitespace(ss.output));
  }
  ASSERT_FALSE(connect.empty());
  test::runProgram({"curl", "-s", "--max-time", "20", "http://" + connect + "/?code=abc&state=wrong"});
  auto r = result.get();
  EXPECT_EQ(r.exitCode, 1);
  auto out = lines(r.output);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0]["connectURL"].get<std::string>().starts_with(gateway.baseURL() + "/baglan?"));
  EXPECT_EQ(out[1]["error"], "OAuth state mismatch during loopback sign-in.");
}

}  // namespace
}  // namespace zarn
