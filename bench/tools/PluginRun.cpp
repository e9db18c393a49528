// Runs the plug-in in one folder once, as the script runner does, and prints one
// JSON line with the outcome.
//
//   plugin-run --folder DIR --action search|test|event [--trusted HEX] [--query Q]
//              [--limit N] [--category C] [--config K=V]... [--secret K=V]...
//              [--proxy socks5|http --proxy-host H --proxy-port P
//               [--proxy-user U --proxy-password W]]
//              [--event added|completed NAME HASH PATH BYTES [RATIO]]
//
// Prints {"rows":[…]}, {"success":…,"summary":…,"latencyMs":…}, {"log":"…"} or
// {"error":"…"}. Exit status: 0 on success, 1 on failure, 2 for bad arguments.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio.hpp>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "bench/tools/PluginToolOutput.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Parses the command line into Options, reads and validates the folder's plugin.json, then runs
// one action as a coroutine on a private event loop. Bad arguments are settled in run() before the
// result printer is entered, so they give usage text and status 2; later failures travel as
// exceptions through the future into printPluginToolResult(). A test that reports no success, or
// an event whose log line is not at info level, also yields status 1, but with a regular result
// object instead of an exception.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: plugin-run --folder DIR --action search|test|event [--trusted HEX] [--query Q]\n"
    "                  [--limit N] [--category C] [--config K=V]... [--secret K=V]...\n"
    "                  [--proxy socks5|http --proxy-host H --proxy-port P\n"
    "                   [--proxy-user U --proxy-password W]]\n"
    "                  [--event added|completed NAME HASH PATH BYTES [RATIO]]\n";

// Carries a bad-argument message from the parsing helpers to run(). An empty text stands for
// --help, where the usage text follows without an error line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one run needs, filled by parseArguments(). `event` is set when the action is event and
// stays empty otherwise; runOnce() depends on that when it dereferences it.
struct Options {
  fs::path folder;
  PluginScriptRunner::Action action = PluginScriptRunner::Action::search;
  std::optional<std::string> trusted;
  std::string query;
  std::int64_t limit = 50;
  std::optional<TorrentCategory> category;
  std::map<std::string, std::string> config;
  std::map<std::string, std::string> secrets;
  std::optional<ActiveProxyConfig> proxy;
  std::optional<TorrentPluginEvent> event;
};

// T is the type the caller stores, for example a 16-bit port or a 64-bit limit. A failed parse
// becomes a UsageError that names the option, so run() answers with status 2.
template <typename T>
T parseNumber(const std::string& option, const std::string& text) {
  auto value = parseDecimalInteger<T>(text);
  if (!value) throw UsageError(option + ": not a number: " + text);
  return *value;
}

// Splits at the first '=', so a value may hold more of them: "a=b=c" gives "a" and "b=c". "a="
// gives an empty value, while "=b" is refused because the key would be empty.
std::pair<std::string, std::string> parsePair(const std::string& option, const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) throw UsageError(option + " expects K=V, got " + text);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Collects the words first and checks how they fit together after the loop, so options may come in
// any order.
Options parseArguments(const std::vector<std::string>& args) {
  Options o;
  std::optional<std::string> folder, action, proxyKind, proxyHost, proxyUser, proxyPassword;
  std::optional<std::uint16_t> proxyPort;
  std::vector<std::string> eventWords;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    // Moves the loop index on to the value it returns. `a` was bound before that and still names
    // the option, so repeated calls, as --event makes them, report the right name when words run
    // out.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--folder") folder = value();
    else if (a == "--action") action = value();
    else if (a == "--trusted") o.trusted = value();
    else if (a == "--query") o.query = value();
    else if (a == "--limit") o.limit = parseNumber<std::int64_t>(a, value());
    else if (a == "--category") {
      auto c = torrentCategoryFromRaw(value());
      // value() has moved `i`, so args[i] is now the rejected category text and not the option.
      if (!c) throw UsageError("unknown category " + args[i]);
      o.category = c;
    } else if (a == "--config") o.config.insert(parsePair(a, value()));
    else if (a == "--secret") o.secrets.insert(parsePair(a, value()));
    else if (a == "--proxy") proxyKind = value();
    else if (a == "--proxy-host") proxyHost = value();
    else if (a == "--proxy-port") proxyPort = parseNumber<std::uint16_t>(a, value());
    else if (a == "--proxy-user") proxyUser = value();
    else if (a == "--proxy-password") proxyPassword = value();
    else if (a == "--event") {
      eventWords.push_back(value());
      // The first word decides how many follow: completed takes NAME HASH PATH BYTES RATIO,
      // anything else the first four. An unknown word is therefore not refused here but below,
      // once the action is known to be event.
      std::size_t words = eventWords[0] == "completed" ? 5 : 4;
      for (std::size_t n = 0; n < words; ++n) eventWords.push_back(value());
    } else if (a == "--help" || a == "-h") throw UsageError("");
    else throw UsageError("unknown argument " + a);
  }
  if (!folder) throw UsageError("--folder is required");
  o.folder = *folder;
  // `action` is an optional, and an empty one equals none of these strings, so a missing --action
  // ends in the same error as a wrong one.
  if (action == "search") o.action = PluginScriptRunner::Action::search;
  else if (action == "test") o.action = PluginScriptRunner::Action::test;
  else if (action == "event") o.action = PluginScriptRunner::Action::event;
  else throw UsageError("--action must be search, test or event");
  // Host and port are mandatory with --proxy, user and password are not. Without --proxy, a stray
  // --proxy-* option is refused, so that a run meant to go through a proxy does not quietly go
  // without one.
  if (proxyKind) {
    if (*proxyKind != "socks5" && *proxyKind != "http") throw UsageError("--proxy must be socks5 or http");
    if (!proxyHost || !proxyPort) throw UsageError("--proxy needs --proxy-host and --proxy-port");
    auto kind = *proxyKind == "socks5" ? ProxyProtocolKind::socks5 : ProxyProtocolKind::httpConnect;
    o.proxy.emplace("plugin-run", "plugin-run", kind, *proxyHost, *proxyPort, proxyUser, proxyPassword, true, true,
                    false);
  } else if (proxyHost || proxyPort || proxyUser || proxyPassword) {
    throw UsageError("--proxy-* options need --proxy");
  }
  if (o.action == PluginScriptRunner::Action::event) {
    if (eventWords.empty()) throw UsageError("--action event needs --event");
    // The words lie as kind, NAME, HASH, PATH, BYTES and, for completed, RATIO, so index 4 is the
    // byte count and index 5 the ratio.
    const auto& w = eventWords;
    auto category = o.category.value_or(TorrentCategory::general);
    auto bytes = parseNumber<std::int64_t>("--event", w[4]);
    if (w[0] == "added") o.event = TorrentPluginEvent::torrentAdded(w[1], w[2], w[3], bytes, category);
    else if (w[0] == "completed") {
      double ratio = 0;
      try {
        std::size_t used = 0;
        ratio = std::stod(w[5], &used);
        // stod() stops at the first character it cannot use, so the count of characters read must
        // equal the length: "1.5x" reads 3 of 4 and is refused. The exception thrown here joins
        // stod()'s own in the handler below.
        if (used != w[5].size()) throw std::invalid_argument(w[5]);
      } catch (const std::exception&) {
        throw UsageError("--event: not a ratio: " + w[5]);
      }
      o.event = TorrentPluginEvent::torrentCompleted(w[1], w[2], w[3], bytes, ratio, category);
    } else {
      throw UsageError("--event must be added or completed");
    }
  }
  return o;
}

// Optional fields are left out when empty, not written as null, so a reader has to test whether
// the key is there.
Json rowJSON(const DiscoverTorrentItem& row) {
  Json j = Json::object();
  j["id"] = row.id();
  j["title"] = row.title();
  j["subtitle"] = row.subtitle();
  j["category"] = rawValue(row.category());
  j["sizeDisplay"] = row.sizeDisplay();
  if (row.sizeBytes()) j["sizeBytes"] = *row.sizeBytes();
  if (row.seeders()) j["seeders"] = *row.seeders();
  if (row.leechers()) j["leechers"] = *row.leechers();
  if (row.publishedAt()) j["publishedAt"] = formatISO8601(*row.publishedAt());
  if (row.publishedDisplay()) j["publishedDisplay"] = *row.publishedDisplay();
  if (row.infoHashHex()) j["infoHashHex"] = *row.infoHashHex();
  j["source"] = row.source();
  j["sourceID"] = row.sourceID();
  j["downloadURL"] = row.downloadURL();
  j["isMagnet"] = row.isMagnet();
  j["qualityBadges"] = row.qualityBadges();
  return j;
}

// Takes the options and manifest by value, so the coroutine keeps its own copies across
// suspensions. `out` is a reference and must outlive the run; run() sees to that by driving the
// loop to its end before its callback returns.
Task<int> runOnce(Options o, ExternalPluginManifest manifest, Json& out) {
  using PluginScriptRunner::Action;
  switch (o.action) {
    case Action::search: {
      auto rows = co_await PluginScriptRunner::runSearch(manifest, o.folder, o.trusted, o.query, o.category, o.limit,
                                                         o.config, o.secrets, o.proxy);
      Json list = Json::array();
      for (const auto& row : rows) list.push_back(rowJSON(row));
      out = Json{{"rows", std::move(list)}};
      co_return kExitSuccess;
    }
    case Action::test: {
      auto result = co_await PluginScriptRunner::runTest(manifest, o.folder, o.trusted, o.config, o.secrets, o.proxy);
      out = Json{{"success", result.success}, {"summary", result.summary}};
      if (result.latencyMs) out["latencyMs"] = *result.latencyMs;
      // An unsuccessful test is still a result: its summary is printed, and only the exit status
      // marks it as failed.
      co_return result.success ? kExitSuccess : kExitFailure;
    }
    case Action::event: {
      // The outcome is the one line the run logs; a private log folder catches it.
      auto logFolder = fs::temp_directory_path() / ("plugin-run-" + std::to_string(::getpid()));
      auto logger = std::make_shared<ZarnAppLogger>("plugin-run", logFolder, 1 << 20, 0, nullptr);
      co_await PluginScriptRunner::runEvent(manifest, o.folder, o.trusted, *o.event, o.config, o.secrets, o.proxy,
                                            logger);
      auto entries = logger->recentEntries(1, ZarnLogLevel::debug);
      // Removal comes after the entries were fetched, and its error is dropped, so a folder that
      // cannot be deleted does not change the outcome.
      std::error_code ec;
      fs::remove_all(logFolder, ec);
      if (entries.empty()) {
        out = Json{{"error", "the run logged nothing"}};
        co_return kExitFailure;
      }
      out = Json{{"log", entries[0].message}};
      // The level of the logged line stands for success: info gives 0, every other level 1.
      co_return entries[0].level == ZarnLogLevel::info ? kExitSuccess : kExitFailure;
    }
  }
  // Each case above returns on its own; this covers an action value outside the three.
  co_return kExitFailure;
}

int run(const std::vector<std::string>& args) {
  Options options;
  try {
    options = parseArguments(args);
  } catch (const UsageError& e) {
    if (*e.what()) std::cerr << "plugin-run: " << e.what() << "\n";
    std::cerr << kUsage;
    return kExitUsage;
  }
  // From here on a failure is reported as JSON. The callback writes to the printer's own `out`,
  // which stays alive until the event loop has finished.
  return printPluginToolResult([&](Json& out) {
    std::ifstream in(options.folder / "plugin.json", std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + (options.folder / "plugin.json").string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExternalPluginManifest manifest;
    // Rewrapped so that the printer reports a broken manifest through errorDescription(), as it
    // does the plug-in errors of the run itself.
    try {
      manifest = ExternalPluginManifest::decode(std::string_view(text));
    } catch (const JSONDecodeError& e) {
      throw PluginSDKError::invalidManifest(e.what());
    }
    // Comes before the event loop is created, so a manifest that validate() rejects by throwing
    // never reaches the script runner.
    manifest.validate();
    asio::io_context context;
    auto future = asio::co_spawn(context, runOnce(options, manifest, out), asio::use_future);
    // Nothing runs until this call, which returns when the loop has no work left. Calling get()
    // first would block for good, as this thread is the one that drives the loop. get() then hands
    // over the status or rethrows what the coroutine threw.
    context.run();
    return future.get();
  });
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::run(std::vector<std::string>(argv + 1, argv + argc)); }
