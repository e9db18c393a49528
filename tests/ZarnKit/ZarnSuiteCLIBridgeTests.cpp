/*
 * Covers the bridge to the suite's command-line programs: notices of changed data on the session
 * bus, the translation of a command envelope into arguments, and running a program and summing up
 * its output. The translation tests only look at planned arguments and start nothing. The run
 * tests place shell scripts under the names the bridge looks for and pass their folder as an extra
 * search place. An envelope that cannot be translated gives no invocation, and runCLI then gives
 * no result; a program that is found but fails still gives one.
 */
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/Paths.h"

#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(ZarnSuiteCLIBridgeTest, NoticeNamesUseTheLowerCasedRawValue) {
  EXPECT_EQ(ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp::zarnTorrent),
            "com.halvorn.suite.datachanged.zarntorrent");
  EXPECT_EQ(ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp::zarnRAM),
            "com.halvorn.suite.datachanged.zarnram");
}

TEST(ZarnSuiteCLIBridgeTest, EachNoticeOfAnotherProcessGivesOneCallAndOtherAppsGiveNone) {
  if (!test::PrivateSessionBus::available() || !test::haveProgram("dbus-monitor")) GTEST_SKIP() << "no D-Bus tools";
  test::TempHome home;
  test::PrivateSessionBus bus;
  // The monitor has to listen before the first post, since bus signals are not kept for late
  // listeners.
  test::BusMonitor monitor(bus, "type='signal',interface='com.halvorn.suite.Notice'");
  test::DispatchThread main;
  // The callbacks hold references to these counters, which is why both observers are removed
  // before the test returns.
  test::CallCounter torrent, ram;
  auto torrentToken = ZarnSuiteCLIBridge::observeDataChanged(
      ZarnSuiteApp::zarnTorrent, [&] { torrent.record(); }, main.dispatcher());
  auto ramToken =
      ZarnSuiteCLIBridge::observeDataChanged(ZarnSuiteApp::zarnRAM, [&] { ram.record(); }, main.dispatcher());

  // Two quick commands of the command-line program, then a sibling's notice.
  for (auto [app, count] : {std::pair{"ZarnTorrent", "2"}, std::pair{"ZarnRAM", "1"}}) {
    // The probe posts from a process of its own, so the notice really has to cross the bus: two
    // posts for ZarnTorrent, then one for ZarnRAM.
    auto run = test::runProgram({ZARN_SUITE_PROBE, "post-data-changed", app, count});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  }
  ASSERT_TRUE(ram.waitFor(1));
  ASSERT_TRUE(torrent.waitFor(2));
  EXPECT_EQ(torrent.count(), 2);
  EXPECT_EQ(ram.count(), 1);
  EXPECT_TRUE(torrent.allOn(main.id()));
  EXPECT_TRUE(monitor.waitForCount("string \"com.halvorn.suite.datachanged.zarntorrent\"", 2));
  EXPECT_TRUE(monitor.waitForCount("string \"com.halvorn.suite.datachanged.zarnram\"", 1));
  // The waits above only show that enough notices came. The pause gives a duplicate time to arrive
  // before the exact counts are checked again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(monitor.countLinesContaining("string \"com.halvorn.suite.datachanged.zarntorrent\""), 2);
  EXPECT_EQ(torrent.count(), 2);

  // A notice from a program that only speaks the signal counts the same.
  if (test::haveProgram("gdbus")) {
    // gdbus reads its values in GVariant text form, so the single quotes inside the arguments are
    // part of the syntax and mark strings.
    auto emitted = test::runProgram({"gdbus", "emit", "--session", "--object-path", "/com/halvorn/suite", "--signal",
                                     "com.halvorn.suite.Notice.Posted", "'com.halvorn.suite.datachanged.zarntorrent'",
                                     "''"});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.errors;
    EXPECT_TRUE(torrent.waitFor(3));
  }

  DistributedNotificationCenter::defaultCenter().remove(torrentToken);
  DistributedNotificationCenter::defaultCenter().remove(ramToken);
}

TEST(ZarnSuiteCLIBridgeTest, PostingWithNoBusReturnsAtOnce) {
  test::TempHome home;
  test::NoSessionBus noBus;
  auto start = std::chrono::steady_clock::now();
  // Posting has no result to check; what counts is that it neither throws nor waits for a
  // connection.
  for (int i = 0; i < 100; ++i) ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp::zarnTorrent);
  // 100 posts in well under 10 ms each, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Kind = ZarnSuiteCommandKind;

// The optional arguments come in the order payload, target name, process id, so envelope(kind,
// "x", "y", 5) has payload "x", name "y" and process 5.
ZarnSuiteCommandEnvelope envelope(Kind kind, std::optional<std::string> payload = std::nullopt,
                                  std::optional<std::string> targetName = std::nullopt,
                                  std::optional<std::int32_t> targetPID = std::nullopt) {
  return {.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
          .timestamp = std::chrono::system_clock::now(),
          .sourceApp = ZarnSuiteApp::zarnTorrent,
          .targetApp = ZarnSuiteApp::zarnTask,  // the rows address the kind's own app regardless
          .kind = kind,
          .targetPID = targetPID,
          .targetName = std::move(targetName),
          .payload = std::move(payload)};
}

using Args = std::optional<std::vector<std::string>>;

// An envelope without an invocation gives nullopt, so one comparison checks both whether there is
// a plan and what it holds.
Args argumentsOf(const ZarnSuiteCommandEnvelope& e) {
  auto planned = ZarnSuiteCLIBridge::invocation(e);
  if (!planned) return std::nullopt;
  return planned->arguments;
}

TEST(ZarnSuiteCLIBridgeTest, InvocationRowsOfEveryForm) {
  // app and arguments are either both set or both empty; empty means that no invocation is
  // expected.
  struct Case {
    ZarnSuiteCommandEnvelope envelope;
    std::optional<ZarnSuiteApp> app;
    Args arguments;
  };
  using A = std::vector<std::string>;
  // Values are trimmed first, and a blank one counts as absent: " Song \n" becomes "Song", while "
  // " makes musicPlay fall back to the name, which then appears both as the value and after
  // --player. Process ids 0 and 1 are refused and 4242 is taken. With id 1, killFreeze therefore
  // gives nothing, even though a name is there, while killInspect moves on to the name.
  const Case cases[] = {
      // fixed list, whatever the envelope holds
      {envelope(Kind::ramPurge, "x", "y", 5), ZarnSuiteApp::zarnRAM, A{"purge", "--json"}},
      {envelope(Kind::pulseSnapshot), ZarnSuiteApp::zarnPulse, A{"snapshot", "--compact"}},
      // the quick actions' background commands
      {envelope(Kind::ramSmartOffload, "x", "y", 5), ZarnSuiteApp::zarnRAM, A{"offload", "--mode", "gentle", "--json"}},
      {envelope(Kind::ramThawAll), ZarnSuiteApp::zarnRAM, A{"thaw", "--all", "--json"}},
      {envelope(Kind::killAllFrozen, "x"), ZarnSuiteApp::zarnKill, A{"kill-frozen", "--json"}},
      // required value, payload first (the name follows the flag when present)
      {envelope(Kind::musicPlay, " Song \n", "Player"), ZarnSuiteApp::zarnMusic,
       A{"play", "Song", "--json", "--player", "Player"}},
      {envelope(Kind::musicPlay, "  ", "Player"), ZarnSuiteApp::zarnMusic,
       A{"play", "Player", "--json", "--player", "Player"}},
      {envelope(Kind::musicPlay, "\t"), std::nullopt, std::nullopt},
      // required value, target name first; a name is followed by the payload
      {envelope(Kind::killQuitApp, "force", "Editor"), ZarnSuiteApp::zarnKill, A{"quit", "Editor", "force", "--json"}},
      {envelope(Kind::killQuitApp, "Editor"), ZarnSuiteApp::zarnKill, A{"quit", "Editor", "--json"}},
      {envelope(Kind::killQuitApp), std::nullopt, std::nullopt},
      // required payload
      {envelope(Kind::focusSetIntention, " write ", "ignored"), ZarnSuiteApp::zarnFocus,
       A{"intention", "write", "--json"}},
      {envelope(Kind::focusSetIntention, "   ", "name"), std::nullopt, std::nullopt},
      // optional value, target name first; left out when both are absent
      {envelope(Kind::taskList, "today", "Work"), ZarnSuiteApp::zarnTask, A{"list", "Work", "--json"}},
      {envelope(Kind::taskList, "today"), ZarnSuiteApp::zarnTask, A{"list", "today", "--json"}},
      {envelope(Kind::taskList), ZarnSuiteApp::zarnTask, A{"list", "--json"}},
      // value with default, then an option pair
      {envelope(Kind::ramOffload, "aggressive"), ZarnSuiteApp::zarnRAM,
       A{"offload", "aggressive", "--limit", "80", "--json"}},
      {envelope(Kind::ramOffload, " "), ZarnSuiteApp::zarnRAM, A{"offload", "balanced", "--limit", "80", "--json"}},
      // process: one row needs it, the other falls back to the name, then the payload
      {envelope(Kind::killFreeze, "p", "n", 4242), ZarnSuiteApp::zarnKill, A{"freeze", "4242", "--json"}},
      {envelope(Kind::killFreeze, "p", "n", 1), std::nullopt, std::nullopt},
      {envelope(Kind::killFreeze, "p", "n"), std::nullopt, std::nullopt},
      {envelope(Kind::killInspect, "p", "n", 4242), ZarnSuiteApp::zarnKill, A{"inspect", "4242", "--json"}},
      {envelope(Kind::killInspect, "p", "n", 1), ZarnSuiteApp::zarnKill, A{"inspect", "n", "--json"}},
      {envelope(Kind::killInspect, "p", std::nullopt, 0), ZarnSuiteApp::zarnKill, A{"inspect", "p", "--json"}},
      {envelope(Kind::killInspect), std::nullopt, std::nullopt},
      // value or a fixed list of its own
      {envelope(Kind::mixerMute, "Browser", "Player"), ZarnSuiteApp::zarnMixer, A{"mute", "Browser", "--json"}},
      {envelope(Kind::mixerMute, std::nullopt, "Player"), ZarnSuiteApp::zarnMixer, A{"mute", "Player", "--json"}},
      {envelope(Kind::mixerMute), ZarnSuiteApp::zarnMixer, A{"mute", "--all", "--json"}},
      // kinds without a command-line form
      {envelope(Kind::musicNextTrack, "x"), std::nullopt, std::nullopt},
      {envelope(Kind::taskOpenStudio, "x"), std::nullopt, std::nullopt},
      {envelope(Kind::focusShowMiniTimer, "x"), std::nullopt, std::nullopt},
      {envelope(Kind::ramOpenDiskLab), std::nullopt, std::nullopt},
      {envelope(Kind::killOpenCrosshair), std::nullopt, std::nullopt},
      {envelope(Kind::pulseOpenThermalsPower), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto planned = ZarnSuiteCLIBridge::invocation(c.envelope);
    EXPECT_EQ(planned.has_value(), c.app.has_value()) << c.envelope.kind.rawValue();
    // Both optionals are read below, so a row where either is empty has to stop here. A mismatch
    // has already been reported by the line above.
    if (!planned || !c.app) continue;
    EXPECT_EQ(planned->targetApp, *c.app) << c.envelope.kind.rawValue();
    EXPECT_EQ(planned->arguments, *c.arguments) << c.envelope.kind.rawValue();
  }
}

TEST(ZarnSuiteCLIBridgeTest, ToggleWords) {
  struct Case {
    std::optional<std::string> payload;
    std::string word;
  };
  // The payload is trimmed and compared without regard to letter case, but as a whole: " Enable "
  // gives "on", while "on off" is no known word. Absent, blank and unknown payloads all end as
  // "toggle".
  const Case cases[] = {
      {std::nullopt, "toggle"}, {"   ", "toggle"},    {"on", "on"},           {"ENABLED", "on"}, {" Enable ", "on"},
      {"true", "on"},           {"1", "on"},          {"off", "off"},         {"Disabled", "off"}, {"disable", "off"},
      {"FALSE", "off"},         {"0", "off"},         {"maybe", "toggle"},    {"2", "toggle"},   {"on off", "toggle"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(argumentsOf(envelope(Kind::focusShield, c.payload)),
              (std::vector<std::string>{"shield", c.word, "--json"}))
        << c.payload.value_or("(none)");
}

TEST(ZarnSuiteCLIBridgeTest, PathAndQuery) {
  struct Case {
    std::optional<std::string> payload;
    std::optional<std::string> targetName;
    std::optional<std::pair<std::string, std::string>> pair;
  };
  using P = std::pair<std::string, std::string>;
  // Three readings are tried in turn. A JSON object gives path before file and sql before query,
  // and both values have to be non-blank text. Otherwise the payload is split at its first "::",
  // so "/data/x.db :: select * from t :: more" keeps the second "::" in the query. Last, the
  // target name serves as the path with the whole payload as the query. A blank payload gives
  // nothing, even with a name.
  const Case cases[] = {
      {R"({"file": " /var/log/a.db ", "query": "select 1"})", std::nullopt, P{"/var/log/a.db", "select 1"}},
      {R"({"path": "/p", "file": "/f", "sql": "s", "query": "q"})", std::nullopt, P{"/p", "s"}},
      // a path with an empty query falls through to "::", then to the name
      {R"({"path": "/p", "sql": "  "})", "db", P{"db", R"({"path": "/p", "sql": "  "})"}},
      {R"({"path": "/p", "sql": 5})", std::nullopt, std::nullopt},
      {R"({"path": "/p::x", "sql": ""})", std::nullopt, P{R"({"path": "/p)", R"(x", "sql": ""})"}},
      {" /data/x.db :: select * from t :: more ", std::nullopt, P{"/data/x.db", "select * from t :: more"}},
      {"::select", "db", P{"db", "::select"}},
      {"select 1", "main.db", P{"main.db", "select 1"}},
      {"select 1", std::nullopt, std::nullopt},
      {"  ", "main.db", std::nullopt},
      {"{not json", "db", P{"db", "{not json"}},
      {"[1,2]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Args expected;
    // The pair becomes four arguments: "query", the path, the query text and "--json". Without a
    // pair, expected stays empty and no invocation may come back.
    if (c.pair) expected = std::vector<std::string>{"query", c.pair->first, c.pair->second, "--json"};
    EXPECT_EQ(argumentsOf(envelope(Kind::pulseQueryLog, c.payload, c.targetName)), expected)
        << c.payload.value_or("(none)");
  }
}

TEST(ZarnSuiteCLIBridgeTest, Summaries) {
  struct Case {
    std::string out, err;
    std::int32_t code;
    std::string summary;
  };
  // A JSON object gives the first non-empty text among summary, message and error, and an array
  // gives its item count; both win over stderr even for a failed run. Otherwise a failed run takes
  // the first non-blank line of stderr, and a successful one that of stdout, ignoring stderr. So
  // {"summary": ""} stands as plain text with code 0 but gives "why" with code 4. A fixed sentence
  // is left for when there is no line to use. Unicode line separators end a line just as "\n"
  // does.
  const Case cases[] = {
      {R"({"summary": "Purged 2 GB", "message": "m"})", "", 0, "Purged 2 GB"},
      {R"({"summary": "", "message": "Freed"})", "", 0, "Freed"},
      {R"({"summary": 5, "message": "", "error": "Denied"})", "e", 1, "Denied"},
      {R"({"summary": ""})", "", 0, R"({"summary": ""})"},
      {R"({"summary": ""})", "why", 4, "why"},
      {"[1, 2, 3]", "", 0, "zarnram: 3 item(s)"},
      {"[]", "problem", 1, "zarnram: 0 item(s)"},
      {"", "", 3, "zarnram exited with code 3."},
      {"", "\n   \t\n  word  \n", 3, "word"},
      {"", "only on stderr", 0, "zarnram completed."},
      {"out line", "err line", 0, "out line"},
      {"\r\n \t \r\x0b\x0c  second\r\nthird", "", 0, "second"},
      {"\xe2\x80\xa8 \xc2\x85next\xe2\x80\xa9last", "", 0, "next"},
      {"42", "", 0, "42"},  // a top level that is neither object nor array is text
      {"\"quoted\"", "", 0, "\"quoted\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZarnSuiteCLIBridge::extractSummary(c.out, c.err, "zarnram", c.code), c.summary) << c.out << "|" << c.err;
}

// Stub sibling programs written as shell scripts.
class ZarnSuiteCLIRunTest : public ::testing::Test {
 protected:
  void stub(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // Opening the file truncates it, so a test can stub the same name again with another body.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  // Blocks the test until the task is done. The 120 s passed on are longer than the largest
  // program time-out used below, 60 s.
  template <typename T>
  T run(Task<T> task) {
    return test::runAwaitable(std::move(task), std::chrono::seconds(120));
  }

  test::TempHome home_;
  // Not created here: stub makes the folder on first use, and a test that writes its files
  // directly has to create it.
  fs::path extra_ = home_.path() / "extra";
};

TEST_F(ZarnSuiteCLIRunTest, StubProgramsGiveTheirSummaries) {
  // The script puts its second argument into the summary, so "play Song --json" yields "Playing
  // Song". It also lists all arguments on stderr, which shows exactly what the bridge passed.
  stub(extra_ / "zarnmusic-cli", R"(echo '{"summary":"Playing '"$2"'","message":"ignored"}'; echo "args:$*" >&2)");
  stub(paths::home() / ".local" / "bin" / "zarntask", "echo '[1, 2, 3]'");
  stub(extra_ / "zarnfocus-cli", "echo '  oops  ' >&2; echo 'partial'; exit 3");

  auto played = run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::musicPlay, "Song"), {extra_}, 10));
  ASSERT_TRUE(played);
  EXPECT_TRUE(played->succeeded);
  EXPECT_EQ(played->exitCode, 0);
  EXPECT_EQ(played->summary, "Playing Song");
  // The newline that echo adds is gone: captured output is trimmed at its end.
  EXPECT_EQ(played->stdout, R"({"summary":"Playing Song","message":"ignored"})");
  EXPECT_EQ(played->stderr, "args:play Song --json");
  EXPECT_EQ(played->transport, ZarnSuiteCommandTransport::cli("zarnmusic-cli"));

  // Found in ~/.local/bin without extra folders.
  auto listed = run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::taskList), {}, 10));
  ASSERT_TRUE(listed);
  // The summary and the transport name the program that was found, not the app: the bare
  // "zarntask", as no "-cli" variant exists here.
  EXPECT_EQ(listed->summary, "zarntask: 3 item(s)");
  EXPECT_EQ(listed->transport, ZarnSuiteCommandTransport::cli("zarntask"));

  auto failed = run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::focusSetIntention, "write"), {extra_}, 10));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->succeeded);
  EXPECT_EQ(failed->exitCode, 3);
  EXPECT_EQ(failed->stderr, "oops");
  // The exit code is 3, so stderr is chosen for the summary although stdout holds "partial".
  EXPECT_EQ(failed->summary, "oops");
  EXPECT_EQ(failed->stdout, "partial");

  // No form, a missing input or no program: no result, so the bus drops a file instead.
  EXPECT_FALSE(run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::musicNextTrack), {extra_}, 10)));
  EXPECT_FALSE(run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::focusSetIntention), {extra_}, 10)));
  // This kind does have a command-line form, but no zarnram program has been stubbed, so the
  // lookup is what fails.
  EXPECT_FALSE(run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::ramPurge), {extra_}, 10)));

  // The raw call takes the arguments as they are. "two words" comes back whole from the script's
  // second argument, so no shell has split it on the way.
  auto raw = run(ZarnSuiteCLIBridge::runRawCLI(ZarnSuiteApp::zarnMusic, {"status", "two words"}, {extra_}, 10));
  EXPECT_EQ(raw.summary, "Playing two words");
  auto missing = run(ZarnSuiteCLIBridge::runRawCLI(ZarnSuiteApp::zarnRAM, {"purge"}, {extra_}, 10));
  // Unlike runCLI, the raw call returns a result even when there is no program. Its code 127 is
  // the one shells use for a command that was not found.
  EXPECT_EQ(missing, (ZarnSuiteCommandResult{.succeeded = false,
                                             .exitCode = 127,
                                             .stdout = "",
                                             .stderr = "ZarnRAM CLI binary not found.",
                                             .transport = ZarnSuiteCommandTransport::unavailable(),
                                             .summary = "ZarnRAM CLI is not installed."}));
}

TEST_F(ZarnSuiteCLIRunTest, ProgramsThatOutliveTheirTimeOutAreStopped) {
  // With exec the sleep replaces the shell, so the signal meant for the program reaches the sleep
  // itself and no child is left behind.
  stub(extra_ / "zarnkill", "exec sleep 30");
  // Ignores SIGTERM, and so does the sleep it starts: only SIGKILL ends them.
  stub(extra_ / "zarnpulse-cli", "trap '' TERM\nwhile :; do sleep 1; done");
  struct Case {
    ZarnSuiteApp app;
    double timeout;
  };
  // Time-outs below one second are raised to one: 0 and 0.2 both wait 1 s, while 1.5 is kept. With
  // the 0.05 s allowance, the lower limits checked are 0.95, 1.45 and 0.95 s.
  for (auto c : {Case{ZarnSuiteApp::zarnKill, 0}, Case{ZarnSuiteApp::zarnKill, 1.5}, Case{ZarnSuiteApp::zarnPulse, 0.2}}) {
    auto started = std::chrono::steady_clock::now();
    auto result = run(ZarnSuiteCLIBridge::runRawCLI(c.app, {"x"}, {extra_}, c.timeout));
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.stderr, "Operation cancelled.");
    EXPECT_EQ(result.summary, "Operation cancelled.");
    EXPECT_TRUE(result.stdout.empty());
    // Never before max(time-out, 1 s); well before the child's own 30 s.
    EXPECT_GE(elapsed, std::max(c.timeout, 1.0) - 0.05) << c.app.rawValue();
    EXPECT_LT(elapsed, 20) << c.app.rawValue();
  }
}

TEST_F(ZarnSuiteCLIRunTest, ARunawayOutputIsCappedAndReportedAsAFailedRun) {
  // yes never ends by itself, so only the output cap or the time-out of 60 s can stop it. The
  // summary checked below tells which of them did.
  stub(extra_ / "zarnram-cli", "exec yes 'more output than anyone needs'");
  auto result = run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::ramPurge), {extra_}, 60));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->succeeded);
  EXPECT_EQ(result->exitCode, -1);
  // What was read before the cap is dropped, not handed back in part.
  EXPECT_TRUE(result->stdout.empty());
  EXPECT_EQ(result->summary, "zarnram-cli wrote more than 16 MiB of output and was stopped.");
  EXPECT_EQ(result->transport, ZarnSuiteCommandTransport::cli("zarnram-cli"));
  // Just under the cap is an ordinary run, all of it kept.
  stub(extra_ / "zarnram-cli", "head -c 16777000 /dev/zero | tr '\\0' 'x'; echo");
  result = run(ZarnSuiteCLIBridge::runCLI(envelope(Kind::ramPurge), {extra_}, 60));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitCode, 0);
  // The cap of 16 MiB is 16,777,216 bytes. The script writes 16,777,000 characters and a newline,
  // 215 bytes below it, and the newline is then trimmed away.
  EXPECT_EQ(result->stdout.size(), 16777000u);
}

TEST_F(ZarnSuiteCLIRunTest, AProgramThatCannotStartIsAFailedRun) {
  fs::create_directories(extra_);
  // The file exists and is executable, so the lookup accepts it, but the system cannot start it
  // without its interpreter. That separates this case, with code -1, from a missing program with
  // 127.
  std::ofstream(extra_ / "zarnram-cli") << "#!/no/such/interpreter\n";
  fs::permissions(extra_ / "zarnram-cli", fs::perms(0755));
  auto result = run(ZarnSuiteCLIBridge::runRawCLI(ZarnSuiteApp::zarnRAM, {}, {extra_}, 5));
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_FALSE(result.stderr.empty());
  // Without any output, the start error fills stderr and serves as the summary too.
  EXPECT_EQ(result.summary, result.stderr);
}

}  // namespace
}  // namespace zarn
