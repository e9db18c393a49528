/*
 * Runs real child processes and checks what the runner hands back: captured output, exit codes,
 * environment, working folder and cancellation. runShell passes a script to /bin/sh, and emit
 * builds script text that writes a known number of bytes to a chosen descriptor. A non-zero exit
 * is an ordinary result here, while a cancelled run and a failed start are thrown as errors. The
 * last test covers the error messages in English and Turkish.
 */
#include "ZarnKit/System/ZarnProcessRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

ZarnProcessResult runShell(const std::string& script, bool captureFullStdout = false,
                           std::shared_ptr<ZarnProcessCancellation> token = nullptr,
                           std::function<void(const std::string&)> onOutput = nullptr) {
  return ZarnProcessRunner::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, captureFullStdout,
                                std::move(token), std::move(onOutput));
}

// N bytes on the given descriptor, the first one 'F' so that losing it shows.
std::string emit(std::size_t n, int fd) {
  // The 'F' is one of the n bytes, so head supplies n - 1 and n must be at least 1. tr turns the
  // zero bytes into 'x'. The braces send both parts to the same descriptor, and the closing
  // semicolon lets two of these strings be joined into one script.
  return "{ printf F; head -c " + std::to_string(n - 1) + " /dev/zero | tr '\\0' x; } >&" + std::to_string(fd) + ";";
}

TEST(ZarnProcessRunner, KeepsTheLast32KiBOfEachStream) {
  struct Case {
    std::size_t size;
    bool firstByteKept;
  };
  // 32 KiB is 32768 bytes. One byte more pushes out the 'F' at the front, so the tail is kept and
  // not the head. 200000 bytes are more than a Linux pipe holds by default, so the child could not
  // finish unless its output were read while it runs.
  for (auto c : {Case{32767, true}, Case{32768, true}, Case{32769, false}, Case{200000, false}}) {
    SCOPED_TRACE(c.size);
    auto result = runShell(emit(c.size, 1) + emit(c.size, 2));
    for (const Bytes* stream : {&result.stdout, &result.stderr}) {
      ASSERT_EQ(stream->size(), std::min<std::size_t>(c.size, 32768));
      EXPECT_EQ(stream->front() == 'F', c.firstByteKept);
      EXPECT_EQ(stream->back(), 'x');
    }
  }
}

TEST(ZarnProcessRunner, FullStdoutArrivesWholeAlsoThroughTheCallback) {
  std::mutex lock;
  std::string live;
  auto collect = [&](const std::string& chunk) {
    EXPECT_FALSE(chunk.empty());
    // The lock means that collect need not rely on being called from one particular thread.
    std::lock_guard guard(lock);
    live += chunk;
  };
  auto result = runShell(emit(2 << 20, 1), true, nullptr, collect);
  ASSERT_EQ(result.stdout.size(), 2u << 20);
  EXPECT_EQ(result.stdout.front(), 'F');
  EXPECT_EQ(live.size(), 2u << 20);
  // Exactly one 'F' shows that the first chunk was neither lost nor delivered twice.
  EXPECT_EQ(std::count(live.begin(), live.end(), 'F'), 1);

  // Error output goes to the same callback, unmarked. Its start was certainly read
  // before the exit; what was still in the pipe at the exit is kept but not shown
  // live, while standard output after the exit still is.
  live.clear();
  result = runShell(emit(1 << 20, 2) + emit(1 << 20, 1), true, nullptr, collect);
  ASSERT_EQ(result.stdout.size(), 1u << 20);
  // The full capture applies to standard output alone; error output is still cut to its last 32
  // KiB.
  EXPECT_EQ(result.stderr.size(), 32768u);
  EXPECT_EQ(std::count(live.begin(), live.end(), 'F'), 2);
  // Standard output supplies its whole 1 MiB and error output at least its first byte, which gives
  // the lower limit. The upper limit is both streams in full.
  EXPECT_GT(live.size(), 1u << 20);
  EXPECT_LE(live.size(), 2u << 20);
}

TEST(ZarnProcessRunner, ReturnsNonZeroExitsAndSignalsAsCodes) {
  EXPECT_EQ(runShell("exit 3").exitCode, 3);
  // Death by a signal gives the bare signal number, 9 here, and not the 128 + 9 that a shell would
  // report.
  EXPECT_EQ(runShell("kill -KILL $$").exitCode, SIGKILL);
  auto result = runShell("printf 'out'; printf 'err' >&2; exit 0");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutString(), "out");
  EXPECT_EQ(result.stderrString(), "err");
}

TEST(ZarnProcessRunner, AddsTheGivenEnvironmentToTheInheritedOne) {
  ::setenv("ZARN_INHERITED", "kept", 1);
  ::setenv("ZARN_REPLACED", "old", 1);
  auto result = ZarnProcessRunner::run("/bin/sh", {"-c", "echo $ZARN_INHERITED $ZARN_REPLACED $ZARN_ADDED"},
                                       std::nullopt,
                                       std::map<std::string, std::string>{{"ZARN_REPLACED", "new"}, {"ZARN_ADDED", "1"}});
  ::unsetenv("ZARN_INHERITED");
  ::unsetenv("ZARN_REPLACED");
  EXPECT_EQ(result.stdoutString(), "kept new 1\n");
  test::TempDir dir;
  EXPECT_EQ(ZarnProcessRunner::run("/bin/pwd", {}, dir.path()).stdoutString(), dir.path().string() + "\n");
}

TEST(ZarnProcessRunner, ACancelledTokenStartsNothing) {
  test::TempDir dir;
  auto token = std::make_shared<ZarnProcessCancellation>();
  token->cancel();
  // A second cancel on the same token must do no harm.
  token->cancel();
  auto marker = dir / "ran";
  try {
    runShell("touch '" + marker.string() + "'", false, token);
    FAIL() << "no error";
  } catch (const ZarnProcessError& e) {
    EXPECT_EQ(e.kind(), ZarnProcessError::Kind::cancelled);
  }
  // If a shell had been started after all, it would need a moment to create the marker; checking
  // at once could miss it.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ZarnProcessRunner, CancellingDuringARunThrowsEvenAfterOutput) {
  auto token = std::make_shared<ZarnProcessCancellation>();
  auto start = std::chrono::steady_clock::now();
  // The script ignores TERM and loops for ever, so a polite signal alone cannot end it. Cancelling
  // from the output callback ensures that the child is already running at that point.
  EXPECT_THROW(runShell("trap '' TERM; echo hello; while :; do sleep 0.05; done", false, token,
                        [&](const std::string&) { token->cancel(); }),
               ZarnProcessError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A token that was never cancelled serves several runs in turn.
  auto reusable = std::make_shared<ZarnProcessCancellation>();
  EXPECT_EQ(runShell("exit 0", false, reusable).exitCode, 0);
  EXPECT_EQ(runShell("exit 4", false, reusable).exitCode, 4);
}

TEST(ZarnProcessRunner, StartFailuresAreThePlatformsError) {
  EXPECT_THROW(ZarnProcessRunner::run("/nonexistent/tool", {}), std::system_error);
}

TEST(ZarnProcessRunner, StringsRepairInvalidUTF8) {
  // The byte \377 never occurs in UTF-8, and \342\202 is the start of a three-byte character that
  // breaks off. Each of the two becomes a single U+FFFD.
  auto result = runShell("printf 'a\\377b\\342\\202'");
  // The literal is split before "b" because b is a hex digit and would otherwise be taken into the
  // escape \xBD.
  EXPECT_EQ(result.stdoutString(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ZarnProcessError, MessagesInBothLanguages) {
  test::TempHome home;
  struct Case {
    std::function<ZarnProcessError()> make;
    std::string en, tr;
  };
  // The exit message is the error output with outer white space removed, including the no-break
  // space and the line separator. If nothing is left, the exit code is named instead.
  const Case cases[] = {
      {[] { return ZarnProcessError::binaryNotFound("python3"); }, "Required executable 'python3' was not found.",
       "Gerekli 'python3' aracı bulunamadı."},
      {[] { return ZarnProcessError::cancelled(); }, "Operation cancelled.", "İşlem iptal edildi."},
      // The exit message has no Turkish form.
      {[] { return ZarnProcessError::nonZeroExit(2, "\n  tool: bad input \r\n"); }, "tool: bad input", "tool: bad input"},
      {[] { return ZarnProcessError::nonZeroExit(1, "\xC2\xA0" "failed\xE2\x80\xA8"); }, "failed", "failed"},
      {[] { return ZarnProcessError::nonZeroExit(3, " \n\t "); }, "Process exited with code 3.",
       "Process exited with code 3."},
  };
  // Each language is paired with a pointer to the matching text member, so one table serves both.
  for (auto [language, pick] : {std::pair{ZarnLanguage(ZarnLanguage::en), &Case::en},
                                std::pair{ZarnLanguage(ZarnLanguage::tr), &Case::tr}}) {
    ZarnLanguage::setCurrent(language);
    for (const auto& c : cases) {
      // The error is made after setCurrent, so its text is in the language under test even if it
      // is fixed at construction.
      auto error = c.make();
      EXPECT_EQ(error.message(), c.*pick);
      EXPECT_EQ(std::string(error.what()), c.*pick);
    }
  }
}

}  // namespace
}  // namespace zarn
