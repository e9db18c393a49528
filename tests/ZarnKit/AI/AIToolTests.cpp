/*
 * Runs the AI command-line tool as a child process against loopback servers and checks its exit
 * code, its JSON output lines and its error text. The fixture supplies a temporary home and the
 * servers, and its helper puts the tool's path in front of the arguments a test gives. One test
 * goes through chat calls to several providers, the other through the model catalog with local
 * discovery.
 */
#include <gtest/gtest.h>

#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnKit/AI/AITestSupport.h"

namespace zarn {
namespace {

class AIToolTest : public ::testing::Test {
 protected:
  test::ProgramResult tool(std::vector<std::string> args) {
    // runProgram takes the whole command line, so the tool's path has to be the first element. The
    // list is a copy, so the caller's case table stays as it was.
    args.insert(args.begin(), ZARN_AI_TOOL);
    return test::runProgram(args);
  }
  test::TempHome home_;
  test::AIServers servers_;
};

TEST_F(AIToolTest, ChatPrintsEachPieceThenTheBalance) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<Json> lines;
  };
  // Exit 0 comes with printed lines, 1 with a failed exchange and 2 with arguments the tool turns
  // down. The last row spells the provider openai, where the first has openAI.
  const Case cases[] = {
      {{"chat", "--provider", "openAI", "--endpoint", servers_.base("openai") + "/v1/chat/completions", "--model", "m",
        "--key", "sk", "--stream", "hi"},
       0,
       {Json{{"delta", "Hel"}}}},
      {{"chat", "--provider", "halvornCredits", "--endpoint", servers_.base("gateway") + "/v1/ai/chat/completions",
        "--model", "m", "--key", "k", "--stream", "hi"},
       0,
       {Json{{"delta", "A"}}, Json{{"delta", "B"}}, Json{{"availableUSD", 2.5}, {"creditsAvailable", 7.0}}}},
      {{"chat", "--provider", "ollamaLocal", "--endpoint", servers_.base("ollama") + "/api/chat", "--model", "m", "hi"},
       0,
       {Json{{"delta", "Hello there"}}}},
      {{"chat", "--provider", "halvornCredits", "--endpoint", servers_.base("503-empty") + "/v1/ai/chat/completions",
        "--model", "m", "--key", "k", "hi"},
       1,
       {}},
      {{"chat", "--provider", "openai", "--endpoint", "http://127.0.0.1/", "--model", "m", "hi"}, 2, {}},
  };
  for (const auto& c : cases) {
    auto result = tool(c.args);
    // args[2] is the provider's name, the value after --provider, and labels a failing row.
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[2] << " " << result.errors;
    EXPECT_EQ(test::jsonLines(result.output), c.lines) << c.args[2];
    if (c.exitCode == 1) {
      EXPECT_NE(result.errors.find("HTTP 503: "), std::string::npos) << result.errors;
    }
  }
}

TEST_F(AIToolTest, CatalogReportsTheCopyInUse) {
  // The registry address points at a loopback port picked as free, so no download is expected to
  // succeed and the bundled copy must be reported.
  test::ScopedEnv env(ZarnAIModelRegistry::urlEnvironmentVariable,
                      "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/models.json");
  auto result = tool({"catalog", "--discover", "--ollama", servers_.base("ollama"), "--lmstudio",
                      servers_.base("lmstudio") + "/v1"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto lines = test::jsonLines(result.output);
  ASSERT_EQ(lines.size(), 1u);
  // Version and model count are read from the bundled catalog itself, so a new catalog does not
  // break this test.
  const auto bundled = ZarnAIModelRegistry::loadBundledFallback();
  EXPECT_EQ(lines[0], (Json{{"origin", "bundled"},
                            {"catalogVersion", bundled.catalogVersion},
                            {"models", bundled.models.size()},
                            {"updated", false},
                            {"discovered", {"ollama/llama3.2:latest", "ollama/mystery:1b", "ollama/qwen2.5",
                                            "lmstudio/qwen2.5-7b-instruct", "lmstudio/phi-4"}}}));
}

}  // namespace
}  // namespace zarn
