/*
 * Drives the chat client against loopback servers whose scenario is picked by the first part of
 * the endpoint path. Each fixture client gets a link with fixed token, gateway and app header
 * hooks, and its balance notices are gathered under a mutex. The tests follow a call through its
 * stages: refusal before sending, the request itself, one-shot and streamed answers, failed
 * replies, and the balance report at the end. The later tests need no server and check the
 * parsers, default settings and user-facing messages directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnKit/AI/AITestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Kind = ZarnAIClientError::Kind;

// A free function with a by-value parameter keeps the token in the coroutine frame. A capturing
// lambda that was itself a coroutine would read its captures from the lambda object, which may be
// gone by then.
Task<std::optional<std::string>> giveToken(std::optional<std::string> token) { co_return token; }
Task<void> recordBalance(std::vector<ZarnAIBillingBalance>* out, std::mutex* mutex, ZarnAIBillingBalance balance) {
  // The lock is held across no suspension point, so it is taken and released on the same thread.
  std::lock_guard lock(*mutex);
  out->push_back(balance);
  co_return;
}

class ZarnAIClientTest : public ::testing::Test {
 protected:
  // Creates a fresh client per call, so a test can choose the saved token each time. Because the
  // gateway hook returns the test server's base, scenarios on that server share the gateway's
  // origin and may receive the token.
  ZarnAIClient client(std::optional<std::string> savedToken = std::nullopt) {
    auto link = std::make_shared<ZarnAIAccountLink>();
    link->savedToken = [savedToken] { return giveToken(savedToken); };
    link->gatewayURL = [base = servers_.base("")] { return base; };
    link->appHeader = [] { return std::string("Notes/2.1.0 Linux"); };
    // The callback captures the fixture, so a client made here must not outlive it.
    return ZarnAIClient(nullptr, link,
                        [this](ZarnAIBillingBalance b) { return recordBalance(&balances_, &balancesMutex_, b); });
  }
  // The scenario comes before the provider's real path, so the server can choose its reply while
  // the client still sees a normal endpoint.
  ZarnAIConfig config(ZarnAIProvider provider, const std::string& scenario) {
    static const std::map<ZarnAIProvider::Case, std::string> paths{
        {ZarnAIProvider::ollamaLocal, "/api/chat"},
        {ZarnAIProvider::openAI, "/v1/chat/completions"},
        {ZarnAIProvider::halvornCredits, "/v1/ai/chat/completions"}};
    return ZarnAIConfig::make(provider, servers_.base(scenario) + paths.at(provider.value()), "model-x");
  }
  std::string complete(const ZarnAIConfig& c, std::optional<std::string> key, std::string system = "sys") {
    return test::runAwaitable(client().complete(std::move(system), "hello", c, std::move(key)));
  }
  // Collects the pieces in the order they arrive. The callback's true asks for more; a test that
  // wants to stop early passes its own callback instead.
  std::vector<std::string> stream(const ZarnAIConfig& c, std::optional<std::string> key,
                                  std::optional<std::string> savedToken = std::nullopt, std::string system = "sys") {
    std::vector<std::string> pieces;
    test::runAwaitable(client(savedToken).completeStreaming(std::move(system), "hello", c, std::move(key),
                                                            [&](std::string_view d) {
      pieces.emplace_back(d);
      return true;
    }));
    return pieces;
  }
  // Returns the client error that the call threw, or nothing if it finished. Exceptions of an
  // unrelated type pass through and fail the test instead of being taken for an expected refusal.
  template <typename Call>
  std::optional<ZarnAIClientError> errorOf(Call call) {
    try {
      call();
    } catch (const ZarnAIClientError& error) {
      return error;
    }
    return std::nullopt;
  }
  // Returns a copy made under the lock, so callers can compare it while no lock is held.
  std::vector<ZarnAIBillingBalance> balances() {
    std::lock_guard lock(balancesMutex_);
    return balances_;
  }

  test::AIServers servers_;
  std::mutex balancesMutex_;
  std::vector<ZarnAIBillingBalance> balances_;
};

TEST_F(ZarnAIClientTest, BuildsTheRequestOfEachProvider) {
  struct Case {
    const char* what;
    ZarnAIProvider provider;
    std::string scenario;
    std::optional<std::string> key;
    std::optional<std::string> savedToken;
    bool streaming;
    std::optional<std::string> authorization;
    std::optional<std::string> accept;
    std::optional<std::string> app;
    // Has three states: nothing means the key must be absent from the body, which differs from
    // being present with false.
    std::optional<bool> streamKey;
  };
  // Ollama's chat endpoint streams unless told otherwise, so its one-shot request says false
  // outright, while the OpenAI form just leaves the key out. A passed key is trimmed and wins over
  // the saved token; a blank one gives way to it. The saved token is sent as stored: " tok-4"
  // yields two spaces after "Bearer". The app header goes with gateway rows alone.
  const Case cases[] = {
      {"Ollama one-shot ignores a key", ZarnAIProvider::ollamaLocal, "ollama", "sk-ignored", std::nullopt, false,
       std::nullopt, std::nullopt, std::nullopt, false},
      {"Ollama streaming", ZarnAIProvider::ollamaLocal, "ollama", std::nullopt, std::nullopt, true, std::nullopt,
       std::nullopt, std::nullopt, true},
      {"OpenAI one-shot, key trimmed", ZarnAIProvider::openAI, "openai", "  sk-1 \n", std::nullopt, false,
       "Bearer sk-1", std::nullopt, std::nullopt, std::nullopt},
      {"OpenAI streaming", ZarnAIProvider::openAI, "openai", "sk-2", std::nullopt, true, "Bearer sk-2",
       "text/event-stream", std::nullopt, true},
      {"gateway with a passed key", ZarnAIProvider::halvornCredits, "gateway", "key-3", "saved", false, "Bearer key-3",
       std::nullopt, "Notes/2.1.0 Linux", std::nullopt},
      {"gateway with the saved token", ZarnAIProvider::halvornCredits, "gateway", "   ", " tok-4", true, "Bearer  tok-4",
       "text/event-stream", "Notes/2.1.0 Linux", true},
  };
  for (const auto& c : cases) {
    auto cfg = config(c.provider, c.scenario);
    // The server's log grows across rows, so the count taken here proves that the call sent
    // exactly one request and that the last entry belongs to this row.
    auto before = servers_.requests().size();
    if (c.streaming) {
      stream(cfg, c.key, c.savedToken, "");
    } else {
      test::runAwaitable(client(c.savedToken).complete("", "hello", cfg, c.key));
    }
    auto requests = servers_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.what;
    const Json& r = requests.back();
    EXPECT_EQ(r["method"], "POST") << c.what;
    // Searching from index 5 skips the colon of "http:" and finds the one before the port, so the
    // comparison holds just for endpoints on 127.0.0.1.
    EXPECT_EQ("http://127.0.0.1:" + cfg.endpointURL.substr(cfg.endpointURL.find(':', 5) + 1), cfg.endpointURL);
    const Json& headers = r["headers"];
    // Keeps a missing header apart from one with an empty value.
    auto header = [&](const char* name) -> std::optional<std::string> {
      if (!headers.contains(name)) return std::nullopt;
      return headers[name].get<std::string>();
    };
    EXPECT_EQ(header("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(header("Authorization"), c.authorization) << c.what;
    // Accept is judged solely as event stream or not, so a different value set by the HTTP layer
    // does not fail a one-shot row.
    EXPECT_EQ(header("Accept").value_or("") == "text/event-stream", c.accept.has_value()) << c.what;
    EXPECT_EQ(header("X-Brimly-App"), c.app) << c.what;
    const Json& body = r["body"];
    EXPECT_EQ(body["model"], "model-x") << c.what;
    // The system message is sent even when its text is empty, so the list always has two entries
    // here.
    EXPECT_EQ(body["messages"], (Json::array({Json{{"role", "system"}, {"content", ""}},
                                              Json{{"role", "user"}, {"content", "hello"}}})))
        << c.what;
    if (c.streamKey) {
      EXPECT_EQ(body["stream"], *c.streamKey) << c.what;
    } else {
      EXPECT_FALSE(body.contains("stream")) << c.what;
    }
  }
}

TEST_F(ZarnAIClientTest, RefusesBeforeSendingWithoutAUsableEndpointOrCredential) {
  // Same host and path form as the gateway but a free port, which is enough to make it another
  // origin.
  const auto otherOrigin = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/v1/ai/chat/completions";
  struct Case {
    const char* what;
    ZarnAIProvider provider;
    std::string endpoint;
    std::optional<std::string> key;
    std::optional<std::string> savedToken;
    Kind expected;
  };
  // A saved token does not stand in for the key of the OpenAI provider. Keys and tokens with
  // control characters are reported as missing, because a line break inside a header value would
  // begin a new header line.
  const Case cases[] = {
      {"empty endpoint, Ollama", ZarnAIProvider::ollamaLocal, "", std::nullopt, std::nullopt, Kind::invalidEndpoint},
      {"empty endpoint, OpenAI with key", ZarnAIProvider::openAI, "", "sk", std::nullopt, Kind::invalidEndpoint},
      {"empty endpoint, gateway", ZarnAIProvider::halvornCredits, "", std::nullopt, "tok", Kind::invalidEndpoint},
      {"endpoint with a space", ZarnAIProvider::openAI, "http://127.0.0.1/ v1", "sk", std::nullopt,
       Kind::invalidEndpoint},
      {"OpenAI with a blank key", ZarnAIProvider::openAI, "openai", "   ", std::nullopt, Kind::missingAPIKey},
      {"OpenAI without key", ZarnAIProvider::openAI, "openai", std::nullopt, "tok", Kind::missingAPIKey},
      {"gateway, blank key, no token", ZarnAIProvider::halvornCredits, "gateway", "   ", std::nullopt,
       Kind::missingAPIKey},
      {"gateway, empty token", ZarnAIProvider::halvornCredits, "gateway", std::nullopt, "", Kind::missingAPIKey},
      {"saved token to another origin", ZarnAIProvider::halvornCredits, otherOrigin, std::nullopt, "tok",
       Kind::missingAPIKey},
      {"key with a control character", ZarnAIProvider::openAI, "openai", "sk-\x01x", std::nullopt,
       Kind::missingAPIKey},
      {"token with a line break", ZarnAIProvider::halvornCredits, "gateway", std::nullopt, "tok\r\nX-Evil: 1",
       Kind::missingAPIKey},
  };
  for (const auto& c : cases) {
    // An empty endpoint or one starting with "http" is taken literally; other entries name a
    // scenario on the test server.
    auto cfg = c.endpoint.starts_with("http") || c.endpoint.empty() ? ZarnAIConfig::make(c.provider, c.endpoint)
                                                                     : config(c.provider, c.endpoint);
    // Both entry points have to refuse in the same way, so each row runs twice.
    for (bool streaming : {false, true}) {
      auto error = errorOf([&] {
        if (streaming) {
          test::runAwaitable(client(c.savedToken).completeStreaming("s", "u", cfg, c.key, [](std::string_view) {
            return true;
          }));
        } else {
          test::runAwaitable(client(c.savedToken).complete("s", "u", cfg, c.key));
        }
      });
      ASSERT_TRUE(error) << c.what;
      EXPECT_EQ(error->kind(), c.expected) << c.what;
    }
  }
  // None of the 22 attempts, eleven rows times two, got as far as the server.
  EXPECT_TRUE(servers_.requests().empty());
}

TEST_F(ZarnAIClientTest, OneShotAnswersAreReadInEachForm) {
  struct Case {
    const char* what;
    ZarnAIProvider provider;
    std::string scenario;
    std::optional<std::string> expected;  // nothing: emptyResponse
  };
  // An empty string is an answer as long as the content field is there; the error is for replies
  // in which no content is found. Content given as parts is joined with line feeds in a one-shot
  // answer.
  const Case cases[] = {
      {"first choice's content, trimmed", ZarnAIProvider::openAI, "openai", "hi"},
      {"content parts joined by line feeds", ZarnAIProvider::halvornCredits, "gateway-parts", "a\nb"},
      {"Ollama message", ZarnAIProvider::ollamaLocal, "ollama", "Hello there"},
      {"an empty content is an answer", ZarnAIProvider::ollamaLocal, "ollama-empty", ""},
      {"an empty object is none", ZarnAIProvider::openAI, "empty-object", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> answer;
    // The assignment is skipped when the call throws, so answer stays empty for the failing row.
    auto error = errorOf([&] { answer = complete(config(c.provider, c.scenario), "sk"); });
    EXPECT_EQ(answer, c.expected) << c.what;
    if (!c.expected) {
      ASSERT_TRUE(error) << c.what;
      EXPECT_EQ(error->kind(), Kind::emptyResponse) << c.what;
    }
  }
}

TEST_F(ZarnAIClientTest, FailedRepliesMapToErrors) {
  struct Case {
    std::string scenario;
    ZarnAIClientError oneShot;
    ZarnAIClientError streamed;
  };
  // Each "é" takes two bytes in UTF-8, so these 300 characters are 600 bytes, which shows that
  // error text is limited by characters and not by bytes.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }();
  // The opening of the JSON up to the value's quote is 13 characters, and 287 letters fill it up
  // to the limit of 300.
  const std::string bigStart = "{\"message\": \"" + std::string(300 - 13, 'a');
  // Status 402 splits into a budget error and a credit error depending on the body. For "401-big"
  // the two entry points differ: the one-shot call parses the whole body and cuts the message to
  // 300 letters, while the streamed call shows the start of the raw text.
  const Case cases[] = {
      {"402-budget", ZarnAIClientError::appBudgetExceeded("Notes", "Daily cap"),
       ZarnAIClientError::appBudgetExceeded("Notes", "Daily cap")},
      {"402-text", ZarnAIClientError::appBudgetExceeded(std::nullopt, std::nullopt),
       ZarnAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
      {"402-payment", ZarnAIClientError::insufficientCredits(std::nullopt),
       ZarnAIClientError::insufficientCredits(std::nullopt)},
      {"500-long", ZarnAIClientError::httpError(500, accents), ZarnAIClientError::httpError(500, accents)},
      {"503-empty", ZarnAIClientError::httpError(503, ""), ZarnAIClientError::httpError(503, "")},
      // Streamed, only the first 8192 bytes are read: no longer JSON, so the raw text.
      {"401-big", ZarnAIClientError::httpError(401, std::string(300, 'a')), ZarnAIClientError::httpError(401, bigStart)},
  };
  for (const auto& c : cases) {
    auto cfg = config(ZarnAIProvider::halvornCredits, c.scenario);
    auto oneShot = errorOf([&] { complete(cfg, "key"); });
    ASSERT_TRUE(oneShot) << c.scenario;
    EXPECT_EQ(*oneShot, c.oneShot) << c.scenario << ": " << oneShot->what();
    auto streamed = errorOf([&] { stream(cfg, "key"); });
    ASSERT_TRUE(streamed) << c.scenario;
    EXPECT_EQ(*streamed, c.streamed) << c.scenario << ": " << streamed->what();
  }
  // These rows use the provider that can report a balance, so an empty list shows that failed
  // replies report none.
  EXPECT_TRUE(balances().empty());
}

TEST_F(ZarnAIClientTest, StreamsEndAtTheirMarkersAndSkipWhatTheyCannotRead) {
  EXPECT_EQ(stream(config(ZarnAIProvider::openAI, "openai"), "sk"), (std::vector<std::string>{"Hel"}));
  EXPECT_EQ(stream(config(ZarnAIProvider::ollamaLocal, "ollama"), std::nullopt),
            (std::vector<std::string>{"Hel", "lo"}));
  // A line over 1 MiB is dropped like an unparsable one; the stream goes on.
  EXPECT_EQ(stream(config(ZarnAIProvider::openAI, "longline"), "sk"), (std::vector<std::string>{"ok"}));
  // Neither provider used above reports balances, so the list stays empty.
  EXPECT_TRUE(balances().empty());
}

TEST_F(ZarnAIClientTest, GatewayBalanceComesFromTheBodyBeforeTheHeaders) {
  EXPECT_EQ(complete(config(ZarnAIProvider::halvornCredits, "gateway"), "key"), "ok");
  EXPECT_EQ(stream(config(ZarnAIProvider::halvornCredits, "gateway"), std::nullopt, "tok"),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(complete(config(ZarnAIProvider::halvornCredits, "gateway-inf"), "key"), "ok");
  // OpenAI-compatible answers carry no balance for the credits account.
  stream(config(ZarnAIProvider::openAI, "gateway"), "sk");
  // Four calls leave three entries, because the last one used the same scenario through the OpenAI
  // provider. The provider decides, not the content of the reply. Each pair is dollars, then
  // credits, and the streamed call adds one entry however many pieces it had.
  EXPECT_EQ(balances(), (std::vector<ZarnAIBillingBalance>{{2.5, 7.0}, {2.5, 7.0}, {9.5, 3.0}}));
}

TEST_F(ZarnAIClientTest, TheFirstPieceArrivesWhileTheServerHoldsTheRest) {
  std::vector<std::string> pieces;
  bool heldAtFirstPiece = false;
  test::runAwaitable(client().completeStreaming("s", "u", config(ZarnAIProvider::openAI, "hold"), "sk",
                                                [&](std::string_view d) {
                                                  // On the first piece the callback waits until the
                                                  // server reports that it is holding the rest, then
                                                  // lets it continue. A client that buffered the whole
                                                  // answer would not get here, since the release comes
                                                  // from this callback.
                                                  if (pieces.empty()) {
                                                    heldAtFirstPiece = servers_.waitForEvent("held", "hold");
                                                    servers_.release();
                                                  }
                                                  pieces.emplace_back(d);
                                                  return true;
                                                }));
  EXPECT_TRUE(heldAtFirstPiece);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
}

TEST_F(ZarnAIClientTest, AConsumerThatStopsClosesTheConnectionWithoutABalanceNotice) {
  int pieces = 0;
  test::runAwaitable(client().completeStreaming("s", "u", config(ZarnAIProvider::halvornCredits, "endless"), "key",
                                                [&](std::string_view) {
                                                  ++pieces;
                                                  // Returns true for the first two pieces and false
                                                  // for the third, after which no more may be
                                                  // delivered.
                                                  return pieces < 3;
                                                }));
  EXPECT_EQ(pieces, 3);
  // The scenario's answer does not end by itself, so the disconnect comes from the client giving
  // up the stream.
  EXPECT_TRUE(servers_.waitForEvent("disconnected", "endless"));
  // The provider is the gateway, which could report a balance, but a stream the consumer stopped
  // gives no notice.
  EXPECT_TRUE(balances().empty());
}

TEST_F(ZarnAIClientTest, AnOversizedAnswerFailsAtTheCap) {
  // The size limit belongs to the HTTP layer and surfaces as its own error type, so errorOf is not
  // used here.
  try {
    complete(config(ZarnAIProvider::openAI, "huge"), "sk");
    ADD_FAILURE() << "a 2 GiB answer was taken";
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.kind(), HTTPError::Kind::bodyTooLarge);
  }
  // A disconnect seen by the server shows that the transfer was broken off rather than read to its
  // end and then rejected.
  EXPECT_TRUE(servers_.waitForEvent("disconnected", "huge"));
}

TEST_F(ZarnAIClientTest, BalancesGoToTheAccountSinkOnItsDispatcherWithoutACallback) {
  auto link = std::make_shared<ZarnAIAccountLink>();
  std::vector<ZarnAIBillingBalance> applied;
  std::atomic<int> dispatched{0};
  // With no balance callback given to the client, the link's own sink receives the balance, by way
  // of the link's dispatcher.
  link->applyLiveBalance = [&](std::optional<double> usd, std::optional<double> credits) {
    applied.push_back({usd, credits});
  };
  link->balanceDispatcher = [&](std::function<void()> work) {
    ++dispatched;
    // Running the work on another thread and joining at once mimics a foreign dispatcher, yet lets
    // the test read applied without a lock.
    std::thread(std::move(work)).join();
  };
  ZarnAIClient plain(nullptr, link);
  EXPECT_EQ(test::runAwaitable(plain.complete("s", "u", config(ZarnAIProvider::halvornCredits, "gateway"), "key")), "ok");
  // The count is already 1 when complete returns, so the balance is handed over before the answer
  // reaches the caller.
  EXPECT_EQ(dispatched.load(), 1);
  EXPECT_EQ(applied, (std::vector<ZarnAIBillingBalance>{{2.5, 7.0}}));
}

TEST(ZarnAIClientParsing, HTTPErrorsBillingAndNumbers) {
  // The type or code may sit inside "error" or at the top level, and separates the two meanings of
  // 402. A blank app name is kept here and dealt with when the message is worded. With no message,
  // the code becomes the text; a body that is not JSON is used raw, with its outer whitespace
  // removed; invalid UTF-8 gives an empty text.
  EXPECT_EQ(ZarnAIClient::parseHTTPError(402, R"({"error":{"type":"app_budget_exceeded","app":"  "}})"),
            ZarnAIClientError::appBudgetExceeded("  ", std::nullopt));
  EXPECT_EQ(ZarnAIClient::parseHTTPError(402, R"({"code":"other","message":"Top up"})"),
            ZarnAIClientError::insufficientCredits("Top up"));
  EXPECT_EQ(ZarnAIClient::parseHTTPError(429, R"({"error":{"code":"rate_limited"}})"),
            ZarnAIClientError::httpError(429, "rate_limited"));
  EXPECT_EQ(ZarnAIClient::parseHTTPError(500, " \n<html>down</html>\n"), ZarnAIClientError::httpError(500, "<html>down</html>"));
  EXPECT_EQ(ZarnAIClient::parseHTTPError(500, "\xff\xfe"), ZarnAIClientError::httpError(500, ""));
  // Cut by user-perceived characters: a flag emoji is one.
  std::string flags;
  // One flag is two code points of four bytes each, so 8 bytes. Of 301 flags the first 300 remain,
  // 2400 bytes; a cut by code points would have kept just 150.
  for (int i = 0; i < 301; ++i) flags += "\xF0\x9F\x87\xB9\xF0\x9F\x87\xB7";
  EXPECT_EQ(ZarnAIClient::parseHTTPError(500, flags).message(), flags.substr(0, 300 * 8));

  struct BalanceCase {
    const char* body;
    HTTPHeaders headers;
    ZarnAIBillingBalance expected;
  };
  // Dollars and credits are settled separately, the body first and the header where the body has
  // no usable number. A dollar amount outranks micros, and 2500000 micros make 2.5. In the second
  // row "inf" is not finite, so the header's 4.25 is used. Numbers may be written as strings, but
  // true is not a number, and header names match in any letter case.
  const BalanceCase cases[] = {
      {R"({"halvorn_billing":{"available_micros":"2500000"}})", {{"x-brimly-credits-available", " 7 "}}, {2.5, 7.0}},
      {R"({"halvorn_billing":{"available_usd":"inf"}})", {{"X-Brimly-Available-Usd", "4.25"}}, {4.25, std::nullopt}},
      {R"({"halvorn_billing":{"available_usd":1,"available_micros":9,"credits_available":"1e3"}})",
       {{"X-Brimly-Available-Usd", "8"}, {"X-Brimly-Credits-Available", "2"}},
       {1.0, 1000.0}},
      {R"({"halvorn_billing":"nope"})", {{"X-Brimly-Credits-Available", "nan"}}, {}},
      {R"({"halvorn_billing":{"available_usd":true,"credits_available":"+5"}})", {}, {std::nullopt, 5.0}},
  };
  for (const auto& c : cases) {
    Json body = parseJSON(c.body);
    EXPECT_EQ(ZarnAIClient::extractBillingBalance(&c.headers, &body), c.expected) << c.body;
  }
  // The whole text must be one finite decimal number. That excludes forms that strtod would accept
  // at least in part, such as "0x10" or "1 2", and "1e999", which overflows a double.
  for (const char* bad : {"", " ", "1,5", "0x10", "+-1", "--1", "1e999", "abc", "1 2"}) {
    EXPECT_EQ(ZarnAIClient::parseFiniteDouble(std::string_view(bad)), std::nullopt) << bad;
  }
  // Whitespace around the number is dropped first, which is why header values such as " 7 " are
  // usable.
  EXPECT_EQ(ZarnAIClient::parseFiniteDouble(std::string_view(" -2.5\n")), -2.5);
}

TEST(ZarnAIClientParsing, StreamLinesPerProvider) {
  using LineKind = ZarnAIStreamLine::Kind;
  struct Case {
    ZarnAIProvider provider;
    std::string line;
    LineKind kind;
    std::optional<std::string> delta;
  };
  // A payload need not carry text, so kind and delta are checked apart. OpenAI lines may come with
  // or without the "data:" prefix. Text is looked for in the delta, then the message, then "text",
  // but a delta whose parts hold no text does not fall through to "text". Parts are joined without
  // a separator here. An Ollama line can end the stream and still bring a last piece, and "done"
  // has to be a real boolean.
  const Case cases[] = {
      {ZarnAIProvider::openAI, ": comment", LineKind::skip, std::nullopt},
      {ZarnAIProvider::openAI, "event: message", LineKind::skip, std::nullopt},
      {ZarnAIProvider::openAI, "retry: 5", LineKind::skip, std::nullopt},
      {ZarnAIProvider::openAI, "data:  [DONE] ", LineKind::end, std::nullopt},
      {ZarnAIProvider::openAI, R"({"choices":[{"delta":{"content":"x"}}]})", LineKind::payload, "x"},
      {ZarnAIProvider::openAI, R"(data:{"choices":[{"delta":{"content":[{"text":"a"},{"text":"b"}]}}]})",
       LineKind::payload, "ab"},
      {ZarnAIProvider::openAI, R"(data: {"choices":[{"delta":{"content":[{"x":1}]},"text":"t"}]})", LineKind::payload,
       std::nullopt},
      {ZarnAIProvider::openAI, R"(data: {"choices":[{"message":{"content":"m"}}]})", LineKind::payload, "m"},
      {ZarnAIProvider::openAI, R"(data: {"choices":[{"text":"t"}]})", LineKind::payload, "t"},
      {ZarnAIProvider::openAI, R"(data: {"choices":[{"delta":{"content":""}}]})", LineKind::payload, std::nullopt},
      {ZarnAIProvider::openAI, R"(data: {"choices":[]})", LineKind::payload, std::nullopt},
      {ZarnAIProvider::openAI, "data: {broken", LineKind::skip, std::nullopt},
      {ZarnAIProvider::openAI, "garbage", LineKind::skip, std::nullopt},
      {ZarnAIProvider::ollamaLocal, R"({"message":{"content":"x"},"done":false})", LineKind::payload, "x"},
      {ZarnAIProvider::ollamaLocal, R"({"response":"r","done":true})", LineKind::end, "r"},
      {ZarnAIProvider::ollamaLocal, R"({"done":"true"})", LineKind::payload, std::nullopt},
      {ZarnAIProvider::ollamaLocal, "data: [DONE]", LineKind::skip, std::nullopt},
      {ZarnAIProvider::ollamaLocal, "  \r", LineKind::skip, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = ZarnAIClient::parseStreamLine(c.provider, c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.delta, c.delta) << c.line;
  }
  // The same line is parsed for two providers: the gateway yields 3 credits and no dollar amount,
  // the other yields no balance at all.
  auto billed = ZarnAIClient::parseStreamLine(ZarnAIProvider::halvornCredits,
                                              R"(data: {"halvorn_billing":{"credits_available":3}})");
  EXPECT_EQ(billed.balance, (ZarnAIBillingBalance{std::nullopt, 3.0}));
  EXPECT_FALSE(ZarnAIClient::parseStreamLine(ZarnAIProvider::openAI,
                                             R"(data: {"halvorn_billing":{"credits_available":3}})")
                   .balance.any());
}

TEST(ZarnAIProviderTexts, ConfigurationAndErrorTexts) {
  auto ollama = ZarnAIConfig::make(ZarnAIProvider::ollamaLocal);
  EXPECT_EQ(ollama, (ZarnAIConfig{ZarnAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "llama3.2"}));
  // An empty endpoint passed on purpose is kept, not replaced by the default, so a later call can
  // refuse it as invalid.
  EXPECT_EQ(ZarnAIConfig::make(ZarnAIProvider::openAI, "").endpointURL, "");
  EXPECT_EQ(ZarnAIConfig::make(ZarnAIProvider::openAI).model, "gpt-4o-mini");
  {
    // The inner braces limit the override to this one check. Outer spaces and the trailing slash
    // are removed before the path is added, which avoids a double slash.
    test::ScopedEnv env("HALVORN_API_URL", " https://gw.example.invalid/ ");
    EXPECT_EQ(ZarnAIProvider(ZarnAIProvider::halvornCredits).defaultEndpoint(),
              "https://gw.example.invalid/v1/ai/chat/completions");
  }
  EXPECT_EQ(parseJSON(R"({"provider":"halvornCredits","endpointURL":"u","model":"m"})").get<ZarnAIConfig>(),
            (ZarnAIConfig{ZarnAIProvider::halvornCredits, "u", "m"}));
  // Stored provider names are case-sensitive, so "openai" fails where "openAI" is accepted. A
  // missing or mistyped endpoint is an error too and does not fall back to a default.
  for (const char* bad : {R"({"provider":"openai","endpointURL":"u","model":"m"})", R"({"provider":"openAI","model":"m"})",
                          R"({"provider":"openAI","endpointURL":1,"model":"m"})"}) {
    EXPECT_THROW(parseJSON(bad).get<ZarnAIConfig>(), JSONDecodeError) << bad;
  }
  EXPECT_EQ(ZarnAIProvider::fromRawValue("OpenAI"), std::nullopt);
  EXPECT_EQ(ZarnAIProvider(ZarnAIProvider::ollamaLocal).displayName(ZarnLanguage::tr), "Yerel Ollama (%100 Çevrimdışı)");
  EXPECT_EQ(ZarnAIProvider(ZarnAIProvider::halvornCredits).displayName(ZarnLanguage::en), "Halvorn Credits (account.halvorn.com)");

  struct Case {
    ZarnAIClientError error;
    ZarnLanguage language;
    std::string expected;
  };
  // Holds the part of the English text that follows the app's name, so the rows show just what
  // varies.
  const std::string budgetTail = " reached its Halvorn credit spending limit. Increase or remove the limit from the "
                                 "Credits menu or account.halvorn.com/en/usage, or switch to your own API key / local Ollama.";
  // A blank app name turns into "This app", and a blank detail is dropped along with its
  // parentheses. Names and details are trimmed before use, " low " becoming "(low)". HTTP errors
  // are worded the same in the languages tried, and their text keeps its spaces, hence the double
  // space in "HTTP 418:  teapot ".
  const Case cases[] = {
      {ZarnAIClientError::appBudgetExceeded("   ", "Daily cap"), ZarnLanguage::en,
       "This app" + budgetTail + " (Daily cap)"},
      {ZarnAIClientError::appBudgetExceeded(" Notes ", std::nullopt), ZarnLanguage::en, "Notes" + budgetTail},
      {ZarnAIClientError::appBudgetExceeded("Notes", " "), ZarnLanguage::tr,
       "Notes için belirlediğiniz Halvorn kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi menüsünden veya "
       "account.halvorn.com/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel Ollama'ya "
       "geçebilirsiniz."},
      {ZarnAIClientError::insufficientCredits("   "), ZarnLanguage::en,
       "Insufficient Halvorn Credits. Top up at account.halvorn.com/en/credits or switch to your own API key / local Ollama."},
      {ZarnAIClientError::insufficientCredits(" low "), ZarnLanguage::tr,
       "Halvorn Krediniz yetersiz. account.halvorn.com/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel "
       "Ollama'ya geçebilirsiniz. (low)"},
      {ZarnAIClientError::httpError(418, "teapot"), ZarnLanguage::tr, "HTTP 418: teapot"},
      {ZarnAIClientError::httpError(418, " teapot "), ZarnLanguage::ja, "HTTP 418:  teapot "},
      {ZarnAIClientError::invalidEndpoint(), ZarnLanguage::tr, "Geçersiz AI uç noktası adresi."},
      {ZarnAIClientError::missingAPIKey(), ZarnLanguage::en,
       "API key or Halvorn credit token is required for this provider."},
      {ZarnAIClientError::emptyResponse(), ZarnLanguage::tr, "Sağlayıcı boş yanıt döndürdü."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(c.language), c.expected);
}

}  // namespace
}  // namespace zarn
