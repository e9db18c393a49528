/*
 * Runs the agent loop and single turns over HTTP against a scripted server that hands out queued
 * replies. A test queues the replies first, runs the engine to its end and then inspects the
 * answer or error, the reported steps and the request bodies the server recorded. The request
 * bodies matter most, since they show what the model is told after a tool has run. Tests that loop
 * over a table create a server per row, so that leftover replies and request counts do not leak
 * into the next row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "tests/ZarnKit/AI/Agent/ScriptedChatServer.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::ScriptedChatServer;

// Uses the current language at the time of the call, so the expectation holds on a machine set to
// either language.
std::string stepLimitText() {
  return zarnText("Reached maximum tool steps for this turn. Ask a follow-up to continue.",
                  "Bu tur için maksimum araç adımına ulaşıldı. Devam etmek için yeni bir talimat verebilirsiniz.",
                  ZarnLanguage::current());
}

// Repeats a whole piece, which the fill constructor of std::string cannot do for characters of
// more than one byte.
std::string repeatedPiece(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

ZarnAgentChatMessage transcriptMessage(ZarnAgentChatMessage::Role role, std::string text, bool isError = false) {
  return ZarnAgentChatMessage{makeUUID(), role, std::move(text), {}, isError, std::chrono::system_clock::now()};
}

// The loop against the scripted server, with tools whose results the test sets.
class AgentLoopTest : public ::testing::Test {
 protected:
  // What one run left behind. Either answer or error is set, while steps and executed are filled
  // as the loop goes and so keep their entries when it ends in an error.
  struct Run {
    std::optional<std::string> answer;
    std::exception_ptr error;
    std::vector<ZarnAgentStepRecord> steps;
    std::vector<ZarnAgentToolCall> executed;
  };

  // Also used to build the expected "tools" entry of a request, so a change here moves both sides
  // together.
  ZarnAgentToolDefinition echoTool() {
    return {"echo", "Gives back its text.", {{"type", AnySendableValue::string("object")}}};
  }

  // Runs the loop; `result` answers each call (default: ok, the "text" argument).
  Run run(ZarnAIConfig config, std::vector<ZarnAgentChatMessage> history = {}, int maxSteps = 5,
          std::function<ZarnAgentToolResult(const ZarnAgentToolCall&)> result = nullptr,
          std::optional<std::string> key = "sk-test") {
    // The callbacks share ownership of the record and the mutex, so copies of them held by the
    // engine stay valid however long they live.
    auto out = std::make_shared<Run>();
    auto mutex = std::make_shared<std::mutex>();
    auto onStep = [out, mutex](ZarnAgentStepRecord step) -> Task<void> {
      std::lock_guard lock(*mutex);
      out->steps.push_back(std::move(step));
      co_return;
    };
    auto execute = [out, mutex, result](ZarnAgentToolCall call) -> Task<ZarnAgentToolResult> {
      // There must be no co_await while this lock is held: a coroutine may resume on another
      // thread, and a std::mutex has to be unlocked by the thread that locked it.
      std::lock_guard lock(*mutex);
      out->executed.push_back(call);
      if (result) co_return result(call);
      // A call without "text" gives empty output instead of throwing out of at().
      auto text = call.arguments.count("text") ? call.arguments.at("text").stringValue().value_or("") : "";
      // The last field is the hand-over flag; false lets the loop go on and ask the model again.
      co_return ZarnAgentToolResult{true, text, false};
    };
    ZarnAgentChatEngine engine(nullptr, account_);
    try {
      out->answer =
          test::runAwaitable(engine.runAgentLoop("You are a test agent.", std::move(history), "Do it.", {echoTool()},
                                                 std::move(config), std::move(key), maxSteps, onStep, execute));
    } catch (...) {
      // Kept rather than rethrown, so a test can still look at the steps recorded before the
      // failure.
      out->error = std::current_exception();
    }
    return *out;
  }
  ZarnAIConfig openAI() { return ZarnAIConfig::make(ZarnAIProvider::openAI, server_.endpoint(), "gpt-test"); }
  ZarnAIConfig ollama() {
    return ZarnAIConfig::make(ZarnAIProvider::ollamaLocal, server_.endpoint("/api/chat"), "llama-test");
  }

  ScriptedChatServer server_;
  // No callbacks are set on this link, so a key has to come from the run's own argument; the
  // gateway test builds a link of its own.
  std::shared_ptr<ZarnAIAccountLink> account_ = std::make_shared<ZarnAIAccountLink>();
};

TEST_F(AgentLoopTest, TwoStepsWithNativeCallsFeedToolEntriesBack) {
  // Two replies with a tool call and one with plain text make three requests; the plain text is
  // what ends the loop, well before the default limit of 5.
  server_.reply(ScriptedChatServer::toolCallsReply({{"echo", Json{{"text", "one"}}}}));
  server_.reply(ScriptedChatServer::toolCallsReply({{"echo", Json{{"text", "two"}}}}, "thinking"));
  server_.reply(ScriptedChatServer::textReply("  All done.\n"));
  auto result = run(openAI());
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.answer, "All done.");
  ASSERT_EQ(result.steps.size(), 2u);
  EXPECT_EQ(result.steps[0].toolName, "echo");
  EXPECT_EQ(result.steps[0].summary, "echo(text=one)");
  EXPECT_TRUE(result.steps[1].ok);

  auto bodies = server_.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["model"], "gpt-test");
  EXPECT_EQ(bodies[0]["stream"], false);
  EXPECT_EQ(bodies[0]["tool_choice"], "auto");
  EXPECT_EQ(bodies[0]["tools"], Json::array({echoTool().toOpenAIDictionary()}));
  EXPECT_EQ(bodies[0]["messages"], Json::array({Json{{"role", "system"}, {"content", "You are a test agent."}},
                                                Json{{"role", "user"}, {"content", "Do it."}}}));
  const auto& second = bodies[1]["messages"];
  // Each step adds two entries, the assistant's reply and the tool's result, so the requests carry
  // 2, 4 and then 6 messages.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2]["role"], "assistant");
  EXPECT_FALSE(second[2].contains("content"));  // the reply had no text
  EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_1");
  // The tool_call_id must repeat the id in the assistant entry just before it; that is how the
  // model matches a result to its call.
  EXPECT_EQ(second[3], (Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"name", "echo"}, {"content", "one"}}));
  const auto& third = bodies[2]["messages"];
  ASSERT_EQ(third.size(), 6u);
  // Index 4 is the second assistant entry: text sent along with a tool call is kept in the
  // conversation.
  EXPECT_EQ(third[4]["content"], "thinking");
  EXPECT_EQ(third[5]["content"], "two");
  const auto requests = server_.requests();
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-test");
}

TEST_F(AgentLoopTest, AFencedJSONCallIsFedBackAsAUserEntry) {
  const std::string reply = "I will echo.\n```json\n{\"tool\": \" echo \", \"arguments\": {\"text\": \"hi\"}}\n```";
  server_.reply(ScriptedChatServer::textReply(reply));
  // A final reply of blanks is trimmed to nothing, and the answer falls back to the localized
  // "Done." text.
  server_.reply(ScriptedChatServer::textReply("   "));
  auto result = run(openAI());
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.answer, zarnText("Done.", "Tamamlandı.", ZarnLanguage::current()));
  ASSERT_EQ(result.executed.size(), 1u);
  EXPECT_EQ(result.executed[0].name, "echo");
  // System, user, assistant and the tool result. The reply held no native call and so no id to
  // refer to, which is why the result travels as a user entry naming the tool, while the
  // assistant's text goes back whole with its fence.
  auto messages = server_.bodies()[1]["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", reply}}));
  EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "[Tool result for echo]:\nhi"}}));
}

TEST_F(AgentLoopTest, StepLimitsAndHandOvers) {
  struct Case {
    const char* what;
    int maxSteps;
    std::vector<bool> handOver;  // per call of the one reply
    std::size_t replies;         // tool-call replies queued
    std::string expected;        // "" for the limit text
    std::size_t requests;
  };
  // Longer than the 6000 characters at which output for the model is cut, so the hand-over row
  // shows that an answer given by a tool is not shortened.
  const std::string first(7000, 'a');
  const std::string second = "second hands over";
  // The limit is held between 1 and 14 and counts replies, not calls: with a limit of 1, both
  // calls of the one reply still run. When several calls hand over, the last one's output is the
  // answer.
  const Case cases[] = {
      {"limit 1 with two calls runs both", 1, {false, false}, 1, "", 1},
      {"0 counts as 1", 0, {false}, 3, "", 1},
      {"100 counts as 14", 100, {false}, 20, "", 14},
      {"the first hands over, whole", 5, {true, false}, 1, first, 1},
      {"both hand over: the second", 5, {true, true}, 1, second, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChatServer server;
    std::vector<std::pair<std::string, Json>> calls;
    // The text argument carries the call's index, which execute below turns back into a number to
    // pick the output and the hand-over flag.
    for (std::size_t i = 0; i < c.handOver.size(); ++i) calls.emplace_back("echo", Json{{"text", std::to_string(i)}});
    // The limit rows queue more replies than may be used, 3 for one request and 20 for fourteen,
    // so the loop has to stop by its limit and not because the server ran dry.
    for (std::size_t i = 0; i < c.replies; ++i) server.reply(ScriptedChatServer::toolCallsReply(calls));
    ZarnAgentChatEngine engine(nullptr, account_);
    std::vector<ZarnAgentStepRecord> steps;
    auto execute = [&](ZarnAgentToolCall call) -> Task<ZarnAgentToolResult> {
      const auto index = std::stoul(call.arguments.at("text").stringValue().value());
      co_return ZarnAgentToolResult{true, index == 0 ? first : second, c.handOver[index]};
    };
    auto onStep = [&](ZarnAgentStepRecord step) -> Task<void> {
      steps.push_back(std::move(step));
      co_return;
    };
    auto answer = test::runAwaitable(engine.runAgentLoop(
        "s", {}, "u", {echoTool()}, ZarnAIConfig::make(ZarnAIProvider::openAI, server.endpoint(), "m"), "k", c.maxSteps,
        onStep, execute));
    EXPECT_EQ(answer, c.expected.empty() ? stepLimitText() : c.expected);
    EXPECT_EQ(server.requests().size(), c.requests);
    // A hand-over does not skip the remaining calls of its reply: one request with two calls gives
    // two steps even when the first hands over.
    EXPECT_EQ(steps.size(), c.requests * c.handOver.size());
  }
}

TEST_F(AgentLoopTest, ToolOutputIsCutAt6000Characters) {
  const std::string six = repeatedPiece("é", 6000);
  const std::string more = six + "z";
  struct Case {
    std::string output;
    std::string fedBack;
  };
  // The first row is 12000 bytes but exactly 6000 characters and passes uncut; one more character
  // brings the cut and the marker.
  const Case cases[] = {{six, six}, {more, six + "\n…[truncated]"}};
  for (const auto& c : cases) {
    ScriptedChatServer server;
    server.reply(ScriptedChatServer::toolCallsReply({{"echo", Json::object()}}));
    server.reply(ScriptedChatServer::textReply("ok"));
    ZarnAgentChatEngine engine(nullptr, account_);
    auto execute = [&](ZarnAgentToolCall) -> Task<ZarnAgentToolResult> {
      co_return ZarnAgentToolResult{true, c.output, false};
    };
    auto onStep = [](ZarnAgentStepRecord) -> Task<void> { co_return; };
    EXPECT_EQ(test::runAwaitable(engine.runAgentLoop("s", {}, "u", {echoTool()},
                                                     ZarnAIConfig::make(ZarnAIProvider::openAI, server.endpoint(), "m"),
                                                     "k", 3, onStep, execute)),
              "ok");
    // Index 3 is the tool entry, after the system, user and assistant entries.
    EXPECT_EQ(server.bodies()[1]["messages"][3]["content"], c.fedBack);
  }
}

TEST_F(AgentLoopTest, HistoryKeepsTheLastTenUsableMessagesCut) {
  const std::string thumbs = repeatedPiece("👍🏽", 3000);  // one character each, eight bytes
  std::vector<ZarnAgentChatMessage> history;
  // Even numbers are user messages and odd ones assistant messages, which the role check at the
  // end relies on.
  for (int i = 0; i < 12; ++i) {
    history.push_back(
        transcriptMessage(i % 2 ? ZarnAgentChatMessage::Role::assistant : ZarnAgentChatMessage::Role::user,
                          "message " + std::to_string(i)));
  }
  history[4].isError = true;
  history[6].text = " \n\t ";
  history[9].text = thumbs;
  server_.reply(ScriptedChatServer::textReply("fine"));
  auto result = run(openAI(), history);
  ASSERT_FALSE(result.error);
  auto messages = server_.bodies()[0]["messages"];
  std::vector<std::string> contents;
  for (const auto& m : messages) contents.push_back(m["content"].get<std::string>());
  // The window of ten is taken before unusable messages are dropped. Of 0 to 11 it keeps 2 to 11;
  // without the error at 4 and the blank at 6, eight remain, and 0 and 1 do not move up to fill
  // the gaps. Message 9 is cut to 2400 characters, written as 2400 * 8 because substr counts
  // bytes.
  const std::vector<std::string> expected{
      "You are a test agent.",    "message 2",  "message 3",  "message 5", "message 7", "message 8",
      thumbs.substr(0, 2400 * 8), "message 10", "message 11", "Do it."};
  EXPECT_EQ(contents, expected);
  // Index 0 is the system entry and index 1 is message 2, so this is message 3, an odd one.
  EXPECT_EQ(messages[2]["role"], "assistant");
}

TEST_F(AgentLoopTest, TheLocalServerIsAskedOnceMoreWithoutTools) {
  // Status 400 with a body that mentions tools, in any case, is what makes the engine repeat the
  // request without them.
  server_.replyText(400, R"({"error":"registry.ollama.ai/library/tiny does not support TOOLS"})");
  // The local chat shape: the message sits at the top level, with no "choices" list around it.
  server_.reply(Json{{"message", {{"role", "assistant"}, {"content", "plain answer"}}}, {"done", true}});
  auto result = run(ollama(), {}, 5, nullptr, "ignored-key");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.answer, "plain answer");
  auto bodies = server_.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[0].contains("tools"));
  // The local server gets the tool list but no tool_choice, unlike the OpenAI request in the first
  // test.
  EXPECT_FALSE(bodies[0].contains("tool_choice"));
  EXPECT_FALSE(bodies[1].contains("tools"));
  EXPECT_EQ(bodies[1]["messages"], bodies[0]["messages"]);
  // A key passed for the local provider is not sent.
  EXPECT_EQ(server_.requests()[0].headers.count("authorization"), 0u);
}

TEST_F(AgentLoopTest, RepliesAndFailuresOfAnExchange) {
  using Kind = ZarnAIClientError::Kind;
  struct Case {
    const char* what;
    ZarnAIProvider provider;
    // Status and body of the replies, handed out in this order.
    std::vector<std::pair<int, std::string>> replies;
    std::optional<std::string> answer;
    std::optional<ZarnAIClientError> error;
    std::size_t requests;
  };
  // A row expects either an answer or an error, never both. The first row queues a good second
  // reply that would give "x", so a wrong repeat shows up in the answer as well as in the request
  // count. In the second row the 503 of the repeat replaces the 400 that caused it. The later rows
  // cover the reply shapes: an empty "choices" falls through to "message", and content parts
  // without text are skipped when the rest are joined.
  const Case cases[] = {
      {"an OpenAI-compatible server is not asked again",
       ZarnAIProvider::openAI,
       {{400, "tools are not supported"}, {200, R"({"choices":[{"message":{"content":"x"}}]})"}},
       std::nullopt,
       ZarnAIClientError::httpError(400, "tools are not supported"),
       1},
      {"the repeat's failure is the exchange's",
       ZarnAIProvider::ollamaLocal,
       {{400, "no TOOL support"}, {503, ""}},
       std::nullopt,
       ZarnAIClientError::httpError(503, ""),
       2},
      {"402 is insufficient credits",
       ZarnAIProvider::openAI,
       {{402, R"({"error":"payment_required"})"}},
       std::nullopt,
       ZarnAIClientError::insufficientCredits(std::nullopt),
       1},
      {"empty choices, local chat shape",
       ZarnAIProvider::openAI,
       {{200, R"({"choices":[],"message":{"content":"local"}})"}},
       "local",
       std::nullopt,
       1},
      {"generate shape", ZarnAIProvider::ollamaLocal, {{200, R"({"response":" gen "})"}}, "gen", std::nullopt, 1},
      {"parts joined by a line feed",
       ZarnAIProvider::openAI,
       {{200, R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"x"},{"text":"b"}]}}]})"}},
       "a\nb",
       std::nullopt,
       1},
      {"JSON null", ZarnAIProvider::openAI, {{200, "null"}}, std::nullopt, ZarnAIClientError::emptyResponse(), 1},
      {"a list", ZarnAIProvider::openAI, {{200, "[1]"}}, std::nullopt, ZarnAIClientError::emptyResponse(), 1},
      {"no shape",
       ZarnAIProvider::openAI,
       {{200, R"({"other":1})"}},
       std::nullopt,
       ZarnAIClientError::emptyResponse(),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChatServer server;
    for (const auto& [status, body] : c.replies) server.replyText(status, body);
    ZarnAgentChatEngine engine(nullptr, account_);
    auto execute = [](ZarnAgentToolCall) -> Task<ZarnAgentToolResult> { co_return ZarnAgentToolResult{}; };
    auto onStep = [](ZarnAgentStepRecord) -> Task<void> { co_return; };
    const auto path = c.provider == ZarnAIProvider::ollamaLocal ? "/api/chat" : "/v1/chat/completions";
    std::optional<std::string> answer;
    std::optional<ZarnAIClientError> error;
    try {
      answer = test::runAwaitable(engine.runAgentLoop("s", {}, "u", {echoTool()},
                                                      ZarnAIConfig::make(c.provider, server.endpoint(path), "m"), "k",
                                                      3, onStep, execute));
    } catch (const ZarnAIClientError& e) {
      error = e;
    }
    // Comparing the optionals themselves also catches an answer or an error where none was
    // expected.
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(server.requests().size(), c.requests);
  }
  // Credentials come before any request.
  ScriptedChatServer server;
  ZarnAgentChatEngine engine(nullptr, account_);
  struct KeyCase {
    ZarnAIConfig config;
    std::optional<std::string> key;
    Kind kind;
  };
  // The endpoint is checked before the key: the first row lacks both and reports the endpoint. A
  // blank key counts as missing, and so does one with a line break, since CR LF would end the
  // header line it is written into. The last row has neither a key nor a saved token on its link.
  const KeyCase keyCases[] = {
      {ZarnAIConfig::make(ZarnAIProvider::openAI, "", "m"), std::nullopt, Kind::invalidEndpoint},
      {ZarnAIConfig::make(ZarnAIProvider::openAI, server.endpoint(), "m"), "   ", Kind::missingAPIKey},
      {ZarnAIConfig::make(ZarnAIProvider::openAI, server.endpoint(), "m"), "sk\r\nX-Evil: 1", Kind::missingAPIKey},
      {ZarnAIConfig::make(ZarnAIProvider::halvornCredits, server.endpoint("/v1/ai/chat/completions"), "m"),
       std::nullopt, Kind::missingAPIKey},
  };
  for (const auto& c : keyCases) {
    try {
      test::runAwaitable(engine.sendSingleTurn({}, {}, c.config, c.key, true));
      ADD_FAILURE() << "no error";
    } catch (const ZarnAIClientError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AgentLoopTest, TheGatewayTakesTheSavedTokenAndReportsTheBalance) {
  std::vector<ZarnAIBillingBalance> balances;
  auto link = std::make_shared<ZarnAIAccountLink>();
  // Stands in for the key: the calls below pass none, so the bearer token has to come from here.
  link->savedToken = []() -> Task<std::optional<std::string>> { co_return std::string("saved-token"); };
  link->gatewayURL = [this] { return server_.baseURL(); };
  link->appHeader = [] { return std::string("Notes/2.0 Linux"); };
  ZarnAgentChatEngine engine(nullptr, link, [&](ZarnAIBillingBalance b) -> Task<void> {
    balances.push_back(b);
    co_return;
  });
  const auto config =
      ZarnAIConfig::make(ZarnAIProvider::halvornCredits, server_.endpoint("/v1/ai/chat/completions"), "halvorn-auto");
  // The balance arrives in two places: 2500000 micros, sent as text in the body, become 2.5, and
  // the response header gives 7.0. The callback receives both in one value.
  server_.reply(Json{{"choices", Json::array({Json{{"message", {{"content", "paid"}}}}})},
                     {"halvorn_billing", {{"available_micros", "2500000"}}}},
                200, {{"X-Brimly-Credits-Available", "7"}});
  server_.reply(ScriptedChatServer::textReply("free"));
  EXPECT_EQ(test::runAwaitable(engine.sendSingleTurn({}, {}, config, std::nullopt, false)).text, "paid");
  EXPECT_EQ(test::runAwaitable(engine.sendSingleTurn({}, {}, config, std::nullopt, false)).text, "free");
  // The callback must not run for a reply without billing data, so two turns leave one entry.
  EXPECT_EQ(balances, (std::vector<ZarnAIBillingBalance>{{2.5, 7.0}}));  // the second carried none
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer saved-token");
  EXPECT_EQ(requests[0].headers.at("x-brimly-app"), "Notes/2.0 Linux");
  // The last argument of sendSingleTurn was false, which leaves the tool list out of the request.
  EXPECT_FALSE(parseJSON(requests[0].body).contains("tools"));
}

TEST_F(AgentLoopTest, ACancelDuringAToolSendsNothingMore) {
  // Two calls in one reply, so the test can tell whether the second still starts after the cancel.
  server_.reply(ScriptedChatServer::toolCallsReply({{"echo", Json{{"text", "a"}}}, {"echo", Json{{"text", "b"}}}}));
  server_.reply(ScriptedChatServer::textReply("never asked"));

  asio::io_context context;
  // Keeps run() from returning while the context has nothing to do yet, before the loop is spawned
  // on it.
  auto guard = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<int> executed{0};
  // Needs no lock: the loop writes it before the completion handler sets the promise, and the test
  // reads it after the future is ready.
  std::vector<ZarnAgentStepRecord> steps;
  auto execute = [&](ZarnAgentToolCall) -> Task<ZarnAgentToolResult> {
    ++executed;
    started = true;
    // A tool that does not stop for the cancel: it finishes its work.
    co_await runBlocking([&] {
      while (!release) std::this_thread::sleep_for(2ms);
    });
    co_return ZarnAgentToolResult{true, "finished", false};
  };
  auto onStep = [&](ZarnAgentStepRecord step) -> Task<void> {
    steps.push_back(std::move(step));
    co_return;
  };
  ZarnAgentChatEngine engine(nullptr, account_);
  // Has to outlive the spawned loop, whose completion handler is bound to its slot.
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> ended;
  asio::co_spawn(context, engine.runAgentLoop("s", {}, "u", {echoTool()}, openAI(), "k", 5, onStep, execute),
                 asio::bind_cancellation_slot(signal.slot(),
                                              [&](std::exception_ptr error, std::string) { ended.set_value(error); }));
  // Bounds the wait, so a loop that never reaches the tool fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(started);
  // Emitted on the context's thread, because a cancellation_signal must not be used while the
  // operation it cancels runs on another thread.
  asio::post(context, [&] { signal.emit(asio::cancellation_type::terminal); });
  // The cancel is delivered before the tool may finish.
  std::promise<void> delivered;
  // One thread runs the context, so this handler does its work after the emit posted before it,
  // and the wait below ends once the cancel is in place.
  asio::post(context, [&] { delivered.set_value(); });
  delivered.get_future().wait();
  // Setting this any earlier would let the tool finish before the cancel, and the loop could
  // rightly start the second call.
  release = true;

  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto error = future.get();
  EXPECT_TRUE(isCancellation(error));
  // Only the first of the two calls ran; the cancel is noticed between calls, not just between
  // requests.
  EXPECT_EQ(executed.load(), 1);
  EXPECT_EQ(steps.size(), 1u);  // the running tool finished and was reported
  EXPECT_EQ(server_.requests().size(), 1u);
  // The guard must go before the join: while it exists run() does not return, and join() would
  // wait forever.
  guard.reset();
  runner.join();
}

}  // namespace
}  // namespace zarn
