/*
 * Delivers plug-in notifications in two ways: as an HTTP POST whose outcome goes back to the
 * caller as a PluginTestResult, and as a local hook script whose outcome goes only to the log. The
 * webhook path checks the address and the token rule before it builds a request, then turns
 * transport errors and HTTP statuses alike into a result. The hook path opens the script once,
 * seals a copy of the bytes against the pinned hash and starts that copy under a time limit. The
 * coroutine form of the hook only moves the blocking form to the blocking pool.
 */
#include "ZarnTorrentCore/Plugins/PluginNotifiers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/CompilerFalseReports.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Platform/ProcessSweep.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"

// asio's coroutine frames come from its own operator new (aligned_alloc) and go back
// through its own operator delete (free); g++ 12 calls the pair mismatched where it inlines
// one and not the other into a coroutine here.
ZARN_GCC12_FALSE_REPORT_BEGIN("-Wmismatched-new-delete")

namespace zarn::PluginExecutors {

namespace fs = std::filesystem;

namespace {

constexpr double kWebhookTimeoutSeconds = 10;

// Decides from the text alone, after taking off brackets and trailing dots, so "[::1]" and
// "LOCALHOST." both count. sendWebhook relies on the answer to let a token go over plain http.
bool isLoopbackHost(std::string host) {
  host = asciiLowercased(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  // No name lookup is made: a name that is not an IP literal counts as remote, even if it would
  // resolve to 127.0.0.1.
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

Json webhookBody(const std::string& format, const std::string& title, const std::string& message,
                 const std::map<std::string, std::string>& metadata) {
  auto kind = asciiLowercased(format);
  if (kind == "discord") {
    return Json{{"username", "ZarnTorrent"},
                {"embeds", Json::array({Json{{"title", title}, {"description", message}, {"color", 4712129}}})}};
  }
  if (kind == "slack") return Json{{"text", "*" + title + "*\n" + message}};
  Json body{{"app", "ZarnTorrent"}, {"title", title}, {"message", message}};
  // Metadata is written last, so a key such as "title" replaces the standard entry of that name.
  // The Discord and Slack bodies leave metadata out.
  for (const auto& [key, value] : metadata) body[key] = value;
  return body;
}

}  // namespace

// Expected failures come back as a result with ok unset rather than as exceptions. The parameters
// are taken by value because the coroutine is suspended during the request and a caller's
// references could be gone by then.
Task<PluginTestResult> sendWebhook(std::string webhookURL, std::optional<std::string> bearerToken, std::string format,
                                   std::string title, std::string message, std::map<std::string, std::string> metadata,
                                   std::optional<ActiveProxyConfig> viaProxy) {
  const auto url = trimWhitespaceAndNewlines(webhookURL);
  auto parts = URLParts::parse(url);
  const auto scheme = parts ? asciiLowercased(parts->scheme) : std::string();
  if (!parts || parts->host.empty() || (scheme != "http" && scheme != "https")) {
    co_return PluginTestResult{false, "Invalid webhook URL", std::nullopt};
  }
  // An empty token counts as none: no Authorization header is sent, and plain http to a remote
  // host stays allowed.
  const bool sendsToken = bearerToken && !bearerToken->empty();
  // A token in clear text over the network would be readable on every hop.
  if (sendsToken && scheme != "https" && !isLoopbackHost(parts->host)) {
    co_return PluginTestResult{false, "Bearer token requires an https:// webhook URL", std::nullopt};
  }
  std::string body;
  try {
    body = writeJSON(webhookBody(format, title, message, metadata), false);
  } catch (const std::exception&) {
    co_return PluginTestResult{false, "Failed to encode JSON payload", std::nullopt};
  }

  HTTPRequest request;
  request.url = url;
  request.method = "POST";
  request.setHeader("Content-Type", "application/json");
  if (sendsToken) request.setHeader("Authorization", "Bearer " + *bearerToken);
  request.body = std::move(body);
  request.maxBodyBytes = kWebhookReplyLimit;
  request.cutAtBodyLimit = true;  // only the status matters
  std::optional<HTTPResponse> response;
  std::string failure;
  try {
    response = co_await ProxiedHTTPClient::data(std::move(request), viaProxy, kWebhookTimeoutSeconds);
  } catch (const TorrentError& e) {
    failure = e.detail();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!response) co_return PluginTestResult{false, failure, std::nullopt};
  const auto status = std::to_string(response->statusCode);
  if (response->statusCode >= 200 && response->statusCode <= 299) {
    co_return PluginTestResult{true, "Webhook delivered (HTTP " + status + ")", std::nullopt};
  }
  co_return PluginTestResult{false, "Webhook returned HTTP " + status, std::nullopt};
}

void runExternalHookScriptBlocking(const fs::path& scriptURL, const TorrentPluginEvent& event, ZarnAppLogger& logger,
                                   const std::optional<std::string>& trustedSHA256, std::chrono::milliseconds timeout) {
  const auto name = scriptURL.filename().string();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // test on the same descriptor then turns it away.
  FileDescriptor script(::open(scriptURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!script || ::fstat(script.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    logger.warn("External plugin script is not executable: " + name, "plugin");
    return;
  }
  // The bytes that run are the bytes hashed: a sealed copy of them is started.
  if (!trustedSHA256 || trustedSHA256->empty()) {
    logger.warn(PluginSDKError::executionNotTrusted(name).errorDescription(), "plugin");
    return;
  }
  PluginScriptRunner::SealedScript sealed;
  PluginScriptRunner::LaunchCommand command;
  try {
    // The pin is lower-cased first, so a hash saved in capitals still matches. A mismatch or an
    // unreadable script ends in one of the catches below, before a process exists.
    sealed = PluginScriptRunner::sealApprovedScript(script.get(), scriptURL, asciiLowercased(*trustedSHA256), name);
    command = PluginScriptRunner::sealedLaunchCommand(scriptURL, sealed.sealed.get(), PluginRuntimeKind::automatic);
  } catch (const PluginSDKError& e) {
    logger.warn(e.errorDescription(), "plugin");
    return;
  } catch (const std::exception& e) {
    logger.warn("External hook failed: " + std::string(e.what()), "plugin");
    return;
  }
  const auto marker = makeProcessMarker(PluginScriptRunner::kRunMarkerName);

  SubprocessOptions options;
  options.executable = command.executable;
  options.arguments = command.arguments;
  // The child starts from the sealed descriptor, so it must inherit it; `sealed` stays in scope
  // until the run is over to keep it open.
  options.inheritedDescriptors = {sealed.sealed.get()};
  options.workingDirectory = scriptURL.parent_path().empty() ? fs::path(".") : scriptURL.parent_path();
  options.environment = PluginScriptRunner::childEnvironment(Subprocess::currentEnvironment(),
                                                             PluginScriptRunner::eventEnvironment(event));
  // The marker has the form NAME=value while the environment is keyed by name, so only the part
  // after "=" is stored.
  options.environment[PluginScriptRunner::kRunMarkerName] = marker.substr(marker.find('=') + 1);
  options.stdoutLimit = OutputLimit::head(0);
  options.stderrLimit = OutputLimit::head(0);
  options.timeout = timeout;
  options.killGroupAfterExit = true;
  SubprocessResult result;
  try {
    // The destructor runs on a normal return and on an exception alike, and kills processes still
    // carrying this run's marker, which reaches those that left the process group.
    struct Sweep {
      const std::string& marker;
      ~Sweep() { killProcessesMarkedBy(marker); }
    } sweep{marker};
    result = Subprocess::run(options);
  } catch (const std::exception& e) {
    logger.warn("External hook failed: " + std::string(e.what()), "plugin");
    return;
  }
  if (result.timedOut) {
    // The cast drops fractions: the default reads "25 s", while 1500 ms would read "1 s".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    logger.warn("External hook " + name + " ran longer than " + std::to_string(seconds) + " s and was stopped",
                "plugin");
    return;
  }
  logger.info("External hook " + name + " exited with code " + std::to_string(result.exitCode()), "plugin");
}

Task<void> runExternalHookScript(fs::path scriptURL, TorrentPluginEvent event, std::shared_ptr<ZarnAppLogger> logger,
                                 std::optional<std::string> trustedSHA256, std::chrono::milliseconds timeout) {
  // The closure owns its copies and a share of the logger, so they stay valid on the pool thread
  // for as long as the script runs.
  auto work = [scriptURL = std::move(scriptURL), event = std::move(event), logger, pin = std::move(trustedSHA256),
               timeout] { runExternalHookScriptBlocking(scriptURL, event, *logger, pin, timeout); };
  co_await runBlocking(std::move(work));
}

}  // namespace zarn::PluginExecutors

ZARN_GCC12_FALSE_REPORT_END
