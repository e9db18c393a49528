/*
 * Checks the chat engine's free helper functions, with no server and no coroutine involved. The
 * helpers shorten a call for display, cut tool output, turn exceptions into user-facing text and
 * read tool calls out of a model's reply. The tests are tables: a row holds an input and the exact
 * result expected, and a loop compares the two. Rows share no state, so one can be added or
 * removed without touching the others.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"
#include "ZarnKit/AI/ZarnAIProvider.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using V = AnySendableValue;

// Appends whole units, so a unit of several bytes is never split; the byte length of the result is
// unit.size() * count.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(ZarnAgentChatEngine, SummarizeCallTable) {
  struct Case {
    ZarnAgentToolCall call;
    std::string summary;
  };
  // Arguments are listed in name order and at most two are shown: url, token and a become a and
  // token, and url is dropped. Masking goes by the argument's name, whatever its case or
  // separators, so both x-api_key and apiKey hide their values. Objects and arrays, even empty
  // ones, shrink to a single ellipsis.
  const std::vector<Case> cases = {
      {{"1", "snapshot", {}}, "snapshot"},
      {{"1", "open", {{"url", V::string("https://x.test")}, {"token", V::string("abc")}, {"a", V::number(3)}}},
       "open(a=3, token=••••)"},
      {{"1", "post", {{"body", V::object({{"k", V::null()}})}}}, "post(body=…)"},
      {{"1", "post", {{"items", V::array({})}, {"flag", V::boolean(true)}}}, "post(flag=true, items=…)"},
      {{"1", "login", {{"Password", V::string("hunter2")}, {"user", V::string("me")}}}, "login(Password=••••, user=me)"},
      {{"1", "call", {{"x-api_key", V::string("k")}, {"apiKey", V::string("k")}}}, "call(apiKey=••••, x-api_key=••••)"},
      {{"1", "call", {{"Authorization", V::string("Bearer z")}, {"cookie", V::string("s=1")}}},
       "call(Authorization=••••, cookie=••••)"},
      {{"1", "call", {{"credentials", V::string("c")}, {"clientSecret", V::string("s")}}},
       "call(clientSecret=••••, credentials=••••)"},
      {{"1", "type", {{"text", V::string(repeated("a", 36))}}}, "type(text=" + repeated("a", 36) + ")"},
      {{"1", "type", {{"text", V::string(repeated("a", 37))}}}, "type(text=" + repeated("a", 36) + "…)"},
      // Characters, not bytes: 36 flags stay whole, the 37th is cut.
      {{"1", "type", {{"text", V::string(repeated("🇹🇷", 37))}}}, "type(text=" + repeated("🇹🇷", 36) + "…)"},
      {{"1", "n", {{"v", V::number(2.5)}}}, "n(v=2.5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::summarizeCall(c.call), c.summary);
}

TEST(ZarnAgentChatEngine, ToolOutputForModelTable) {
  const std::string marker = "\n…[truncated]";
  struct Case {
    std::string output;
    std::string fedBack;
  };
  // The marker comes on top of the 6000 characters kept, so a cut result is longer than the limit.
  // Exactly 6000 is not cut. The family emoji is several code points joined into one visible
  // character, so the last row fails if the count is by byte or by code point.
  const std::vector<Case> cases = {
      {"", ""},
      {repeated("x", 6000), repeated("x", 6000)},
      {repeated("x", 6001), repeated("x", 6000) + marker},
      {repeated("é", 6000), repeated("é", 6000)},  // 12000 bytes, 6000 characters
      {repeated("👩‍👩‍👧", 6001), repeated("👩‍👩‍👧", 6000) + marker},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::toolOutputForModel(c.output), c.fedBack) << c.output.size();
}

TEST(ZarnAgentChatEngine, FriendlyErrorMessageTable) {
  const std::string local =
      "Could not reach your local AI server (Ollama / LM Studio). Start it or switch to Halvorn Credits in AI Settings.";
  const std::string auth = "Authentication failed. Check your Halvorn sign-in or API key in Settings → AI Assistant.";
  struct Case {
    std::string what;
    ZarnLanguage language;
    std::string expected;
  };
  // The words are matched without regard to case, yet "Disk Full" must come back with its
  // capitals, so any lowercasing may serve the comparison alone. Text that matches no rule is
  // returned unchanged.
  const std::vector<Case> cases = {
      {"Connection REFUSED by peer", ZarnLanguage::en, local},
      {"connect to 127.0.0.1:11434 failed", ZarnLanguage::en, local},
      {"Could Not Connect", ZarnLanguage::tr,
       "Yerel AI motoruna (Ollama / LM Studio) ulaşılamadı. Uygulamanın açık olduğundan emin olun veya AI Ayarları'ndan "
       "Halvorn Kredisi seçin."},
      {"HTTP 401", ZarnLanguage::en, auth},
      {"Unauthorized", ZarnLanguage::tr,
       "Kimlik doğrulama başarısız. Ayarlar → AI Asistan bölümünden Halvorn oturumunuzu veya API anahtarınızı kontrol "
       "edin."},
      {"error: invalid_api_key", ZarnLanguage::en, auth},
      {"Disk Full", ZarnLanguage::en, "Disk Full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::friendlyErrorMessage(std::runtime_error(c.what), c.language), c.expected) << c.what;
  }
  // The client's own errors keep their text even when its words would match.
  auto client = ZarnAIClientError::httpError(401, "connection refused");
  for (auto language : {ZarnLanguage::en, ZarnLanguage::tr}) {
    EXPECT_EQ(agent::friendlyErrorMessage(client, language), client.description(language));
  }
}

TEST(ZarnAgentChatEngine, NativeToolCallsTable) {
  struct Case {
    const char* name;
    const char* message;
    std::vector<std::pair<std::string, std::string>> calls;  // name, arguments as JSON ("" = id generated check only)
    // Number of list entries kept as received, which can be larger than the number of usable
    // calls.
    std::size_t raw;
  };
  // An entry needs a function with a name to become a call; other objects are still counted in
  // raw, so three entries can give one call. Arguments that are missing or not JSON become an
  // empty object and the call survives. One element that is not an object empties both lists, even
  // when a well-formed entry follows it.
  const std::vector<Case> cases = {
      {"arguments as JSON text",
       R"({"tool_calls":[{"id":"c1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"hi\"}"}}]})",
       {{"echo", R"({"text":"hi"})"}}, 1},
      {"arguments as an object", R"({"tool_calls":[{"id":"c1","function":{"name":"echo","arguments":{"n":2}}}]})",
       {{"echo", R"({"n":2.0})"}}, 1},
      {"arguments not JSON", R"({"tool_calls":[{"id":"c1","function":{"name":"echo","arguments":"not json"}}]})",
       {{"echo", "{}"}}, 1},
      {"entry without function stays raw",
       R"({"tool_calls":[{"id":"x"},{"id":"c2","function":{"name":"b"}},{"function":{"arguments":"{}"}}]})",
       {{"b", "{}"}}, 3},
      {"not a list of objects", R"({"tool_calls":[1,{"function":{"name":"a"}}]})", {}, 0},
      {"no list", R"({"content":"hi"})", {}, 0},
  };
  for (const auto& c : cases) {
    auto parsed = agent::parseNativeToolCalls(parseJSON(c.message));
    EXPECT_EQ(parsed.raw.size(), c.raw) << c.name;
    // Fatal on a mismatch, because the loop below indexes parsed.calls by the expected count.
    ASSERT_EQ(parsed.calls.size(), c.calls.size()) << c.name;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(parsed.calls[i].name, c.calls[i].first) << c.name;
      // Both sides are compared as values rather than text, so the 2 sent by the model equals the
      // 2.0 in the table.
      EXPECT_EQ(V::object(parsed.calls[i].arguments), V::fromFoundation(parseJSON(c.calls[i].second))) << c.name;
      EXPECT_FALSE(parsed.calls[i].id.empty()) << c.name;
    }
  }
  auto generated = agent::parseNativeToolCalls(parseJSON(R"({"tool_calls":[{"function":{"name":"a"}}]})"));
  ASSERT_EQ(generated.calls.size(), 1u);
  // An entry without an id gets a generated one; 36 is the length of a UUID in its usual text
  // form.
  EXPECT_EQ(generated.calls[0].id.size(), 36u);
}

TEST(ZarnAgentChatEngine, FallbackToolCallTable) {
  struct Case {
    const char* name;
    std::string text;
    // Empty when the text must be taken as an ordinary answer and not as a call.
    std::optional<std::string> tool;
    // The default covers rows with no arguments as well as the row whose arguments are a list,
    // which is replaced by an empty object.
    std::string arguments = "{}";
  };
  // A call is accepted either as the whole text or inside a closed fence, where prose around the
  // fence does no harm. The same prose before a bare object makes it an ordinary answer. The tool
  // name is trimmed, so "  echo " gives echo and a name of blanks gives no call.
  const std::vector<Case> cases = {
      {"fenced after an explanation",
       "I will look it up.\n```json\n{\"tool\": \"  echo \", \"arguments\": {\"text\": \"hi\"}}\n```\nthanks", "echo",
       R"({"text":"hi"})"},
      {"bare object", "  {\"tool\":\"snapshot\"}\n", "snapshot"},
      {"arguments not an object", R"({"tool":"x","arguments":[1]})", "x"},
      {"text before a bare object", R"(Sure: {"tool":"echo"})", std::nullopt},
      {"empty tool", R"({"tool":"  "})", std::nullopt},
      {"tool not text", R"({"tool":7})", std::nullopt},
      {"no tool word", R"({"name":"echo"})", std::nullopt},
      {"fence not closed", "```json\n{\"tool\":\"echo\"}", std::nullopt},
      {"fence holds no JSON", "```json\n\"tool\" please\n```", std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = agent::parseFallbackJSONToolCall(c.text);
    ASSERT_EQ(call.has_value(), c.tool.has_value()) << c.name;
    // Rows that expect no call end here; the assertion above has already shown that both sides
    // agree.
    if (!call) continue;
    EXPECT_EQ(call->name, *c.tool) << c.name;
    EXPECT_EQ(V::object(call->arguments), V::fromFoundation(parseJSON(c.arguments))) << c.name;
    EXPECT_EQ(call->id.size(), 36u) << c.name;
  }
}

}  // namespace
}  // namespace zarn
