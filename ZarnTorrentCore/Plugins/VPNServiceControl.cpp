/*
 * Lists the system's VPN connections and switches one up or down by running nmcli as a child
 * process. Each coroutine packs its work into a lambda for runBlocking; the lambda finds the tool,
 * runs it under a timeout and turns the outcome into entries or a bool, so a missing tool or
 * failed run ends as an empty list or false. The parsers are plain text functions, one for nmcli's
 * colon-separated fields and one for scutil's quoted lines. Both produce the same entry type,
 * whose name is what toggleMacOSVPN takes.
 */
#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"

#include <optional>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/Platform/ZarnBundle.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn::PluginExecutors {

namespace fs = std::filesystem;

namespace {

// The views point into text, so the caller's buffer has to outlive them. A "\r\n" pair leaves an
// empty piece between its two characters, which is dropped like any blank line.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Terse nmcli output escapes ":" and "\" inside values with a backslash.
std::vector<std::string> terseFields(std::string_view line) {
  // Starts with one open field, and each unescaped colon opens another: "Home\:VPN:vpn:activated"
  // gives "Home:VPN", "vpn" and "activated". A lone backslash at the end of the line is kept as
  // text.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// An empty or unfamiliar state falls through to Disconnected.
std::string statusWord(std::string_view state) {
  if (state == "activated") return "Connected";
  if (state == "activating") return "Connecting";
  if (state == "deactivating") return "Disconnecting";
  return "Disconnected";
}

std::optional<fs::path> locateNmcli(const VPNToolOptions& options, ZarnAppLogger* logger) {
  auto tool = ZarnBinaryLocator::locate("nmcli", ZarnBundle::main().resourcesDirectory, options.searchDirectories);
  if (!tool && logger) logger->warn("NetworkManager's nmcli was not found: system VPN services are unavailable", "plugin");
  return tool;
}

SubprocessResult runNmcli(const fs::path& tool, std::vector<std::string> arguments, std::chrono::milliseconds timeout) {
  SubprocessOptions options;
  options.executable = tool;
  options.arguments = std::move(arguments);
  options.environment = Subprocess::currentEnvironment();
  // Terse state words are the untranslated ones only in the C locale.
  options.environment["LC_ALL"] = "C";
  options.stdoutLimit = OutputLimit::head(1 << 20);
  options.stderrLimit = OutputLimit::head(0);
  options.timeout = timeout;
  options.killGroupAfterExit = true;
  return Subprocess::run(options);
}

}  // namespace

std::vector<VPNServiceEntry> parseNmcliConnectionList(std::string_view listing) {
  std::vector<VPNServiceEntry> entries;
  for (auto line : nonEmptyLines(listing)) {
    auto fields = terseFields(line);
    // Unescaping comes before this count, so a colon inside a name does not add a field. The
    // indexes rely on the NAME,TYPE,STATE order that listMacOSVPNServices asks for.
    if (fields.size() != 3 || fields[0].empty()) continue;
    if (fields[1] != "vpn" && fields[1] != "wireguard") continue;
    entries.push_back({fields[0], fields[0], statusWord(fields[2]), fields[2] == "activated"});
  }
  return entries;
}

std::vector<VPNServiceEntry> parseScutilVPNList(std::string_view listing) {
  std::vector<VPNServiceEntry> entries;
  for (auto line : nonEmptyLines(listing)) {
    auto open = line.find('"');
    if (open == std::string_view::npos) continue;
    bool connected = line.find("(Connected)") != std::string_view::npos;
    std::string status = connected ? "Connected" : "Disconnected";
    // The first parenthesised text replaces the fallback status, so a line with "(Connecting)"
    // shows Connecting while its connected flag stays false.
    auto paren = line.find('('), close = line.find(')');
    if (paren != std::string_view::npos && close != std::string_view::npos && paren < close) {
      status = std::string(line.substr(paren + 1, close - paren - 1));
    }
    auto end = line.find('"', open + 1);
    // An unclosed quote or an empty name drops the line, since the name serves as the entry's id
    // too.
    if (end == std::string_view::npos || end == open + 1) continue;
    std::string name(line.substr(open + 1, end - open - 1));
    entries.push_back({name, name, std::move(status), connected});
  }
  return entries;
}

Task<std::vector<VPNServiceEntry>> listMacOSVPNServices(std::shared_ptr<ZarnAppLogger> logger,
                                                        VPNToolOptions options) {
  // Captures by value, so the work owns its logger reference and options while it runs on the
  // blocking pool.
  auto work = [logger, options]() -> std::vector<VPNServiceEntry> {
    auto tool = locateNmcli(options, logger.get());
    if (!tool) return {};
    try {
      auto result = runNmcli(*tool, {"-t", "-f", "NAME,TYPE,STATE", "connection", "show"}, options.listTimeout);
      auto text = asChars(result.standardOutput);
      if (result.timedOut || !isValidUTF8(text)) return {};
      return parseNmcliConnectionList(text);
    } catch (const std::exception&) {
      return {};
    }
  };
  co_return co_await runBlocking(std::move(work));
}

Task<bool> toggleMacOSVPN(std::string serviceName, bool connect, std::shared_ptr<ZarnAppLogger> logger,
                          VPNToolOptions options) {
  // Trimmed before the test, so a name of spaces alone returns false without looking for the tool.
  auto name = trimWhitespaceAndNewlines(serviceName);
  if (name.empty()) co_return false;
  auto work = [name, connect, logger, options]() -> bool {
    auto tool = locateNmcli(options, logger.get());
    if (!tool) return false;
    try {
      // The "id" word makes nmcli read the next argument as a connection name rather than a UUID
      // or path.
      auto result = runNmcli(*tool, {"connection", connect ? "up" : "down", "id", name}, options.switchTimeout);
      return !result.timedOut && result.succeeded();
    } catch (const std::exception&) {
      return false;
    }
  };
  co_return co_await runBlocking(std::move(work));
}

}  // namespace zarn::PluginExecutors
