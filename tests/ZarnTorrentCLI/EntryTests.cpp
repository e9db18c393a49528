/*
 * Runs the command line with its entry-level words (usage, version, unknown commands) and checks
 * exit code, output and error text exactly, through the run and runJSON helpers of the fixture.
 * The other tests need no fixture: they call static functions of ZarnTorrentCLI in process,
 * covering the version text built from a bundle, the parsing of options and positional arguments,
 * and the JSON printer.
 */
#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"

namespace zarn::test {
namespace {

using CLI = ZarnTorrentCLI;

// usageText ends without the final newline that the program prints, so it is added here and is one
// of the 14 counted below.
const std::string kUsage = std::string(CLI::usageText) + "\n";

class CLIEntryTests : public CLIFixture {};

TEST_F(CLIEntryTests, UsageAndHelpPrintTheFourteenLinesAndExitZero) {
  // The first case is an empty argument list. The last shows that --json after --help changes
  // nothing: the text stays plain.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help", "--json", "x"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(r.errors, "");
  }
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 14);
  EXPECT_TRUE(kUsage.starts_with("zarntorrent \u2014 Headless CLI companion for ZarnTorrent (by Halvorn)\n\nUSAGE:\n"));
}

TEST_F(CLIEntryTests, VersionFormsIgnoreTheirArguments) {
  for (const auto& word : {"--version", "-v", "version"}) {
    auto r = run({word, "--json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "zarntorrent 1.0.0 (build 1)\n") << word;
  }
}

TEST(CLIVersionString, FormsFromTheBundle) {
  struct Case {
    std::optional<std::string> shortVersion, build;
    std::string expected;
  };
  // An empty or absent short version gives 1.0.0 and drops the build, even when 77 is set. An
  // empty build still counts as present and prints "(build )", while an absent one leaves the
  // parentheses out.
  for (const auto& c : std::vector<Case>{{"2.3.4", "77", "2.3.4 (build 77)"},
                                         {"2.3.4", "", "2.3.4 (build )"},
                                         {"2.3.4", std::nullopt, "2.3.4"},
                                         {"", "77", "1.0.0"},
                                         {std::nullopt, std::nullopt, "1.0.0"}}) {
    ZarnBundle bundle;
    bundle.shortVersionString = c.shortVersion;
    bundle.bundleVersion = c.build;
    EXPECT_EQ(CLI::resolvedVersionString(bundle), c.expected);
  }
}

TEST_F(CLIEntryTests, UnknownCommandIsAUsageError) {
  // Command words are matched by case, so the capital S makes this one unknown.
  auto text = run({"Status"});
  EXPECT_EQ(text.exitCode, 2);
  EXPECT_EQ(text.output, "");
  EXPECT_EQ(text.errors, "Error: Unknown command 'Status'. Run 'zarntorrent --help' for usage.\n");

  // "--json" as the word itself does not switch JSON on.
  auto first = run({"--json", "status"});
  EXPECT_EQ(first.exitCode, 2);
  EXPECT_EQ(first.errors, "Error: Unknown command '--json'. Run 'zarntorrent --help' for usage.\n");

  auto json = runJSON({"frobnicate", "--json"}, 2);
  // JSON mode puts the same message under both keys, without the "Error: " prefix of text mode.
  EXPECT_EQ(json, (Json{{"error", "Unknown command 'frobnicate'. Run 'zarntorrent --help' for usage."},
                        {"summary", "Unknown command 'frobnicate'. Run 'zarntorrent --help' for usage."}}));
}

TEST(CLIArguments, OptionValueTakesTheElementAfterTheFirstMatch) {
  struct Case {
    CLI::Args args;
    std::optional<std::string> expected;
  };
  // The value is whatever element comes next, even one that looks like an option (--json, -3). The
  // --limit=5 form is not recognised, and a trailing --limit has no value.
  for (const auto& c : std::vector<Case>{{{"--limit"}, std::nullopt},
                                         {{"--limit", "--json"}, "--json"},
                                         {{"q", "--limit", "5", "--limit", "9"}, "5"},
                                         {{"--limit=5"}, std::nullopt},
                                         {{"a", "--limit", "-3"}, "-3"},
                                         {{}, std::nullopt}})
    EXPECT_EQ(CLI::optionValue("--limit", c.args), c.expected);
}

TEST(CLIArguments, PositionalArgsDropOptionsAndValues) {
  struct Case {
    CLI::Args args;
    CLI::Args expected;
  };
  // The second argument of positionalArgs names the options that consume the next element. In the
  // last case --category consumes --json, so c survives. A lone "-" and "-7" are dropped like
  // options.
  for (const auto& c : std::vector<Case>{
           {{"a", "--limit", "5", "b"}, {"a", "b"}},
           {{"--limit=5", "a", "-", "-7", "b"}, {"a", "b"}},
           {{"a", "--limit"}, {"a"}},
           {{"--json", "a", "--category", "--json", "c"}, {"a", "c"}},
       })
    EXPECT_EQ(CLI::positionalArgs(c.args, {"--limit", "--category"}), c.expected);
}

TEST(CLIJSON, OutputIsPrettySortedWithEscapedSlashes) {
  // Capture has to start before emitJSON, which prints straight to stdout. The keys are given out
  // of order to show the sorting.
  testing::internal::CaptureStdout();
  CLI::emitJSON(Json{{"b", "/x/y"}, {"a", Json{{"d", 1}, {"c", 2}}}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\n  \"a\" : {\n    \"c\" : 2,\n    \"d\" : 1\n  },\n  \"b\" : \"\\/x\\/y\"\n}\n");
}

}  // namespace
}  // namespace zarn::test
