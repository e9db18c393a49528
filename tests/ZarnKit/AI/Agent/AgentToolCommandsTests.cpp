/*
 * Drives the AI tool's agent and page-script commands as child processes and compares what they
 * print. The agent test scripts the model's side of the conversation with a ScriptedChatServer,
 * then reads back the recorded requests to see what the tool sent. The page commands need no
 * server: their output is compared with what the ZarnWebPageAgentBridge functions return for the
 * same input.
 */
#include <gtest/gtest.h>

#include "ZarnKit/AI/Agent/ZarnWebPageAgentBridge.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnKit/AI/AITestSupport.h"
#include "tests/ZarnKit/AI/Agent/ScriptedChatServer.h"

namespace zarn {
namespace {

using test::ScriptedChatServer;

test::ProgramResult aiTool(std::vector<std::string> args) {
  args.insert(args.begin(), ZARN_AI_TOOL);
  return test::runProgram(args);
}

TEST(AIToolAgent, PrintsEachStepThenTheAnswer) {
  test::TempHome home;
  ScriptedChatServer server;
  // The replies must be queued in this order. The first asks for two tools, one known and one not,
  // so the run goes on; the second is plain text and ends it as the answer, within the three steps
  // allowed.
  server.reply(ScriptedChatServer::toolCallsReply({{"echo", Json{{"text", "ping"}}}, {"nope", Json::object()}}));
  server.reply(ScriptedChatServer::textReply("pong"));
  auto result = aiTool({"agent", "--provider", "openAI", "--endpoint", server.endpoint(), "--model", "m", "--key", "sk",
                        "--max-steps", "3", "say ping"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(test::jsonLines(result.output),
            (std::vector<Json>{Json{{"step", {{"toolName", "echo"}, {"summary", "echo(text=ping)"}, {"ok", true}}}},
                               Json{{"step", {{"toolName", "nope"}, {"summary", "nope"}, {"ok", false}}}},
                               Json{{"answer", "pong"}}}));
  // The second request carries the tool results, at indexes 3 and 4 in the order of the calls. An
  // unknown tool does not end the run: its error text goes back to the model as that call's
  // result.
  auto messages = server.bodies()[1]["messages"];
  EXPECT_EQ(messages[3]["content"], "ping");
  EXPECT_EQ(messages[4]["content"], "Unknown tool: nope");

  // A failed exchange: the error on stderr, exit 1; bad arguments exit 2.
  server.replyText(402, R"({"error":"payment_required"})");
  auto failed =
      aiTool({"agent", "--provider", "openAI", "--endpoint", server.endpoint(), "--model", "m", "--key", "sk", "hi"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.output, "");
  EXPECT_NE(failed.errors.find("Insufficient Halvorn Credits"), std::string::npos) << failed.errors;
  // No reply is queued for this run. A request would get the server's 500 and count as a failed
  // exchange, so exit 2 shows that "many" was refused as a step count.
  EXPECT_EQ(aiTool({"agent", "--provider", "openAI", "--endpoint", server.endpoint(), "--model", "m", "--max-steps",
                    "many", "hi"})
                .exitCode,
            2);
}

TEST(AIToolPageCommands, ScriptsSnapshotsAndRiskyTargets) {
  namespace page = ZarnWebPageAgentBridge;
  struct ScriptCase {
    std::vector<std::string> args;
    std::optional<std::string> script;  // none: bad arguments
  };
  // The expected scripts come from the bridge itself, so these rows check how arguments are
  // mapped, not what the scripts do. They also fix the defaults (120 nodes, 4000 characters, mode
  // "all", no diff) and the upper limit: 99999 characters become 16000.
  const ScriptCase scripts[] = {
      {{"snapshot", "--max-nodes", "50", "--diff", "true"}, page::snapshotScript(50, 4000, "all", true)},
      {{"snapshot", "--mode", "forms", "--max-text-chars", "99999"}, page::snapshotScript(120, 16000, "forms", false)},
      {{"extract-text", "--max-chars", "10"}, page::extractTextScript(10)},
      {{"inspect", "--target", "@7"}, page::inspectTargetScript("@7")},
      {{"click", "--target", "text=Send", "--label", "Go"}, page::clickScript("text=Send", "Go")},
      {{"fill", "--target", "#q", "--value", "héllo \"x\""}, page::fillScript("#q", "héllo \"x\"")},
      {{"press-key", "--key", "Enter"}, page::pressKeyScript("Enter")},
      {{"scroll", "--direction", "UP", "--amount", "5"}, page::scrollScript("UP", 5)},
      {{"snapshot", "--diff", "maybe"}, std::nullopt},
      {{"click", "--label", "Go"}, std::nullopt},
      {{"scroll", "--target", "x"}, std::nullopt},
      {{"teleport"}, std::nullopt},
  };
  for (const auto& c : scripts) {
    std::vector<std::string> args{"script"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = aiTool(args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(result.exitCode, c.script ? 0 : 2) << result.errors;
    if (c.script) {
      // The tool ends the script with a single line feed, which is not part of the script.
      EXPECT_EQ(result.output, *c.script + "\n");
    }
  }

  test::TempDir dir;
  const std::string snapshot =
      R"({"title":"T","url":"u","elements":["@e1 [input:password] val=\"••••\""],"text":"Body"})";
  test::writeWholeFile(dir / "snapshot.json", snapshot);
  // With sh -c, the first word after the command string becomes $0 and the next $1, here the tool
  // and the snapshot file. That feeds the file to standard input without quoting either path, and
  // exec makes the exit code the tool's own.
  auto formatted = test::runProgram({"/bin/sh", "-c", std::string("exec \"$0\" format-snapshot < \"$1\""), ZARN_AI_TOOL,
                                     (dir / "snapshot.json").string()});
  ASSERT_EQ(formatted.exitCode, 0) << formatted.errors;
  EXPECT_EQ(formatted.output, page::formatCompactSnapshot(snapshot) + "\n");

  struct RiskyCase {
    std::vector<std::string> args;
    std::string output;
  };
  // The first argument is the target and the rest are further texts to judge: "@3" alone says
  // nothing, but "Send" makes it risky. The empty argument in the last row must be accepted too.
  const RiskyCase risky[] = {
      {{"@3", "Send"}, "true\n"},
      {{"text=Delete account"}, "true\n"},
      {{"@4", "", "Next page"}, "false\n"},
  };
  for (const auto& c : risky) {
    std::vector<std::string> args{"risky"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = aiTool(args);
    // Both verdicts exit with 0; the answer is only in the output. Exit 2 is left for a call
    // without a target, as checked after the loop.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, c.output) << c.args[0];
  }
  EXPECT_EQ(aiTool({"risky"}).exitCode, 2);
}

}  // namespace
}  // namespace zarn
