/*
 * Translates a suite command into a sibling's command line, runs that program under time and
 * output limits, and condenses the outcome into a result with a one-line summary. The envelope's
 * texts are cleaned first, then a table of forms picks the app and arguments, the app finds its
 * executable, and runExecutable does the rest. An empty optional means the command has no
 * command-line form or the program was not found, while a failed run is still a result. The
 * coroutine entry points move this blocking work to runBlocking. Separate helpers post and observe
 * data-changed notices by app.
 */
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/System/ZarnProcessRunner.h"

namespace zarn {
namespace {

using Kind = ZarnSuiteCommandKind;
using Argument = std::optional<std::string>;

// What a row may read from the envelope, cleaned.
struct Inputs {
  Argument payload;
  Argument targetName;
  // Decimal text of an id above 1; invocation leaves it empty for anything lower.
  Argument targetPID;
};

// Blank text counts as absent, so a row needs to test presence alone: "  " gives nothing and " a "
// gives "a".
Argument cleaned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Argument firstOf(const Argument& a, const Argument& b) { return a ? a : b; }

std::optional<ZarnSuiteCLIInvocation> call(ZarnSuiteApp app, std::vector<std::string> arguments) {
  return ZarnSuiteCLIInvocation{app, std::move(arguments)};
}

// Each row is one of the forms the siblings' programs take: a fixed list, a
// required or optional value, a value with a default, a toggle word, a path
// with a query, a process, or a value that falls back to a fixed list.
std::optional<ZarnSuiteCLIInvocation> row(Kind kind, const Inputs& in,
                                          const std::function<std::string(const Argument&)>& toggle,
                                          const std::function<std::optional<std::pair<std::string, std::string>>(
                                              const Argument&, const Argument&)>& pathAndQuery) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new kind without a row. An empty result means the command cannot be expressed as a command
  // line.
  switch (kind) {
    case Kind::ramPurge:  // fixed list
      return call(ZarnSuiteApp::zarnRAM, {"purge", "--json"});
    // A payload of "gentle" gives offload gentle --limit 80 --json; without one the word is
    // "balanced".
    case Kind::ramOffload:  // value with default, then an option pair
      return call(ZarnSuiteApp::zarnRAM, {"offload", in.payload.value_or("balanced"), "--limit", "80", "--json"});
    case Kind::ramSmartOffload:  // fixed lists
      return call(ZarnSuiteApp::zarnRAM, {"offload", "--mode", "gentle", "--json"});
    case Kind::ramThawAll:
      return call(ZarnSuiteApp::zarnRAM, {"thaw", "--all", "--json"});
    case Kind::killAllFrozen:
      return call(ZarnSuiteApp::zarnKill, {"kill-frozen", "--json"});
    case Kind::pulseQueryLog: {  // path and query
      auto pair = pathAndQuery(in.payload, in.targetName);
      if (!pair) return std::nullopt;
      return call(ZarnSuiteApp::zarnPulse, {"query", pair->first, pair->second, "--json"});
    }
    case Kind::pulseSnapshot:  // fixed list ending in a mode flag
      return call(ZarnSuiteApp::zarnPulse, {"snapshot", "--compact"});
    case Kind::killQuitApp: {  // required value, target name first; the payload follows a name
      auto value = firstOf(in.targetName, in.payload);
      if (!value) return std::nullopt;
      std::vector<std::string> arguments{"quit", *value};
      // The payload is added only beside a name, because without a name it is already the value.
      // Name "Notes" and payload "x" give quit Notes x --json; "x" alone gives quit x --json.
      if (in.targetName && in.payload) arguments.push_back(*in.payload);
      arguments.emplace_back("--json");
      return call(ZarnSuiteApp::zarnKill, std::move(arguments));
    }
    case Kind::killFreeze:  // process, nothing without one
      // A name or payload does not stand in for the process here, unlike in the inspect row.
      if (!in.targetPID) return std::nullopt;
      return call(ZarnSuiteApp::zarnKill, {"freeze", *in.targetPID, "--json"});
    case Kind::killInspect: {  // process, else the name, else the payload
      auto value = firstOf(in.targetPID, firstOf(in.targetName, in.payload));
      if (!value) return std::nullopt;
      return call(ZarnSuiteApp::zarnKill, {"inspect", *value, "--json"});
    }
    case Kind::mixerMute: {  // value (payload, else name) or a fixed list of its own
      auto value = firstOf(in.payload, in.targetName);
      // Absence widens the command: a missing or blank payload and name mute everything. A caller
      // that means one app must make sure that its text is not blank.
      if (!value) return call(ZarnSuiteApp::zarnMixer, {"mute", "--all", "--json"});
      return call(ZarnSuiteApp::zarnMixer, {"mute", *value, "--json"});
    }
    case Kind::musicPlay: {  // required value, payload first; the name after the flag
      auto value = firstOf(in.payload, in.targetName);
      if (!value) return std::nullopt;
      std::vector<std::string> arguments{"play", *value, "--json"};
      // Payload "song" with name "Deck" gives play song --json --player Deck.
      if (in.targetName) arguments.insert(arguments.end(), {"--player", *in.targetName});
      return call(ZarnSuiteApp::zarnMusic, std::move(arguments));
    }
    case Kind::focusSetIntention:  // required payload
      if (!in.payload) return std::nullopt;
      return call(ZarnSuiteApp::zarnFocus, {"intention", *in.payload, "--json"});
    case Kind::focusShield:  // toggle
      return call(ZarnSuiteApp::zarnFocus, {"shield", toggle(in.payload), "--json"});
    case Kind::taskList: {  // optional value, target name first
      std::vector<std::string> arguments{"list"};
      // One value at most is passed on, so a payload beside a target name is dropped.
      if (auto value = firstOf(in.targetName, in.payload)) arguments.push_back(*value);
      arguments.emplace_back("--json");
      return call(ZarnSuiteApp::zarnTask, std::move(arguments));
    }
    // Listed one by one although they share the result, which keeps the switch complete. For these
    // kinds runCLIBlocking returns nothing before looking for a program.
    case Kind::ramOpenDashboard:
    case Kind::ramOpenDiskLab:
    case Kind::pulseToggleHUD:
    case Kind::pulseOpenThermalsPower:
    case Kind::killOpenCrosshair:
    case Kind::killToggleQuickHUD:
    case Kind::killOpenAnalytics24h:
    case Kind::mixerShowMiniMixer:
    case Kind::musicNextTrack:
    case Kind::focusShowMiniTimer:
    case Kind::taskOpenStudio:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string firstNonEmptyText(const Json& object) {
  // The order is the preference: "summary" wins over "message", and that over "error". A key
  // holding a number or an empty string is passed over in favour of the next.
  for (auto key : {"summary", "message", "error"}) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return {};
}

// The exit code -1 marks a run whose own exit code is not reported. The description serves as both
// error text and summary, and the transport still names the program that was tried.
ZarnSuiteCommandResult failedRun(const std::string& binaryName, const std::string& description) {
  return {.succeeded = false,
          .exitCode = -1,
          .stdout = {},
          .stderr = description,
          .transport = ZarnSuiteCommandTransport::cli(binaryName),
          .summary = description};
}

// Cancels the run's token once the time is up, unless the run ended first.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<ZarnProcessCancellation> token, std::chrono::milliseconds limit)
      : thread_([this, token = std::move(token), limit] {
          std::unique_lock lock(mutex_);
          // The predicate form ignores spurious wake-ups and returns false only when the limit
          // passes with done_ still unset. That alone leads to a cancel.
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) token->cancel();
        }) {}
  // Ends the wait early and joins, so no watchdog thread outlives the run. The inner block
  // releases the mutex before the join; the thread needs it to wake, so holding it would deadlock.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The thread captures this, so the object has to stay where it was built.
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest exists
};

}  // namespace

std::string ZarnSuiteCLIBridge::dataChangedNotificationName(ZarnSuiteApp app) {
  // Posting and observing both take the name from here, which keeps the two ends in step.
  return "com.halvorn.suite.datachanged." + app.lowercasedRawValue();
}

void ZarnSuiteCLIBridge::postDataChanged(ZarnSuiteApp app) {
  DistributedNotificationCenter::defaultCenter().post(dataChangedNotificationName(app));
}

DistributedNotificationCenter::Token ZarnSuiteCLIBridge::observeDataChanged(ZarnSuiteApp app,
                                                                           std::function<void()> handler,
                                                                           Dispatcher dispatcher) {
  // The wrapper discards the delivered text, since the handler is already bound to one app by the
  // notification name.
  return DistributedNotificationCenter::defaultCenter().observe(
      dataChangedNotificationName(app), [handler = std::move(handler)](const std::string&) { handler(); },
      std::move(dispatcher));
}

std::string ZarnSuiteCLIBridge::normalizeToggleAction(const std::optional<std::string>& payload) {
  if (!payload) return "toggle";
  // Letter case is ignored but spaces are not: "ENABLED" gives "on", while " on" matches nothing
  // and gives "toggle". Text that comes through invocation has been trimmed before.
  auto word = asciiLowercased(*payload);
  for (auto on : {"on", "enable", "enabled", "true", "1"})
    if (word == on) return "on";
  for (auto off : {"off", "disable", "disabled", "false", "0"})
    if (word == off) return "off";
  return "toggle";
}

std::optional<std::pair<std::string, std::string>> ZarnSuiteCLIBridge::parsePathAndSQL(
    const std::optional<std::string>& payload, const std::optional<std::string>& targetName) {
  // Three forms are tried in turn: a JSON object, "path::query", then the target name as path with
  // the whole payload as query. A form that yields an empty half falls through to the next. A
  // payload that is present must not be empty, because front() is read below; invocation ensures
  // this through cleaned.
  if (!payload) return std::nullopt;
  if (payload->front() == '{') {
    try {
      auto json = parseJSON(*payload);
      if (json.is_object()) {
        auto text = [&](const char* first, const char* second) {
          std::string value;
          // The second key is consulted only when the first cannot be read as text. An empty
          // string under the first key therefore counts as found and makes this form fail.
          if (!json::tryGet(json.value(first, Json()), value)) json::tryGet(json.value(second, Json()), value);
          return trimWhitespaceAndNewlines(value);
        };
        auto path = text("path", "file");
        auto query = text("sql", "query");
        if (!path.empty() && !query.empty()) return std::pair{path, query};
      }
    } catch (const std::exception&) {
    }
  }
  // Splits at the first "::" so that the query may contain more of them: "a.db::select x::text"
  // gives "a.db" and "select x::text".
  if (auto at = payload->find("::"); at != std::string::npos) {
    auto path = trimWhitespaceAndNewlines(std::string_view(*payload).substr(0, at));
    auto query = trimWhitespaceAndNewlines(std::string_view(*payload).substr(at + 2));
    if (!path.empty() && !query.empty()) return std::pair{path, query};
  }
  if (targetName) return std::pair{*targetName, *payload};
  return std::nullopt;
}

std::optional<ZarnSuiteCLIInvocation> ZarnSuiteCLIBridge::invocation(const ZarnSuiteCommandEnvelope& envelope) {
  Inputs inputs{cleaned(envelope.payload), cleaned(envelope.targetName), std::nullopt};
  // On POSIX systems 1 is the init process, and zero or negative numbers can address process
  // groups, so none of them becomes a target. Such an id counts as absent: the freeze row then
  // gives nothing and the inspect row turns to the name.
  if (envelope.targetPID && *envelope.targetPID > 1) inputs.targetPID = std::to_string(*envelope.targetPID);
  return row(envelope.kind, inputs, normalizeToggleAction, parsePathAndSQL);
}

std::optional<ZarnSuiteCommandResult> ZarnSuiteCLIBridge::runCLIBlocking(
    const ZarnSuiteCommandEnvelope& envelope, const std::vector<std::filesystem::path>& extra, double timeoutSeconds) {
  auto planned = invocation(envelope);
  // Returned before any file lookup, so the caller cannot tell this case from a program that was
  // not found.
  if (!planned) return std::nullopt;
  auto executable = planned->targetApp.cliExecutableURL(extra);
  if (!executable) return std::nullopt;
  return runExecutable(*executable, planned->arguments, timeoutSeconds);
}

Task<std::optional<ZarnSuiteCommandResult>> ZarnSuiteCLIBridge::runCLI(
    ZarnSuiteCommandEnvelope envelope, std::vector<std::filesystem::path> extraSearchDirectories,
    double timeoutSeconds) {
  // The closure owns its data through moves from the by-value parameters, so it does not depend on
  // references to the caller's objects while the coroutine is suspended.
  auto work = [envelope = std::move(envelope), extra = std::move(extraSearchDirectories), timeoutSeconds] {
    return runCLIBlocking(envelope, extra, timeoutSeconds);
  };
  co_return co_await runBlocking(std::move(work));
}

Task<ZarnSuiteCommandResult> ZarnSuiteCLIBridge::runRawCLI(ZarnSuiteApp app, std::vector<std::string> arguments,
                                                           std::vector<std::filesystem::path> extraSearchDirectories,
                                                           double timeoutSeconds) {
  auto work = [app, arguments = std::move(arguments), extra = std::move(extraSearchDirectories), timeoutSeconds] {
    auto executable = app.cliExecutableURL(extra);
    // Unlike runCLI, a missing program gives a full result here. Its exit code 127 is the one
    // shells use for a command not found.
    if (!executable) {
      std::string name(app.rawValue());
      return ZarnSuiteCommandResult{
          .succeeded = false,
          .exitCode = 127,
          .stdout = {},
          .stderr = name + " CLI binary not found.",
          .transport = ZarnSuiteCommandTransport::unavailable(),
          .summary = zarnText(name + " CLI is not installed.", name + " CLI aracı kurulu değil.",
                              ZarnLanguage::current())};
    }
    return runExecutable(*executable, arguments, timeoutSeconds);
  };
  co_return co_await runBlocking(std::move(work));
}

ZarnSuiteCommandResult ZarnSuiteCLIBridge::runExecutable(const std::filesystem::path& executable,
                                                         const std::vector<std::string>& arguments,
                                                         double timeoutSeconds) {
  auto binaryName = executable.filename().string();
  // One token serves two triggers, the watchdog and the output check, so the flag below is needed
  // to tell them apart afterwards.
  auto token = std::make_shared<ZarnProcessCancellation>();
  std::size_t stdoutBytes = 0;
  bool overflowed = false;

  SubprocessOptions options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = Subprocess::currentEnvironment();
  options.stdoutLimit = OutputLimit::head(kMaxStandardOutputBytes);
  options.stderrLimit = OutputLimit::tail(ZarnProcessRunner::kTailLimit);
  options.cancellation = token;
  options.killGroupAfterExit = true;
  options.onOutput = [&](const SubprocessOutput& chunk) {
    // Standard error does not count towards this limit. After the first overflow further chunks
    // are ignored, so the token is cancelled here once.
    if (chunk.stream != OutputStream::standardOutput || overflowed) return;
    stdoutBytes += chunk.bytes.size();
    // Output of exactly the limit is accepted; one byte more stops the run.
    if (stdoutBytes > kMaxStandardOutputBytes) {
      overflowed = true;
      token->cancel();
    }
  };

  SubprocessResult outcome;
  try {
    // Never below one second, also for a time-out of zero or a NaN.
    double seconds = timeoutSeconds >= 1 ? std::min(timeoutSeconds, 1e7) : 1.0;
    // The upper bound of 1e7 seconds keeps the conversion to whole milliseconds in range, even for
    // infinity: 2.5 becomes 2500 and 0.5 becomes 1000. The watchdog lives inside the try block, so
    // it is joined before the outcome is examined, also when run throws.
    Watchdog watchdog(token, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
    outcome = Subprocess::run(options);
  } catch (const std::exception& error) {
    return failedRun(binaryName, error.what());
  }
  // Tested before the cancelled flag because an overflow cancels through the same token and would
  // otherwise get the general cancellation message.
  if (overflowed) {
    auto limit = std::to_string(kMaxStandardOutputBytes / (1024 * 1024));
    return failedRun(binaryName,
                     zarnText(binaryName + " wrote more than " + limit + " MiB of output and was stopped.",
                              binaryName + " " + limit + " MiB'tan fazla çıktı yazdı ve durduruldu.",
                              ZarnLanguage::current()));
  }
  // A run stopped by the watchdog ends here, and any output gathered so far is left out of the
  // result.
  if (outcome.cancelled) return failedRun(binaryName, ZarnProcessError::cancelled().message());

  auto out = trimWhitespaceAndNewlines(decodeUTF8Lossy(outcome.standardOutput));
  auto err = trimWhitespaceAndNewlines(decodeUTF8Lossy(outcome.standardError));
  auto exitCode = static_cast<std::int32_t>(outcome.exitCode());
  // Must come before the return, which moves both texts away.
  auto summary = extractSummary(out, err, binaryName, exitCode);
  return {.succeeded = exitCode == 0,
          .exitCode = exitCode,
          .stdout = std::move(out),
          .stderr = std::move(err),
          .transport = ZarnSuiteCommandTransport::cli(binaryName),
          .summary = std::move(summary)};
}

std::string ZarnSuiteCLIBridge::extractSummary(const std::string& stdout, const std::string& stderr,
                                               const std::string& binaryName, std::int32_t exitCode) {
  // Plain text is an expected case: the parse error is swallowed and the line search below takes
  // over. An object without a usable text also goes on to that search.
  try {
    auto json = parseJSON(stdout);
    if (json.is_object()) {
      if (auto text = firstNonEmptyText(json); !text.empty()) return text;
    } else if (json.is_array()) {
      // An array of three gives "name: 3 item(s)", whatever the exit code.
      return binaryName + ": " + std::to_string(json.size()) + " item(s)";
    }
  } catch (const std::exception&) {
  }
  // Error text is preferred only for a failed run that wrote some; a failure with an empty error
  // stream is summed up from standard output.
  const auto& text = exitCode != 0 && !stderr.empty() ? stderr : stdout;
  for (auto line : splitLines(text)) {
    // Skips lines of spaces and tabs, so the summary is the first line with content. The fixed
    // sentences below are reached when the chosen text has none.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    return trimWhitespaceAndNewlines(line);
  }
  if (exitCode != 0) return binaryName + " exited with code " + std::to_string(exitCode) + ".";
  return binaryName + " completed.";
}

}  // namespace zarn
