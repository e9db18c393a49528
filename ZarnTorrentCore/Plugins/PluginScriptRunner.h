#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginEvent.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn {

class ZarnAppLogger;

// Runs the script of an installed plug-in: one short-lived process per request,
// the request as one JSON object on standard input, the reply on standard output.
// Only the bytes the user approved ever run: the script is opened once, copied into a
// sealed memory file, that copy is hashed and the program runs it; the script is still
// told its real path, so it finds the other files of its folder.
namespace PluginScriptRunner {

inline constexpr std::size_t kStdoutLimit = 4'194'304;
inline constexpr std::size_t kStderrLimit = 8'192;
inline constexpr std::int64_t kHashChunkSize = 1'048'576;
inline constexpr std::int64_t kMinTimeoutSeconds = 2;
inline constexpr std::int64_t kMaxTimeoutSeconds = 30;
inline constexpr std::size_t kMaxScriptBytes = 32 << 20;
// Every run's processes carry this variable with a value of the run's own, so that
// what a run leaves behind is found and ended, even outside its process group.
inline constexpr const char* kRunMarkerName = "ZARN_PLUGIN_RUN";

enum class Action { search, event, test };
std::string_view rawValue(Action action) noexcept;

// What a successful run (exit status 0) yields.
struct ExecutionOutput {
  std::int32_t exitCode = 0;
  Bytes stdout;     // at most kStdoutLimit bytes
  std::string stderr;  // at most kStderrLimit bytes, UTF-8 (else empty), trimmed
};

struct LaunchCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  // argv[0] when it is not the executable's path.
  std::optional<std::string> programName = {};
};

// The manifest's time-out clamped to 2…30 s, else 12 s (search), 25 s (event), 8 s (test).
std::int64_t timeoutSeconds(const ExternalPluginManifest& manifest, Action action);

// The symlink-resolved script inside the plug-in folder. Throws PluginSDKError:
// invalidManifest for a missing or unsafe name, unsafeArchive when it leaves the
// folder, executionFailed when nothing is there.
std::filesystem::path resolvedScriptURL(const ExternalPluginManifest& manifest, const std::filesystem::path& folder);
// Lower-case hex SHA-256 of the resolved script (read 1 MiB at a time): the value
// pinned when the user approves execution.
std::string scriptSHA256(const ExternalPluginManifest& manifest, const std::filesystem::path& folder);
// The trust rule: an absent or empty pin is executionNotTrusted, a different hash
// scriptModifiedSinceTrust (both with the manifest's name). Returns the script.
std::filesystem::path verifyExecutionTrust(const ExternalPluginManifest& manifest, const std::filesystem::path& folder,
                                           const std::optional<std::string>& trustedSHA256);

// The approved bytes of a script in a sealed memory file (no write, no resize), and
// the script's real path.
struct SealedScript {
  std::filesystem::path path;
  FileDescriptor sealed;
};
// Copies the opened script `fd` into a sealed memory file and checks that copy
// against the pin (scriptModifiedSinceTrust with `pluginName` when it differs);
// executionFailed for anything but a regular file or one over kMaxScriptBytes.
SealedScript sealApprovedScript(int fd, std::filesystem::path path, const std::string& trustedSHA256,
                                const std::string& pluginName);
// Program and arguments that run a sealed script handed to the child as descriptor 3
// while it sees its real path: python3 (its `__file__`, `sys.argv[0]` and first import
// folder) and node (its module file name and URL, relative `require` and `import`) are
// told the path; bash and zsh get the script's text with the path as `$0` (a script
// too large for one argument is read from the descriptor, `$0` still the path). An
// executable whose first line names python, node or a POSIX shell (directly or through
// env) is started with that program in the same way; any other executable is started
// as /dev/fd/3 with the real path as its argv[0]. Throws as resolveLaunchCommand, and
// runtimeUnavailable for a program env cannot find.
LaunchCommand sealedLaunchCommand(const std::filesystem::path& scriptURL, int sealedFd, PluginRuntimeKind runtime);
// `text` with every secret value (as given, percent-encoded or JSON-escaped) blanked,
// so output that echoes a secret can be logged.
std::string blankSecrets(std::string text, const std::vector<std::string>& secrets);

// Program and arguments for a runtime. `scriptName` is how the script is named to
// the program (its path when empty). Throws runtimeUnavailable ("python3", "node")
// or executionFailed for an `executable` script without an execute bit.
LaunchCommand resolveLaunchCommand(const std::filesystem::path& scriptURL, PluginRuntimeKind runtime,
                                   const std::string& scriptName = {});

// The "proxy" object of a request and the proxy address given in the environment.
Json proxyPayload(const ActiveProxyConfig& proxy);
std::string proxyEnvironmentURL(const ActiveProxyConfig& proxy);
// The "event" object of an event request.
Json eventPayload(const TorrentPluginEvent& event);
// The variables a run sets on top of what it passes through from the program's
// environment (see childEnvironment).
std::map<std::string, std::string> baseEnvironment(const std::string& pluginID, Action action,
                                                   const std::optional<ActiveProxyConfig>& proxy);
std::map<std::string, std::string> eventEnvironment(const TorrentPluginEvent& event);
// What a plug-in process gets: the allowed part of `inherited` (PATH, HOME, USER,
// LOGNAME, LANG, LC_*, TZ, TMPDIR, the desktop session's DISPLAY, WAYLAND_DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR, SSL_CERT_FILE and SSL_CERT_DIR, and
// the proxy variables in either case), then
// `runVariables`. When the run sets a proxy, no inherited proxy variable is kept.
std::map<std::string, std::string> childEnvironment(const std::map<std::string, std::string>& inherited,
                                                    const std::map<std::string, std::string>& runVariables);

// Runs the approved script once with the request on standard input. Throws
// PluginSDKError (trust, launch table, time-out, exit status) or the platform's
// error. Cancelling the awaiting task terminates the process group.
Task<ExecutionOutput> runScript(ExternalPluginManifest manifest, std::filesystem::path folder,
                                std::optional<std::string> trustedSHA256, Action action, Json request,
                                std::map<std::string, std::string> runVariables);

Task<std::vector<DiscoverTorrentItem>> runSearch(ExternalPluginManifest manifest, std::filesystem::path folder,
                                                 std::optional<std::string> trustedSHA256, std::string query,
                                                 std::optional<TorrentCategory> category, std::int64_t limit,
                                                 std::map<std::string, std::string> config,
                                                 std::map<std::string, std::string> secrets,
                                                 std::optional<ActiveProxyConfig> proxy);
// Never throws; logs one line (info on success, warn on failure), category "plugin".
Task<void> runEvent(ExternalPluginManifest manifest, std::filesystem::path folder,
                    std::optional<std::string> trustedSHA256, TorrentPluginEvent event,
                    std::map<std::string, std::string> config, std::map<std::string, std::string> secrets,
                    std::optional<ActiveProxyConfig> proxy, std::shared_ptr<ZarnAppLogger> logger);
// Never throws: a failure is success false with the error's text and no latency.
Task<PluginTestResult> runTest(ExternalPluginManifest manifest, std::filesystem::path folder,
                               std::optional<std::string> trustedSHA256, std::map<std::string, std::string> config,
                               std::map<std::string, std::string> secrets, std::optional<ActiveProxyConfig> proxy);

// Reads a search reply into rows. Throws PluginSDKError::invalidOutput for text
// that is not a JSON object or array of objects, executionFailed for an "error".
std::vector<DiscoverTorrentItem> parseSearchOutput(ByteView data, const std::string& sourceID,
                                                   const std::string& sourceName, TorrentCategory defaultCategory);
// Reads a test reply; never fails.
PluginTestResult parseTestOutput(ByteView data, std::int64_t latencyMs, const std::string& pluginName);

namespace testing {
// Called after the trust check with the resolved script, just before the start.
void setAfterTrustCheckHook(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace PluginScriptRunner
}  // namespace zarn
